#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The peak ballistics of the editor's meters: a rise shows at once, a fall decays by 0.86 per
// tick, and a display below 1e-5 becomes 0.
float meterBallistics (float displayed, float measured);

// One level in the meter tooltip: "-inf" at or below 1e-7, else dBFS (not below -100) with one decimal.
juce::String meterLevelText (float level);

// A pair of peak bars (left and right) from -72 to +12 dBFS.
class StereoIoMeterStrip : public juce::Component, public juce::SettableTooltipClient
{
public:
    StereoIoMeterStrip() = default;

    void paint (juce::Graphics&) override;
    juce::String getTooltip() override;

    float leftLevel = 0.0f;
    float rightLevel = 0.0f;

    // Height fraction of the 0 dBFS mark.
    static constexpr float zeroMark = 0.85714287f;

private:
    void drawMeterBar (juce::Graphics&, float level, float x, juce::Rectangle<float> r, float barH, float barW);
};
