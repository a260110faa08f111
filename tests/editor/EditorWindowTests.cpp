/*
 * Tests for the editor window, run through the editor fixture: setPlain writes a parameter,
 * openEditor builds a window (a second call replaces the first), and timerCallback runs one tick
 * by hand. The window's size and panels follow "showScopes" and "showTooltips". Changes made off
 * the message thread land only after the message loop runs. The update pill follows a cached
 * answer, and a daily gate decides whether a check starts. Tests that move a real mouse or rely on
 * the message loop skip themselves when showOnScreen finds no display.
 */
#include "EditorTestSupport.h"
#include "editor/look/SliderValueLabel.h"

#include "product/ProductInfo.h"
#include "services/UpdateCheck.h"

#include <gtest/gtest-spi.h>

#include <thread>

namespace
{
using Access = EditorTestAccess;
using Rect = juce::Rectangle<int>;

} // namespace

class EditorWindowTest : public EditorFixture
{
};

namespace
{
// A plain component that can carry a tooltip, so the tooltip walk has a parent that is not a
// widget and can hold the text a child lacks.
struct Panel : juce::Component, juce::SettableTooltipClient {};
} // namespace

TEST_F (EditorWindowTest, CreateEditorBuildsTheWindow)
{
    auto& ed = openEditor();
    EXPECT_NE (dynamic_cast<TolvaneLookAndFeel*> (&ed.getLookAndFeel()), nullptr);
    EXPECT_FALSE (ed.isResizable());
    EXPECT_TRUE (ed.isOpaque());
    // The editor sets JUCE's global double-click timeout; the backdrop's pending-click delays are
    // computed from this 280 ms.
    EXPECT_EQ (juce::MouseEvent::getDoubleClickTimeout(), 280);
    // Capture is on only while an editor is open; the check after closeEditor shows it is switched
    // off again.
    EXPECT_TRUE (processor->captureEnabled.load());
    ASSERT_EQ (edtest::recorders().uploaderVersions.size(), 1);
    EXPECT_EQ (edtest::recorders().uploaderVersions[0], juce::String (product::version) + " (Undefined)");

    // The knob text boxes are the look-and-feel's, with their readout hint.
    auto& knob = Access::knob (ed, "threshold");
    // found ends up with the result for the last SliderValueLabel child, and stays false if the
    // knob has none.
    bool found = false;
    for (auto* c : knob.getChildren())
        if (auto* box = dynamic_cast<SliderValueLabel*> (c))
            found = box->getTooltip() == SliderValueLabel::readoutTooltip();
    EXPECT_TRUE (found);

    closeEditor();
    EXPECT_FALSE (processor->captureEnabled.load());
}

// The size follows "showScopes" and "showTooltips", from a new editor and from changes.
TEST_F (EditorWindowTest, SizeFollowsTheViewParameters)
{
    struct Row { bool scopes, tooltips; int w, h; };
    // Scopes widen the window by 536 px (544 to 1080), and the tooltip bar adds 30 px of height
    // (720 to 750).
    for (const auto& r : { Row { false, false, 544, 720 }, Row { true, false, 1080, 720 }, Row { false, true, 544, 750 }, Row { true, true, 1080, 750 } })
    {
        setPlain ("showScopes", r.scopes ? 1.0f : 0.0f);
        setPlain ("showTooltips", r.tooltips ? 1.0f : 0.0f);
        auto& ed = openEditor();
        EXPECT_EQ (ed.getWidth(), r.w);
        EXPECT_EQ (ed.getHeight(), r.h);
        EXPECT_EQ (Access::spectrumPanel (ed).isVisible(), r.scopes);
        // A hidden scope panel is given empty bounds, not just made invisible.
        EXPECT_EQ (Access::scopePanel (ed).getBounds().isEmpty(), ! r.scopes);
    }

    // Changes on the message thread act at once.
    auto& ed = openEditor();
    setPlain ("showScopes", 0.0f);
    EXPECT_EQ (ed.getWidth(), 544);
    EXPECT_FALSE (Access::spectrumPanel (ed).isVisible());
    EXPECT_EQ (Access::spectrumPanel (ed).getBounds(), Rect());
    EXPECT_EQ (Access::scopePanel (ed).getBounds(), Rect());
    setPlain ("showScopes", 1.0f);
    EXPECT_EQ (ed.getWidth(), 1080);
    EXPECT_TRUE (Access::scopePanel (ed).isVisible());
    // The scope column starts at x 544 and is 528 px wide, ending at 1072, which leaves 8 px to
    // the 1080 edge; it spans y 305 to 712, which leaves 8 px above 720.
    EXPECT_EQ (Access::scopePanel (ed).getBounds(), Rect (544, 305, 528, 407));
    setPlain ("showTooltips", 0.0f);
    EXPECT_EQ (ed.getHeight(), 720);
    // Hiding the tooltip bar also clears its text.
    EXPECT_TRUE (Access::tooltipBarText (ed).isEmpty());
}

// A host restoring state changes the view from its own thread: nothing touches the window there,
// the change lands after the message loop ran.
TEST_F (EditorWindowTest, ViewChangesFromAnotherThreadArePosted)
{
    setPlain ("showScopes", 0.0f);
    setPlain ("showTooltips", 0.0f);
    auto& ed = openEditor();
    if (! showOnScreen())
        GTEST_SKIP() << "needs a display";

    // Parameter writes from this thread must not resize the window; the editor posts them to the
    // message thread instead.
    std::thread host ([this] {
        setPlain ("showScopes", 1.0f);
        setPlain ("showTooltips", 1.0f);
    });
    host.join();
    // After join the posted change has not run yet, so the size is still 544x720.
    EXPECT_EQ (ed.getWidth(), 544);
    EXPECT_EQ (ed.getHeight(), 720);
    // Running the message loop for 100 ms delivers the posted change, which gives 1080x750.
    edtest::pump (100);
    EXPECT_EQ (ed.getWidth(), 1080);
    EXPECT_EQ (ed.getHeight(), 750);
    EXPECT_TRUE (Access::spectrumPanel (ed).isVisible());
}

TEST_F (EditorWindowTest, PillFollowsTheCachedAnswer)
{
    {
        auto& ed = openEditor();
        EXPECT_FALSE (Access::pill (ed).isVisible());
        EXPECT_EQ (Access::pill (ed).getBounds(), Rect());
    }
    // The cached answer is read when the editor is built, so it must be stored before openEditor
    // is called.
    storeUpdateResult (true);
    auto& ed = openEditor();
    EXPECT_TRUE (Access::pill (ed).isVisible());
    EXPECT_FALSE (Access::pill (ed).getBounds().isEmpty());
    EXPECT_EQ (Access::pill (ed).getComponentID(), "tolvane_update_pill");
}

// The daily gate decides whether an editor starts a check; the answer reaches a live editor only.
TEST_F (EditorWindowTest, UpdateCheckAnswer)
{
    openEditor();
    ASSERT_EQ (edtest::recorders().updateCallbacks.size(), (size_t) 1);
    // The second open destroys the first editor, and because it is the same day the gate records
    // no new callback.
    openEditor();   // the same day: the gate refuses
    EXPECT_EQ (edtest::recorders().updateCallbacks.size(), (size_t) 1);
    auto answer = edtest::recorders().updateCallbacks[0];

    // That callback belonged to the first editor, which is gone: dropped, nothing stored.
    answer (true);
    bool newer = false;
    EXPECT_FALSE (readCachedUpdateResult (newer));

    // A live editor shows the pill between the brand slot and the label, and stores the answer.
    juce::Component::SafePointer<TolvaneVintreyClipperEditor> live (editor.get());
    // The static callback takes a SafePointer so that an answer arriving after the editor is gone
    // can be detected.
    TolvaneVintreyClipperEditor::updateCheckResultCallback (live, true);
    auto& pill = Access::pill (*editor);
    EXPECT_TRUE (pill.isVisible());
    // The pill sits at least 4 px right of the brand mark and ends before the oversampling label
    // starts.
    EXPECT_GE (pill.getX(), Access::brandMark (*editor).getRight() + 4);
    EXPECT_LE (pill.getRight(), Access::oversamplingLabel (*editor).getX());
    EXPECT_TRUE (readCachedUpdateResult (newer));
    EXPECT_TRUE (newer);

    TolvaneVintreyClipperEditor::updateCheckResultCallback (live, false);
    EXPECT_FALSE (pill.isVisible());
    EXPECT_EQ (pill.getBounds(), Rect());
    // A false answer is stored too: the read succeeds and newer comes back false.
    EXPECT_TRUE (readCachedUpdateResult (newer));
    EXPECT_FALSE (newer);
}

TEST (TooltipWalk, FirstTooltipOnTheWayUp)
{
    juce::Component editor;
    Panel panel;
    panel.setTooltip ("Panel tip");
    juce::Label label ({}, "x");
    juce::Slider knob;
    knob.setTooltip ("Knob tip");
    juce::Component outside;
    editor.addAndMakeVisible (panel);
    panel.addAndMakeVisible (label);
    editor.addAndMakeVisible (knob);

    // The walk goes from the given component up to the editor and returns the first non-empty
    // tooltip. The label's own tooltip is empty, so it shows the panel's. The editor itself, a
    // component outside it, and null all give an empty string.
    EXPECT_EQ (findTooltipText (&knob, editor), "Knob tip");
    EXPECT_EQ (findTooltipText (&label, editor), "Panel tip");
    EXPECT_EQ (findTooltipText (&panel, editor), "Panel tip");
    EXPECT_EQ (findTooltipText (&editor, editor), "");
    EXPECT_EQ (findTooltipText (&outside, editor), "");
    EXPECT_EQ (findTooltipText (nullptr, editor), "");
}

TEST (AnalysisFlags, Table)
{
    using Mode = ScopeDisplayMode;
    struct Row { bool showing, scopes; Mode mode; bool analysis, scopesShown, backdrop; };
    // Expected results: analysis runs when the window is showing and either the scopes are shown
    // or the mode is FFT. The scopes count as shown when the window is showing and they are
    // enabled. The backdrop is shown when the window is showing and the mode is not off.
    const Row rows[] = {
        { true, true, Mode::off, true, true, false },
        { true, false, Mode::fft, true, false, true },    // FFT behind the EQ
        { true, false, Mode::osc, false, false, true },   // OSC: the graph repaints, no analysis
        { true, false, Mode::off, false, false, false },
        { false, true, Mode::fft, false, false, false },  // not on screen: nothing
        { true, true, Mode::osc, true, true, true },
    };
    for (const auto& r : rows)
    {
        const auto f = computeAnalysisFlags (r.showing, r.scopes, r.mode);
        EXPECT_EQ (f.analysis, r.analysis);
        EXPECT_EQ (f.scopesShown, r.scopesShown);
        EXPECT_EQ (f.backdropShown, r.backdrop);
    }
}

TEST_F (EditorWindowTest, TickSwitchesTheAnalyserAndTheTooltipBar)
{
    setPlain ("showScopes", 0.0f);
    setPlain ("showTooltips", 1.0f);
    // Mode 1 is OSC with scopes hidden, so the table predicts no analysis; switching to 0 (FFT)
    // turns analysis on at the next tick.
    setPlain ("scopeDisplayMode", 1.0f);
    auto& ed = openEditor();
    if (! showOnScreen())
        GTEST_SKIP() << "needs a display";

    ed.timerCallback();
    EXPECT_FALSE (Access::analysisEnabled (ed));
    setPlain ("scopeDisplayMode", 0.0f);
    ed.timerCallback();
    EXPECT_TRUE (Access::analysisEnabled (ed));

    // The mouse over the threshold knob: its tooltip in the bar; over an empty area: nothing.
    edtest::PeerMouse mouse (ed);
    auto& knob = Access::knob (ed, "threshold");
    // The mouse is placed 30 px above the knob's centre.
    mouse.move (edtest::centreIn (ed, knob).translated (0.0f, -30.0f));
    ed.timerCallback();
    EXPECT_EQ (Access::tooltipBarText (ed), knob.getTooltip());
    // Near the window's top-left corner no component has a tooltip, so the next tick empties the
    // bar.
    mouse.move ({ 3.0f, 3.0f });
    ed.timerCallback();
    EXPECT_EQ (Access::tooltipBarText (ed), "");
}

// Pictures of the four sizes (with the pill and a tooltip), and a few flat areas.
TEST_F (EditorWindowTest, SnapshotsOfTheFourSizes)
{
    // A cached "newer" answer makes the pill appear in every snapshot.
    storeUpdateResult (true);
    struct Size { bool scopes, tooltips; const char* name; };
    for (const auto& s : { Size { false, false, "editor_544x720" }, Size { true, false, "editor_1080x720" },
                           Size { false, true, "editor_544x750" }, Size { true, true, "editor_1080x750" } })
    {
        SCOPED_TRACE (s.name);
        setPlain ("showScopes", s.scopes ? 1.0f : 0.0f);
        setPlain ("showTooltips", s.tooltips ? 1.0f : 0.0f);
        auto& ed = openEditor();
        ProcessorTestAccess::meters (*processor).meterLevels[0] = 0.5f;
        ProcessorTestAccess::meters (*processor).meterLevels[1] = 0.25f;
        // One meter level is set above 1.0, and the tick below reads all of these values into the
        // window before the snapshot.
        ProcessorTestAccess::meters (*processor).meterLevels[2] = 2.0f;
        ProcessorTestAccess::meters (*processor).meterLevels[3] = 1.0f;
        ProcessorTestAccess::meters (*processor).levelChangeRing[0] = 6.0f;
        ProcessorTestAccess::meters (*processor).levelChangeRing[1] = -3.0f;
        ProcessorTestAccess::meters (*processor).levelChangeRing[2] = 2.0f;
        ed.timerCallback();

        // With the tooltip bar: the mouse rests on the threshold knob.
        if (s.tooltips && showOnScreen())
        {
            edtest::PeerMouse mouse (ed);
            mouse.move (edtest::centreIn (ed, Access::knob (ed, "threshold")).translated (0.0f, -30.0f));
            ed.timerCallback();
            EXPECT_TRUE (Access::tooltipBarText (ed).startsWith ("Double-click to reset."));
        }

        // At scale 1.0 the snapshot has the editor's own pixel size.
        const auto img = ed.createComponentSnapshot (ed.getLocalBounds(), true, 1.0f);
        edtest::saveSnapshot (img, s.name);
        EXPECT_EQ (img.getWidth(), s.scopes ? 1080 : 544);
        EXPECT_EQ (img.getHeight(), s.tooltips ? 750 : 720);
        EXPECT_EQ (edtest::argb (img, 2, 2), 0xff1c1c1eu);            // window
        EXPECT_EQ (edtest::argb (img, 12, 150), 0xff2c2c2eu);         // top panel
        EXPECT_EQ (edtest::argb (img, 8, 305), 0xff1c1c1eu);          // tab strip corner
        EXPECT_EQ (edtest::argb (img, 540, 150), 0xff1c1c1eu);        // between the columns
        if (s.tooltips)
        {
            EXPECT_EQ (edtest::argb (img, 4, 745), 0xff1c1c1eu);      // tooltip bar
        }

        // The same window on a display at twice the pixel density.
        if (! s.scopes && ! s.tooltips)
        {
            const auto hiDpi = ed.createComponentSnapshot (ed.getLocalBounds(), true, 2.0f);
            edtest::saveSnapshot (hiDpi, juce::String (s.name) + "@2x");
            // At scale 2 the snapshot doubles each dimension: 544 becomes 1088, and the point (24,
            // 300) is the top-panel point (12, 150) of the 1x image.
            EXPECT_EQ (hiDpi.getWidth(), 1088);
            EXPECT_EQ (edtest::argb (hiDpi, 4, 4), 0xff1c1c1eu);
            EXPECT_EQ (edtest::argb (hiDpi, 24, 300), 0xff2c2c2eu);
        }
    }
}

// The recorder behind every fixture holds the host's gesture rules itself.
TEST (GestureRecorderCheck, ABeginInsideAnOpenGestureOrALoneEndFails)
{
    static edtest::GestureRecorder r;
    r.audioProcessorParameterChangeGestureBegin (nullptr, 3);
    // Open gestures on different parameters may overlap; only a second begin on the same parameter
    // fails.
    r.audioProcessorParameterChangeGestureBegin (nullptr, 4);   // another parameter's gesture
    EXPECT_NONFATAL_FAILURE (r.audioProcessorParameterChangeGestureBegin (nullptr, 3), "while one was open");
    r.audioProcessorParameterChangeGestureEnd (nullptr, 3);
    r.audioProcessorParameterChangeGestureEnd (nullptr, 4);
    // Parameter 3 was already closed, so this end has no matching begin.
    EXPECT_NONFATAL_FAILURE (r.audioProcessorParameterChangeGestureEnd (nullptr, 3), "without a begin");

    r.audioProcessorParameterChangeGestureBegin (nullptr, 5);
    // The check reports parameter 5, which is still open.
    EXPECT_NONFATAL_FAILURE (r.expectNoOpenGesture(), "never ended");
    r.audioProcessorParameterChangeGestureEnd (nullptr, 5);
    r.expectNoOpenGesture();
    // The sequence records the rejected calls as well: begin, rejected begin, end, rejected end
    // gives "BBEE".
    EXPECT_EQ (r.sequence (3), "BBEE");
}
