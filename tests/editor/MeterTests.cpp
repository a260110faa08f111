/*
 * Tests the editor's level meters: the ballistics that show a new peak at once and decay the
 * display by 0.86 per tick, the editor timer that copies the processor's published meter and
 * level-change values into the strips and the look-and-feel, the dBFS tooltip text, and how a
 * strip paints. MeterTest writes straight into the processor's meter block, then calls
 * timerCallback by hand, so each tick happens exactly when the test says.
 */
#include "EditorTestSupport.h"

#include <cmath>

namespace
{
using Access = EditorTestAccess;

} // namespace

class MeterTest : public EditorFixture
{
protected:
    // Slots 0 and 1 are input left and right, 2 and 3 output left and right, as the decay test
    // reads them back: slot 2 holds 0.25 and shows as the output's left level.
    void publishMeters (float inL, float inR, float outL, float outR)
    {
        ProcessorTestAccess::meters (*processor).meterLevels[0] = inL;
        ProcessorTestAccess::meters (*processor).meterLevels[1] = inR;
        ProcessorTestAccess::meters (*processor).meterLevels[2] = outL;
        ProcessorTestAccess::meters (*processor).meterLevels[3] = outR;
    }

    // Slot order is max, min, average, matching ringMax, ringMin and ringAverage on the
    // look-and-feel.
    void publishRing (float max, float min, float avg)
    {
        ProcessorTestAccess::meters (*processor).levelChangeRing[0] = max;
        ProcessorTestAccess::meters (*processor).levelChangeRing[1] = min;
        ProcessorTestAccess::meters (*processor).levelChangeRing[2] = avg;
    }
};

namespace
{
// The margin of 30 makes blended edge pixels, which are neither clearly green nor clearly red,
// fail both checks.
bool isGreen (juce::Colour c) { return c.getGreen() > c.getRed() + 30; }
bool isRed (juce::Colour c) { return c.getRed() > c.getGreen() + 30; }
} // namespace

TEST (MeterBallistics, RiseAtOnceFallBy086)
{
    EXPECT_EQ (meterBallistics (0.2f, 0.7f), 0.7f);
    EXPECT_FLOAT_EQ (meterBallistics (1.0f, 0.0f), 0.86f);
    EXPECT_FLOAT_EQ (meterBallistics (1.0f, 0.9f), 0.9f);
    // The cut-off applies to the decayed value: 1.1e-5 * 0.86 = 9.46e-6 falls below 1e-5 and snaps
    // to 0, while 1.2e-5 * 0.86 = 1.03e-5 survives.
    EXPECT_EQ (meterBallistics (1.1e-5f, 0.0f), 0.0f);
    EXPECT_GT (meterBallistics (1.2e-5f, 0.0f), 0.0f);
    // A NaN reading counts as no new level, so the old 0.5 just decays to 0.43.
    EXPECT_FLOAT_EQ (meterBallistics (0.5f, std::nanf ("")), 0.43f);  // NaN never enters the display
}

// A peak of 1.0 followed by silence: 0.86^n per tick, 0 from the 77th tick on (0.86^77 < 1e-5).
TEST_F (MeterTest, DecaySequenceThroughTheEditorTick)
{
    auto& ed = openEditor();
    publishMeters (1.0f, 0.5f, 0.25f, 1.0f);
    ed.timerCallback();
    EXPECT_EQ (Access::inputMeter (ed).leftLevel, 1.0f);
    EXPECT_EQ (Access::outputMeter (ed).leftLevel, 0.25f);

    publishMeters (0.0f, 0.0f, 0.0f, 0.0f);
    for (int n = 1; n <= 80; ++n)
    {
        ed.timerCallback();
        const float shown = Access::displayedLevels (ed)[0];
        const double expected = std::pow (0.86, n);
        // 0.86^76 is about 1.05e-5, still shown, while 0.86^77 is about 9.1e-6 and snaps to 0. The
        // relative tolerance covers rounding that builds up over the float ticks.
        if (n <= 76)
            ASSERT_NEAR (shown, expected, expected * 1e-4) << "tick " << n;
        else
            ASSERT_EQ (shown, 0.0f) << "tick " << n;
    }

    // A new higher peak shows at once.
    publishMeters (0.3f, 0.0f, 0.0f, 0.0f);
    ed.timerCallback();
    EXPECT_EQ (Access::inputMeter (ed).leftLevel, 0.3f);
}

// Through the real processor: a block with a peak of 0.5 shows at once, silence decays by 0.86 per
// tick, and while bypassed the processor publishes nothing, so the display keeps its level.
TEST_F (MeterTest, RealProcessingDrivesTheMeters)
{
    auto& ed = openEditor();
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    auto process = [&] (float peak)
    {
        // At 48 kHz a 1 kHz sine has 48 samples per period, so sample 12 lands on the crest and
        // the block's peak equals the amplitude.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (ch, i, peak * std::sin (juce::MathConstants<float>::twoPi * 1000.0f * (float) i / 48000.0f));
        processor->processBlock (buffer, midi);
    };

    process (0.5f);
    ed.timerCallback();
    const float shown = Access::inputMeter (ed).leftLevel;
    EXPECT_NEAR (shown, 0.5f, 0.01f);

    for (int n = 1; n <= 5; ++n)
    {
        process (0.0f);
        ed.timerCallback();
        EXPECT_NEAR (Access::inputMeter (ed).leftLevel, shown * std::pow (0.86, n), 1e-6) << n;
    }

    process (0.5f);
    ed.timerCallback();
    const float held = Access::inputMeter (ed).leftLevel;
    const float heldOut = Access::outputMeter (ed).rightLevel;
    // Ten silent blocks would otherwise decay the display to 0.86^10 of its level, so exact
    // equality shows that nothing new reached the meters while bypassed.
    setPlain ("pluginBypass", 1.0f);
    for (int i = 0; i < 10; ++i)
    {
        process (0.0f);
        ed.timerCallback();
    }
    EXPECT_EQ (Access::inputMeter (ed).leftLevel, held);
    EXPECT_EQ (Access::outputMeter (ed).rightLevel, heldOut);
}

// The level-change values reach the look-and-feel only when one moved by more than 0.02 dB.
TEST_F (MeterTest, LevelChangeCopyThreshold)
{
    auto& ed = openEditor();
    auto& lnf = Access::lookAndFeel (ed);
    publishRing (3.0f, -2.0f, 1.0f);
    ed.timerCallback();
    EXPECT_EQ (lnf.ringMax, 3.0f);
    EXPECT_EQ (lnf.ringMin, -2.0f);
    EXPECT_EQ (lnf.ringAverage, 1.0f);

    // A move of 0.015 dB is under the 0.02 dB threshold, so the look-and-feel keeps the old
    // values. The next move of 0.03 dB on the minimum passes.
    publishRing (3.015f, -2.0f, 1.0f);
    ed.timerCallback();
    EXPECT_EQ (lnf.ringMax, 3.0f);

    publishRing (3.0f, -2.03f, 1.0f);
    ed.timerCallback();
    EXPECT_EQ (lnf.ringMin, -2.03f);
    EXPECT_EQ (lnf.ringMax, 3.0f);
    EXPECT_EQ (lnf.ringKnob, &Access::knob (ed, "threshold"));
}

TEST (MeterTooltip, LevelsInDbfs)
{
    struct Row { float level; const char* text; };
    // Levels at or below 1e-7, negatives included, print -inf. Just above that, 20 *
    // log10(1.1e-7), about -139 dB, is shown as -100.0, so the text never goes below -100 dB.
    const Row rows[] = { { 0.5f, "-6.0 dBFS" }, { 1.0f, "0.0 dBFS" }, { 2.0f, "6.0 dBFS" }, { 0.0f, "-inf" }, { 1.0e-7f, "-inf" },
                         { 1.1e-7f, "-100.0 dBFS" }, { -0.5f, "-inf" } };
    for (const auto& r : rows)
        EXPECT_EQ (meterLevelText (r.level), r.text) << r.level;

    StereoIoMeterStrip meter;
    meter.setTooltip ("Input level (peak, per channel).");
    meter.leftLevel = 0.5f;
    // The current levels are appended to the set tooltip. The right channel was never set and
    // prints -inf.
    EXPECT_EQ (meter.getTooltip(), "Input level (peak, per channel). Now: L -6.0 dBFS, R -inf.");
}

// A 22 x 185 strip: bars 5 px wide at x 4 and 13, bottom line y 181, 0 dBFS mark at y 29.3.
TEST (MeterPainting, BarsAndTheZeroMark)
{
    StereoIoMeterStrip meter;
    meter.setBounds (0, 0, 22, 185);
    auto paintAt = [&meter] (float level, const char* name)
    {
        meter.leftLevel = level;
        meter.rightLevel = 0.0f;
        auto img = meter.createComponentSnapshot (meter.getLocalBounds(), true, 1.0f);
        edtest::saveSnapshot (img, name);
        return img;
    };
    // Only red and green are compared, within 2, because the strip's translucent background is
    // blended into the snapshot.
    const juce::Colour background = juce::Colour (0xff323234).withAlpha (0.92f);
    auto isBackground = [&] (juce::Colour c) { return std::abs (c.getRed() - background.getRed()) <= 2 && std::abs (c.getGreen() - background.getGreen()) <= 2; };

    const auto silent = paintAt (0.0f, "meter_0");
    // The sliver hangs from the bottom line (y 181) down 1.5 px.
    EXPECT_TRUE (isGreen (silent.getPixelAt (6, 181)));
    EXPECT_TRUE (isBackground (silent.getPixelAt (6, 177)));
    EXPECT_TRUE (isBackground (silent.getPixelAt (15, 177)));

    const auto half = paintAt (0.5f, "meter_half");
    EXPECT_TRUE (isGreen (half.getPixelAt (6, 100)));
    EXPECT_TRUE (isGreen (half.getPixelAt (6, 175)) || ! isRed (half.getPixelAt (6, 175)));
    EXPECT_TRUE (isBackground (half.getPixelAt (6, 30)));

    // A level of 2.0 is +6 dBFS. Its bar is red from the bottom to well up the strip and green at
    // y 22, above the 0 dBFS mark.
    const auto hot = paintAt (2.0f, "meter_plus6");
    EXPECT_TRUE (isRed (hot.getPixelAt (6, 178)));
    EXPECT_TRUE (isRed (hot.getPixelAt (6, 100)));
    EXPECT_TRUE (isGreen (hot.getPixelAt (6, 22)));
    EXPECT_TRUE (isBackground (hot.getPixelAt (6, 10)));

    // A level far out of range still paints inside the strip and reaches y 6.
    const auto full = paintAt (1000.0f, "meter_full");
    EXPECT_TRUE (isGreen (full.getPixelAt (6, 6)));
    EXPECT_TRUE (isRed (full.getPixelAt (6, 170)));
}
