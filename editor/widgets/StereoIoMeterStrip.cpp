/*
 * Shows a two-bar stereo peak meter and formats its levels as text. meterBallistics gives a
 * displayed peak that jumps up at once and decays downward. The component reads leftLevel and
 * rightLevel, which are set from outside, both when painting the two bars and when building its
 * tooltip.
 */
#include "editor/widgets/StereoIoMeterStrip.h"

#include "editor/look/TolvanePalette.h"

#include "editor/NumberText.h"

#include <cmath>

float meterBallistics (float displayed, float measured)
{
    if (measured >= displayed)
        return measured;

    // Example: displayed 1.0 and measured 0.5 give max(0.86, 0.5) = 0.86, and the next tick gives
    // 0.7396; a tick that lands under 1e-5 snaps to 0 so the bar empties.
    const float fallen = std::max (displayed * 0.86f, measured);
    return fallen < 1.0e-5f ? 0.0f : fallen;
}

juce::String meterLevelText (float level)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also reads
    // "-inf".
    if (! (level > 1.0e-7f))
        return "-inf";
    const float db = juce::jmax (-100.0f, 20.0f * std::log10 (level));
    return oneDecimalText ((double) db) + " dBFS";
}

juce::String StereoIoMeterStrip::getTooltip()
{
    // The owner's fixed tooltip text, followed by the live levels of both channels.
    return juce::SettableTooltipClient::getTooltip() + " Now: L " + meterLevelText (leftLevel) + ", R "
           + meterLevelText (rightLevel) + ".";
}

void StereoIoMeterStrip::paint (juce::Graphics& g)
{
    const auto b = getLocalBounds().toFloat();
    // Inset by 1 px so the 1 px outline is not clipped at the component edge.
    const juce::Rectangle<float> r (b.getX() + 1.0f, b.getY() + 1.0f,
                                    juce::jmax (0.0f, b.getWidth() - 2.0f), juce::jmax (0.0f, b.getHeight() - 2.0f));
    const float barH = juce::jmax (4.0f, r.getHeight() - 6.0f);
    // The two bars share the width left after a 3 px margin on each side and a 4 px gap. Example:
    // width 40 gives r width 38 and barW (38 - 6 - 4) / 2 = 14; the right bar starts at r.x + 21
    // and ends 3 px before the frame's right edge.
    const float barW = juce::jmax (4.0f, (r.getWidth() - 6.0f - 4.0f) * 0.5f);

    g.setColour (palette::face.withAlpha (0.92f));
    g.fillRoundedRectangle (r, 4.0f);
    g.setColour (palette::outline.withAlpha (0.42f));
    g.drawRoundedRectangle (r, 4.0f, 1.0f);

    drawMeterBar (g, leftLevel, r.getX() + 3.0f, r, barH, barW);
    drawMeterBar (g, rightLevel, r.getX() + 3.0f + barW + 4.0f, r, barH, barW);
}

void StereoIoMeterStrip::drawMeterBar (juce::Graphics& g, float level, float x, juce::Rectangle<float> r, float barH, float barW)
{
    const float bottom = r.getY() + r.getHeight() - 3.0f;

    // NaN and negative levels fall through to the bottom of the scale.
    float db = -72.0f;
    if (level > 1.0e-9f)
    {
        // Capped at 400 before the log; anything above +12 dB is clamped below anyway.
        const float lv = juce::jmin (level, 400.0f);
        if (lv > 0.0f)
            db = juce::jmax (-100.0f, 20.0f * std::log10 (lv));
    }
    db = juce::jlimit (-72.0f, 12.0f, db);

    // Maps -72..+12 dB linearly onto 0..1 of the bar height. Example: level 0.1 gives -20 dB and
    // norm 52 / 84 ≈ 0.62.
    const float norm = juce::jlimit (0.0f, 1.0f, (db + 72.0f) / 84.0f);
    const float top = bottom - barH * norm;
    const float zeroY = bottom - barH * zeroMark;
    const float corner = barW >= 7.0f ? 2.5f : 2.0f;

    if (db <= 0.0f)
    {
        // At least 1.5 px tall, so a silent channel still shows a sliver at the bottom.
        const float h = juce::jmax (1.5f, bottom - top);
        g.setGradientFill (juce::ColourGradient (palette::meterLowBottom, x, top + h, palette::meterLowTop, x, top, false));
        g.fillRoundedRectangle (x, top, barW, h, corner);
        return;
    }

    const float m = juce::jmin (bottom, zeroY);
    if (m - top >= 1.0f && m > top)
    {
        g.setGradientFill (juce::ColourGradient (palette::meterLowBottom, x, m, palette::meterLowTop, x, top, false));
        g.fillRect (x, top, barW, m - top);
    }

    const float s = juce::jmax (zeroY, top);
    if (bottom - s >= 1.0f)
    {
        g.setGradientFill (juce::ColourGradient (palette::meterOverBottom, x, bottom, palette::meterOverTop, x, s, false));
        g.fillRect (x, s, barW, bottom - s);
    }
}
