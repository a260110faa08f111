#include "EqTestSupport.h"

#include <atomic>
#include <cstdint>
#include <thread>

// Closing the window in the middle of an edit of the tabbed section, and while automation arrives
// on another thread (built with AddressSanitizer and ThreadSanitizer as well): every gesture that
// was opened is ended (the fixture's gesture recorder checks the pairing), nothing is called after
// it is gone, and nothing touches a component off the message thread.

namespace
{
using eqtest::pre;
const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
} // namespace

class EqCloseTest : public EqEditorFixture
{
};

TEST_F (EqCloseTest, MidNodeDrag)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (0);
    setBand (pre, 1, { EqBandType::highPass, 400.0f, 0.0f, 1.0f, 2, false, true });
    auto& g = graph (0);
    EqBandSettings s[eqBandsPerStrip];
    g.snapshotBands (s);
    const auto node = g.plotGeometry().nodePosition (s[1], *getFrequencyGrid (g.getRate())).roundToInt().toFloat();

    separate();
    mouse().move (at (g, node));
    mouse().press (at (g, node), left);
    mouse().press (at (g, node + juce::Point<float> (30.0f, -20.0f)), left);
    peerMouse.reset();
    closeEditor();

    for (auto field : { EqBandField::freqHz, EqBandField::q })
    {
        const auto seq = gestures.sequence (&bandParam (pre, 1, field));
        EXPECT_TRUE (seq.startsWith ("BS") && seq.endsWith ("SE")) << paramId::bandFieldSuffix (field) << ": " << seq;
    }
}

TEST_F (EqCloseTest, MidScrub)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (0);
    setBand (pre, 0, { EqBandType::bell, 1000.0f, 0.0f, 1.0f, 0, false, true });
    auto& g = graph (0);
    for (auto* field : { static_cast<juce::Component*> (&g.bandStrip.gainField), static_cast<juce::Component*> (&g.bandStrip.freqField) })
    {
        const auto centre = field->getBounds().getCentre().toFloat();
        separate();
        mouse().move (at (g, centre));
        mouse().press (at (g, centre), left);
        mouse().press (at (g, centre + juce::Point<float> (0.0f, -30.0f)), left);
        if (field == &g.bandStrip.gainField)
            mouse().release (at (g, centre + juce::Point<float> (0.0f, -30.0f)));
    }
    peerMouse.reset();
    closeEditor();
    for (auto field : { EqBandField::gainDb, EqBandField::freqHz })
    {
        const auto seq = gestures.sequence (&bandParam (pre, 0, field));
        EXPECT_TRUE (seq.startsWith ("BS") && seq.endsWith ("SE")) << paramId::bandFieldSuffix (field) << ": " << seq;
    }
}

// Automation of everything the tabbed section follows, on a thread of its own, while the window
// opens and closes and the message loop runs.
TEST_F (EqCloseTest, OpenCloseUnderAutomation)
{
    std::vector<juce::RangedAudioParameter*> automated;
    for (auto eqStrip : { EqStrip::input, EqStrip::delta, EqStrip::output })
        for (int band = 0; band < eqBandsPerStrip; ++band)
            for (auto field : { EqBandField::type, EqBandField::freqHz, EqBandField::gainDb, EqBandField::slopeOrder,
                                EqBandField::bypass, EqBandField::inUse })
                automated.push_back (&bandParam (eqStrip, band, field));
    for (auto* id : { "preBypass", "clipBypass", "outBypass", "eqCurrentTab", "saturationX", "saturationY", "linearMute",
                      "jfetMute", "jfetFlip", "xfmrMute", "xfmrFlip", "saturationBypass", "opampMode" })
        automated.push_back (&param (id));

    std::atomic<bool> running { true };
    std::thread host ([&] {
        // Wide enough for the tens of millions of writes of a slow run (a sanitizer build under load).
        std::uint64_t n = 0;
        while (running.load())
        {
            auto* p = automated[(size_t) (n % automated.size())];
            const bool gesture = (n % 7) == 0;
            if (gesture)
                p->beginChangeGesture();
            p->setValueNotifyingHost ((float) ((n * 37) % 101) / 100.0f);
            if (gesture)
                p->endChangeGesture();
            ++n;
        }
    });

#ifdef __SANITIZE_THREAD__
    constexpr int rounds = 8; // each window takes seconds under ThreadSanitizer while the host automates
#else
    constexpr int rounds = 50;
#endif
    for (int i = 0; i < rounds; ++i)
    {
        auto& ed = openEditor();
        ed.timerCallback();
        edtest::pump (i % 5 == 0 ? 20 : 2);
        closeEditor();
    }

    running = false;
    host.join();
    edtest::pump (10);
}

// The window closes while a knob is held (moved or not): its gesture ends with the window, and the
// next window's drag is a gesture of its own (the recorder fails a nested begin at once).
TEST_F (EqCloseTest, MidKnobDrag)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    for (const auto* id : { "threshold", "outputGainDb", "inputGainDb", "delta" })
        for (const float moved : { 0.0f, -30.0f })
            for (const bool releasedInTheWindow : { false, true })
            {
                SCOPED_TRACE (juce::String (id) + (moved != 0.0f ? " dragged" : " pressed") + (releasedInTheWindow ? ", released" : ""));
                openOnScreen (0);
                auto& knob = EditorTestAccess::knob (*editor, id);
                const auto centre = at (knob, { knob.getWidth() * 0.5f, knob.getHeight() * 0.4f });
                separate();
                mouse().move (centre);
                mouse().press (centre, left);
                mouse().press (centre + juce::Point<float> (0.0f, moved), left);
                if (releasedInTheWindow)
                    mouse().release (centre + juce::Point<float> (0.0f, moved));
                peerMouse.reset();
                closeEditor();
                EXPECT_EQ (gestures.sequence (&param (id)).removeCharacters ("S"), "BE");
            }
}

// Drags that hold no gesture open (the large oscilloscope's zoom, the EQ backdrop's) leave none
// open when the window closes under them.
TEST_F (EqCloseTest, MidScopeDrag)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    setPlain ("showScopes", 1.0f);
    setPlain ("scopeDisplayMode", 1.0f);   // OSC behind the EQ curves
    for (const bool largeScope : { true, false })
    {
        openOnScreen (0);
        auto& panel = largeScope ? static_cast<juce::Component&> (EditorTestAccess::scopePanel (*editor)) : static_cast<juce::Component&> (graph (0));
        const auto from = at (panel, { panel.getWidth() * 0.3f, panel.getHeight() * 0.3f });
        separate();
        mouse().move (from);
        mouse().press (from, left);
        mouse().press (from + juce::Point<float> (40.0f, 25.0f), left);
        peerMouse.reset();
        closeEditor();
        gestures.expectNoOpenGesture();
    }
}
