#include "EqTestSupport.h"

#include <map>

// Keys belong to the host unless the user clicked a band-strip field to type into: a click on the
// graph, the pad, the tabs, the large panels or an empty part of the window hands the keyboard
// focus to no list or button (at most to the window itself, which uses no key), so that the arrow
// keys, Space and Return pressed after it change no parameter. Clicks and keys go through the
// window's peer, as a user's do.

namespace
{
using eqtest::liveBand;
using eqtest::pre;

const int keys[] = { juce::KeyPress::rightKey, juce::KeyPress::downKey, juce::KeyPress::downKey, juce::KeyPress::leftKey,
                     juce::KeyPress::upKey,    juce::KeyPress::spaceKey, juce::KeyPress::returnKey, juce::KeyPress::homeKey,
                     juce::KeyPress::endKey,   juce::KeyPress::pageDownKey };

std::map<juce::String, float> parameterValues (TolvaneVintreyClipperProcessor& p)
{
    std::map<juce::String, float> values;
    for (auto* prm : p.getParameters())
        if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (prm))
            values[r->paramID] = r->getValue();
    return values;
}

// A point of the window where nothing but the editor itself is hit.
juce::Point<float> emptyPointOf (juce::Component& editor)
{
    for (int y = 4; y < editor.getHeight(); y += 3)
        for (int x = 4; x < editor.getWidth(); x += 3)
            if (editor.getComponentAt (x, y) == &editor)
                return { (float) x, (float) y };
    return {};
}
} // namespace

class KeyboardFocusTest : public EqEditorFixture
{
protected:
    void pressKeys()
    {
        auto* peer = editor->getPeer();
        for (int key : keys)
            peer->handleKeyPress (juce::KeyPress (key));
        edtest::pump (30);   // a list would apply its change through the message loop
    }

    // The component of the window that holds the keyboard focus, other than the window itself
    // (which uses no key).
    juce::Component* focusedInWindow() const
    {
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        return focused != nullptr && editor->isParentOf (focused) ? focused : nullptr;
    }
};

TEST_F (KeyboardFocusTest, ClicksLeaveTheKeysWithTheHost)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (0);
    setBand (pre, 0, liveBand (EqBandType::bell, 1000.0f, 3.0f));
    graph (0).selectedBand = 0;
    graph (0).selectBand();
    setPlain ("scopeDisplayMode", 3.0f);   // "Off": a click on the plot holds nothing
    edtest::pump (10);

    struct Target
    {
        const char* what;
        int tab;
        std::function<juce::Point<float>()> where;   // in the editor's coordinates
    };
    auto& g = graph (0);
    const Target targets[] = {
        { "a node of the graph", 0, [&]
          {
              EqBandSettings s[eqBandsPerStrip];
              g.snapshotBands (s);
              return at (g, g.plotGeometry().nodePosition (s[0], *getFrequencyGrid (g.getRate())).roundToInt().toFloat());
          } },
        { "empty plot", 0, [&] { return at (g, { g.plotArea.getCentreX() + 120.0f, g.plotArea.getY() + 40.0f }); } },
        { "the dB scale", 0, [&] { return at (g, { g.plotArea.getX() + 10.0f, g.plotArea.getCentreY() }); } },
        { "a caption of the band strip", 0, [&] { return at (g.bandStrip.freqLabel, g.bandStrip.freqLabel.getLocalBounds().getCentre().toFloat()); } },
        { "the saturation pad", 3, [&] { return at (pad(), pad().getLocalBounds().getCentre().toFloat()); } },
        { "a tab", 0, [&]
          {
              auto* button = strip().getTabbedButtonBar().getTabButton (1);
              return at (*button, button->getLocalBounds().getCentre().toFloat());
          } },
        { "the large spectrum", 0, [&]
          {
              auto& s = EditorTestAccess::spectrumPanel (*editor);
              return at (s, s.getLocalBounds().getCentre().toFloat());
          } },
        { "an empty part of the window", 0, [&] { return emptyPointOf (*editor); } },
    };

    for (const auto& t : targets)
    {
        strip().setCurrentTabIndex (t.tab);
        edtest::pump (10);
        juce::Component::unfocusAllComponents();
        const auto p = t.where();
        separate();
        mouse().move (p);
        mouse().press (p, juce::ModifierKeys::leftButtonModifier);
        mouse().release (p);
        edtest::pump (400);   // past any click action
        if (auto* focused = focusedInWindow())
        {
            ADD_FAILURE() << t.what << ": " << focused->getName() << " " << typeid (*focused).name() << " has the keys";
        }

        const auto before = parameterValues (*processor);
        pressKeys();
        const auto after = parameterValues (*processor);
        for (auto& [id, value] : before)
            EXPECT_EQ (after.at (id), value) << t.what << ": a key changed " << id;
        gestures.clear();
    }
}

// The knock-on of a focused list: a key during a node drag changed the slope inside the drag, and
// its Q re-match nested a second Q gesture in the drag's.
TEST_F (KeyboardFocusTest, KeysDuringANodeDragChangeNothing)
{
    if (! needsDisplay())
        GTEST_SKIP() << "needs a display";
    openOnScreen (0);
    setBand (pre, 0, liveBand (EqBandType::lowPass, 2000.0f, 0.0f, 1, 1.0f));   // 12 dB/oct
    auto& g = graph (0);
    g.selectedBand = 0;
    g.selectBand();
    edtest::pump (10);
    gestures.clear();

    EqBandSettings s[eqBandsPerStrip];
    g.snapshotBands (s);
    const auto node = g.plotGeometry().nodePosition (s[0], *getFrequencyGrid (g.getRate())).roundToInt().toFloat();
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    separate();
    mouse().move (at (g, node));
    mouse().press (at (g, node), left);
    mouse().press (at (g, node + juce::Point<float> (0.0f, -10.0f)), left);
    pressKeys();
    mouse().press (at (g, node + juce::Point<float> (0.0f, -20.0f)), left);
    mouse().release (at (g, node + juce::Point<float> (0.0f, -20.0f)));
    edtest::pump (20);

    EXPECT_EQ (bandPlain (pre, 0, EqBandField::type), (float) EqBandType::lowPass);
    EXPECT_EQ (bandPlain (pre, 0, EqBandField::slopeOrder), 1.0f);
    EXPECT_EQ (gestures.sequence (&bandParam (pre, 0, EqBandField::slopeOrder)), "");
    EXPECT_EQ (gestures.sequence (&bandParam (pre, 0, EqBandField::type)), "");
    EXPECT_EQ (gestures.sequence (&bandParam (pre, 0, EqBandField::q)).removeCharacters ("S"), "BE");
    // The drag alone set Q: 20 px up from 1.
    EXPECT_NEAR (bandPlain (pre, 0, EqBandField::q), std::exp (20.0f * 0.011666667f), 0.0011f);
}
