/*
 * Keeps one host change gesture open across all of a scrub's writes; a write to a different
 * parameter closes the old gesture before opening a new one.
 */
#include "editor/eq/ScrubGesture.h"

#include <cmath>
#include <utility>

void ScrubGesture::write (juce::RangedAudioParameter& p, float plainValue)
{
    if (! std::isfinite (plainValue))
        return;
    if (param != &p)
    {
        end();
        param = &p;
        param->beginChangeGesture();
    }
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

void ScrubGesture::end()
{
    if (auto* p = std::exchange (param, nullptr))
        p->endChangeGesture();
}
