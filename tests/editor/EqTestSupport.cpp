/*
 * Helpers behind EqEditorFixture: opening the editor at a given tab headless or in a desktop
 * window, synthetic clicks, double clicks and drags sent through a PeerMouse created on first use,
 * and band writes. The openers and setBand clear the gesture log last, so a test sees only the
 * events it causes. Points are given in a component's local space and converted to editor space
 * before sending.
 */
#include "EqTestSupport.h"

BandParameterValues eqtest::liveBand (EqBandType type, float freqHz, float gainDb, int slopeIndex, float q)
{
    // The aggregate order puts q before slopeIndex, unlike the argument order. The band is left
    // unbypassed and in use.
    return { type, freqHz, gainDb, q, slopeIndex, false, true };
}

void EqEditorFixture::TearDown()
{
    // The mouse is built on the editor, so it goes before the base teardown.
    peerMouse.reset();
    EditorFixture::TearDown();
}

TolvaneVintreyClipperEditor& EqEditorFixture::openHeadless (int tab)
{
    // Drops a mouse made for an earlier editor.
    peerMouse.reset();
    setPlain ("eqCurrentTab", (float) tab);
    auto& ed = openEditor();
    gestures.clear();
    return ed;
}

TolvaneVintreyClipperEditor& EqEditorFixture::openOnScreen (int tab)
{
    auto& ed = openHeadless (tab);
    // Puts the editor in a real desktop window and pumps so it is shown before the log is cleared.
    ed.addToDesktop (0);
    ed.setVisible (true);
    edtest::pump (50);
    gestures.clear();
    return ed;
}

edtest::PeerMouse& EqEditorFixture::mouse()
{
    if (peerMouse == nullptr)
        peerMouse = std::make_unique<edtest::PeerMouse> (*editor);
    return *peerMouse;
}

juce::Point<float> EqEditorFixture::at (juce::Component& c, juce::Point<float> local)
{
    return editor->getLocalPoint (&c, local);
}

void EqEditorFixture::clickIn (juce::Component& c, juce::Point<float> local, juce::ModifierKeys mods)
{
    separate();
    const auto p = at (c, local);
    mouse().move (p);
    mouse().press (p, mods);
    mouse().release (p, mods);
}

void EqEditorFixture::doubleClickIn (juce::Component& c, juce::Point<float> local)
{
    separate();
    const auto p = at (c, local);
    const auto left = juce::ModifierKeys::leftButtonModifier;
    mouse().move (p);
    mouse().press (p, left);
    mouse().release (p);
    mouse().press (p, left);
    mouse().release (p);
}

void EqEditorFixture::dragIn (juce::Component& c, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods, int steps)
{
    separate();
    // The left button is forced on for the press and moves. The final release uses only the given
    // modifiers.
    const auto withButton = mods.withFlags (juce::ModifierKeys::leftButtonModifier);
    mouse().move (at (c, from));
    mouse().press (at (c, from), withButton);
    // Each press at an intermediate point acts as a drag move. With i reaching steps, the last one
    // lands on the target.
    for (int i = 1; i <= steps; ++i)
        mouse().press (at (c, from + (to - from) * ((float) i / (float) steps)), withButton);
    mouse().release (at (c, to), mods);
}

void EqEditorFixture::setBand (EqStrip eqStrip, int band, const BandParameterValues& v)
{
    writeBand (processor->apvts, eqStrip, band, v);
    gestures.clear();
}
