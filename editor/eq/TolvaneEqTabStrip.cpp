/*
 * A four-tab component holding the input, delta and output EQ graphs and the saturation pad, kept
 * in step with host parameters in both directions. Tab changes write the current-tab parameter,
 * and parameter changes select a tab or repaint the bypass marks. Listener calls may arrive on any
 * thread; off the message thread they only set atomic flags and trigger the async updater. The
 * look-and-feel draws bypassed tabs by calling isTabBypassed through a query object installed here
 * and removed on destruction. Right-clicking a tab opens a Bypass/Reset menu whose result is
 * applied through a SafePointer.
 */
#include "editor/eq/TolvaneEqTabStrip.h"

#include "editor/eq/EqGraphPanel.h"
#include "editor/eq/EqStripField.h"
#include "editor/look/PopupMenus.h"
#include "editor/look/TolvaneLookAndFeel.h"
#include "editor/widgets/MainKnobs.h"
#include "editor/widgets/SaturationPadPanel.h"
#include "editor/look/TolvanePalette.h"
#include "engine/processor/ParameterIds.h"
#include "engine/processor/PluginProcessor.h"

namespace
{
// Tab order: indices 0..2 map to these strips, and index 3 is the saturation tab.
constexpr EqStrip tabStrips[] = { EqStrip::input, EqStrip::delta, EqStrip::output };
// Parameters whose changes alter which tab is selected or which tabs are drawn as bypassed.
const char* const listenedIds[] = { paramId::stripBypass (EqStrip::input), paramId::stripBypass (EqStrip::delta),
                                    paramId::stripBypass (EqStrip::output), paramId::eqCurrentTab, paramId::saturationBypass,
                                    paramId::linearMute, paramId::jfetMute, paramId::xfmrMute, paramId::opampMode, paramId::opampBypass };

// Menu item IDs; any other result, including 0 from a dismissed menu, does nothing.
constexpr int bypassItem = 701, resetItem = 702;

bool isOn (const juce::RangedAudioParameter* p)
{
    // A normalised value of 0.5 or more counts as on; a missing parameter counts as off.
    return p != nullptr && p->getValue() >= 0.5f;
}

// The look-and-feel's tab query: which strip it asks.
struct TabBypassQuery
{
    TolvaneEqTabStrip* strip;
    bool operator() (int tabIndex) const { return strip->isTabBypassed (tabIndex); }
};
} // namespace

void installTabBypassQuery (TolvaneEqTabStrip& strip)
{
    // Only a TolvaneLookAndFeel gets the query; queryOwner records which one, so the destructor
    // can remove it.
    if (auto* lnf = dynamic_cast<TolvaneLookAndFeel*> (&strip.getLookAndFeel()))
    {
        lnf->tabBypassQuery = TabBypassQuery { &strip };
        strip.queryOwner = lnf;
    }
}

//==============================================================================
TolvaneEqTabStrip::TolvaneEqTabStrip (TolvaneVintreyClipperProcessor& p, AnalyzerWorker* analyzerWorker)
    : juce::TabbedComponent (juce::TabbedButtonBar::TabsAtTop), processor (p), worker (analyzerWorker)
{
    auto& apvts = processor.apvts;
    const auto tabColour = palette::panel.withAlpha (0.4f);

    // While syncingTab is set, currentTabChanged does not write the parameter as tabs are added
    // and the stored tab is restored.
    syncingTab = true;
    const char* const names[] = { "Input", "Delta", "Output" };
    for (int i = 0; i < 3; ++i)
        addTab (names[i], tabColour, new EqGraphPanel (apvts, processor, tabStrips[i], &backdropState, worker), true);
    addTab ("Saturation", tabColour, new SaturationPadPanel (apvts), true);

    // Without the tab parameter the strip opens on tab 1, Delta; otherwise it opens on the stored
    // index clamped to 0..3.
    const int initial = processor.eqCurrentTabParam != nullptr ? juce::jlimit (0, 3, processor.eqCurrentTabParam->get()) : 1;
    setCurrentTabIndex (initial, false);
    syncingTab = false;

    static const char* const tooltips[] = {
        "EQ before the clipper. Right-click the tab to bypass or reset.",
        "EQ on the delta - the folded overshoot - before it's mixed back in. Right-click the tab to bypass or reset.",
        "EQ after the clipper. Right-click the tab to bypass or reset.",
        "Saturation pad - blend four analog flavours. Right-click the tab to bypass or reset."
    };
    for (int i = 0; i < 4; ++i)
        if (auto* button = getTabbedButtonBar().getTabButton (i))
            button->setTooltip (tooltips[i]);

    // A click on the tabs or the strip keeps the keys with the host.
    setMouseClickGrabsKeyboardFocus (false);
    getTabbedButtonBar().setMouseClickGrabsKeyboardFocus (false);
    for (int i = 0; i < getNumTabs(); ++i)
        if (auto* button = getTabbedButtonBar().getTabButton (i))
            button->setMouseClickGrabsKeyboardFocus (false);

    setSize (520, 320);
    setTabBarDepth (32);
    setOutline (0);
    setColour (juce::TabbedComponent::backgroundColourId, palette::panel.withAlpha (0.95f));
    setColour (juce::TabbedComponent::outlineColourId, palette::outline.withAlpha (0.35f));

    // Everything the listener reads is in place before the first one is added: from then on it may
    // be called on any thread.
    if (processor.eqCurrentTabParam != nullptr)
        currentTabParameterIndex = processor.eqCurrentTabParam->getParameterIndex();
    // Missing IDs are skipped; the parameters that are found form the list used both to add and to
    // remove listeners.
    for (auto* id : listenedIds)
        if (auto* param = apvts.getParameter (id))
            listened.push_back (param);
    for (auto* param : listened)
        param->addListener (this);
}

TolvaneEqTabStrip::~TolvaneEqTabStrip()
{
    // Listeners are removed before the pending update is cancelled, so no later callback can
    // trigger a new update.
    for (auto* param : listened)
        param->removeListener (this);
    cancelPendingUpdate();

    // The query is cleared only if it still points at this strip, since another strip may have
    // installed its own on the shared look-and-feel.
    if (auto* lnf = dynamic_cast<TolvaneLookAndFeel*> (queryOwner.get()))
        if (auto* query = lnf->tabBypassQuery.target<TabBypassQuery>(); query != nullptr && query->strip == this)
            lnf->tabBypassQuery = nullptr;
}

//==============================================================================
bool TolvaneEqTabStrip::isTabBypassed (int tabIndex) const
{
    // Tabs 0..2 read their strip's bypass; any other index, negatives included, is treated as the
    // saturation tab.
    if (tabIndex >= 0 && tabIndex <= 2)
        return isOn (bypassParameterForTab (tabIndex));
    return isSaturationTabBypassed();
}

bool TolvaneEqTabStrip::isSaturationTabBypassed() const
{
    auto& apvts = processor.apvts;
    // The saturation tab counts as bypassed when its own bypass is on, or when all three flavours
    // are muted and the op-amp mode is bypass.
    if (isOn (apvts.getParameter (paramId::saturationBypass)))
        return true;
    auto* mode = apvts.getParameter (paramId::opampMode);
    return isOn (apvts.getParameter (paramId::linearMute)) && isOn (apvts.getParameter (paramId::jfetMute)) && isOn (apvts.getParameter (paramId::xfmrMute))
           && mode != nullptr && (OpampMode) juce::roundToInt (plainValueOf (*mode)) == OpampMode::bypass;
}

EqGraphPanel* TolvaneEqTabStrip::getGraph (int tabIndex) const
{
    return dynamic_cast<EqGraphPanel*> (getTabContentComponent (tabIndex));
}

SaturationPadPanel* TolvaneEqTabStrip::getPad() const
{
    return dynamic_cast<SaturationPadPanel*> (getTabContentComponent (3));
}

juce::RangedAudioParameter* TolvaneEqTabStrip::bypassParameterForTab (int tabIndex) const
{
    // Indices above 2 pick the saturation bypass; negative indices are clamped to strip 0.
    return processor.apvts.getParameter (tabIndex > 2 ? paramId::saturationBypass
                                                      : paramId::stripBypass (tabStrips[juce::jmax (0, tabIndex)]));
}

//==============================================================================
void TolvaneEqTabStrip::lookAndFeelChanged()
{
    juce::TabbedComponent::lookAndFeelChanged();
    // The query is installed again on every look-and-feel change, since it lives on the
    // look-and-feel object.
    installTabBypassQuery (*this);
}

void TolvaneEqTabStrip::paint (juce::Graphics& g)
{
    g.setColour (palette::panel.withAlpha (0.95f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 10.0f);
}

void TolvaneEqTabStrip::paintOverChildren (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    juce::Path corners;
    // A rectangle plus a rounded rectangle, filled with even-odd winding, covers only the four
    // corners outside the rounding, painted in the window colour over the children.
    corners.addRectangle (bounds);
    corners.addRoundedRectangle (bounds, 10.0f);
    corners.setUsingNonZeroWinding (false);
    g.setColour (palette::window);
    g.fillPath (corners);

    g.setColour (palette::outline);
    g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (bounds.getWidth() - 1.0f, 0.0f), juce::jmax (bounds.getHeight() - 1.0f, 0.0f), 10.0f, 1.0f);
}

void TolvaneEqTabStrip::currentTabChanged (int newCurrentTabIndex, const juce::String& newCurrentTabName)
{
    juce::TabbedComponent::currentTabChanged (newCurrentTabIndex, newCurrentTabName);
    auto* param = processor.eqCurrentTabParam;
    // Skipped while the tab is being set from the parameter, so a switch the host made is not
    // written back as a user change.
    if (syncingTab || param == nullptr || newCurrentTabIndex < 0)
        return;

    const auto& range = param->getNormalisableRange();
    // The tab index is clamped to the parameter's own range before it is written.
    const int lo = (int) range.start;
    const int hi = juce::jmax (lo, (int) range.end);
    setParameterInGesture (*param, (float) juce::jlimit (lo, hi, newCurrentTabIndex));
}

//==============================================================================
void TolvaneEqTabStrip::parameterValueChanged (int parameterIndex, float)
{
    // Any thread. Off the message thread only flags are set; the pre-built updater does the rest.
    const bool select = parameterIndex == currentTabParameterIndex;
    // On the message thread the work is done at once; elsewhere the flag records which kind of
    // work is pending, and repeated calls merge into one async update.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (select)
            selectTabFromParameter();
        else
            repaintTabs();
        return;
    }
    (select ? selectPending : repaintPending).store (true);
    triggerAsyncUpdate();
}

void TolvaneEqTabStrip::handleAsyncUpdate()
{
    // exchange clears each flag as it is read, so a change arriving in the meantime sets the flag
    // again and triggers another update.
    if (selectPending.exchange (false))
        selectTabFromParameter();
    if (repaintPending.exchange (false))
        repaintTabs();
}

void TolvaneEqTabStrip::selectTabFromParameter()
{
    if (processor.eqCurrentTabParam == nullptr)
        return;
    const int index = juce::jlimit (0, 3, processor.eqCurrentTabParam->get());
    // Returning early when the tab is already current avoids dropping band-strip text when there
    // is no switch.
    if (index == getCurrentTabIndex())
        return;
    // Nobody here asked for the switch (the host, its automation or a restored state did), and it
    // may come inside the host's own call: text typed into the hidden graph's band strip is
    // dropped, never written from here.
    dropStripEditorText (this);
    // syncingTab stops this switch from being written back to the parameter.
    syncingTab = true;
    setCurrentTabIndex (index, false);
    syncingTab = false;
}

void TolvaneEqTabStrip::repaintTabs()
{
    getTabbedButtonBar().repaint();
    repaint();
}

//==============================================================================
juce::PopupMenu TolvaneEqTabStrip::buildTabMenu (int tabIndex) const
{
    juce::PopupMenu menu;
    // Only a bool bypass parameter can show a tick; otherwise Bypass appears unticked.
    auto* bypass = dynamic_cast<juce::AudioParameterBool*> (bypassParameterForTab (tabIndex));
    menu.addItem (bypassItem, "Bypass", true, bypass != nullptr && bypass->get());
    menu.addSeparator();
    menu.addItem (resetItem, "Reset", true, false);
    return menu;
}

void TolvaneEqTabStrip::popupMenuClickOnTab (int tabIndex, const juce::String&)
{
    // Text typed into a band-strip field lands on its own band before the menu can reset the strip.
    releaseStripEditorFocus (this);
    // The menu drops below the clicked tab, or below the whole bar when that tab's button is not
    // found.
    juce::Component* anchor = getTabbedButtonBar().getTabButton (tabIndex);
    if (anchor == nullptr)
        anchor = &getTabbedButtonBar();
    const auto area = anchor->getScreenBounds();

    const auto options = juce::PopupMenu::Options()
                             .withParentComponent (this)
                             .withPreferredPopupDirection (juce::PopupMenu::Options::PopupDirection::downwards)
                             .withTargetScreenArea ({ area.getX(), area.getBottom(), juce::jmax (1, area.getWidth()), 1 });
    // The menu returns its result later, so the SafePointer lets the callback do nothing if the
    // strip is gone by then.
    juce::Component::SafePointer<TolvaneEqTabStrip> safe (this);
    showMenuWithLook (buildTabMenu (tabIndex), options, *this,
                      [safe, tabIndex] (int result) { tabMenuResultCallback (safe, result, tabIndex); });
}

void TolvaneEqTabStrip::tabMenuResultCallback (juce::Component::SafePointer<TolvaneEqTabStrip> strip, int result, int tabIndex)
{
    if (auto* s = strip.getComponent())
        s->resetOrBypassTab (result, tabIndex);
}

void TolvaneEqTabStrip::resetOrBypassTab (int result, int tabIndex)
{
    auto& apvts = processor.apvts;
    // A field that took the focus while the menu was open commits first, on its own band.
    if (result == bypassItem || result == resetItem)
        releaseStripEditorFocus (this);

    if (result == bypassItem)
    {
        if (auto* bypass = dynamic_cast<juce::AudioParameterBool*> (bypassParameterForTab (tabIndex)))
        {
            // Toggles the bypass: on writes 0 and off writes 1.
            setParameterInGesture (*bypass, bypass->get() ? 0.0f : 1.0f);
            repaintWholeStrip();
        }
        return;
    }
    if (result != resetItem)
        return;

    if (tabIndex > 2)
    {
        // Reset puts the pad at x 0 and y 1, clears the bypass, mutes and flips, and sets the
        // op-amp mode to on.
        if (auto* x = dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (paramId::saturationX)))
            setParameterInGesture (*x, 0.0f);
        if (auto* y = dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (paramId::saturationY)))
            setParameterInGesture (*y, 1.0f);
        for (auto* id : { paramId::saturationBypass, paramId::linearMute, paramId::jfetMute, paramId::xfmrMute, paramId::jfetFlip, paramId::xfmrFlip })
            if (auto* p = dynamic_cast<juce::AudioParameterBool*> (apvts.getParameter (id)))
                setParameterInGesture (*p, 0.0f);
        if (auto* p = dynamic_cast<juce::AudioParameterChoice*> (apvts.getParameter (paramId::opampMode)))
            setParameterInGesture (*p, (float) OpampMode::on);
        if (auto* pad = getPad())
            pad->repaint();
        repaintWholeStrip();
        return;
    }

    const auto eqStrip = tabStrips[juce::jlimit (0, 2, tabIndex)];
    // Every band of the tab's strip is cleared; here tabIndex is clamped to 0..2.
    for (int band = 0; band < eqBandsPerStrip; ++band)
        clearBand (apvts, eqStrip, band);

    if (auto* graph = getGraph (tabIndex))
    {
        // If the selected band is no longer in use, the first band still in use is selected, or
        // band 0 when none is.
        if (! graph->isBandInUse (graph->selectedBand))
        {
            graph->selectedBand = 0;
            for (int band = 0; band < eqBandsPerStrip; ++band)
                if (graph->isBandInUse (band))
                {
                    graph->selectedBand = band;
                    break;
                }
        }
        graph->selectBand();
        graph->repaint();
    }
    repaintWholeStrip();
}

// Repaints the tab bar, every tab's content and the strip itself, since a bypass or reset can
// change all three.
void TolvaneEqTabStrip::repaintWholeStrip()
{
    getTabbedButtonBar().repaint();
    for (int i = 0; i < getNumTabs(); ++i)
        if (auto* content = getTabContentComponent (i))
            content->repaint();
    repaint();
}
