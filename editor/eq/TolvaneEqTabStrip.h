#pragma once

#include "editor/eq/EqBackdropState.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <vector>

class TolvaneVintreyClipperProcessor;
class AnalyzerWorker;
class EqGraphPanel;
class SaturationPadPanel;

// The tabbed section under the knobs: the Input, Delta and Output EQ graphs and the saturation
// pad. The selected tab and "eqCurrentTab" follow each other; a right-click on a tab bypasses or
// resets its section, and the look-and-feel draws bypassed sections' tabs dimmed.
class TolvaneEqTabStrip : public juce::TabbedComponent,
                          private juce::AudioProcessorParameter::Listener,
                          private juce::AsyncUpdater
{
public:
    TolvaneEqTabStrip (TolvaneVintreyClipperProcessor& processor, AnalyzerWorker* worker);
    ~TolvaneEqTabStrip() override;

    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void currentTabChanged (int newCurrentTabIndex, const juce::String& newCurrentTabName) override;
    void popupMenuClickOnTab (int tabIndex, const juce::String& tabName) override;

    // True: draw that tab in the bypassed style.
    bool isTabBypassed (int tabIndex) const;
    // The pad is bypassed, or every one of its flavours is switched off.
    bool isSaturationTabBypassed() const;

    juce::PopupMenu buildTabMenu (int tabIndex) const;
    static void tabMenuResultCallback (juce::Component::SafePointer<TolvaneEqTabStrip> strip, int result, int tabIndex);
    // 701 toggles the section's bypass, 702 resets it; anything else does nothing.
    void resetOrBypassTab (int result, int tabIndex);
    void repaintWholeStrip();

    EqGraphPanel* getGraph (int tabIndex) const;
    SaturationPadPanel* getPad() const;

    TolvaneVintreyClipperProcessor& processor;
    bool syncingTab = false;
    AnalyzerWorker* const worker;
    EqBackdropState backdropState;

private:
    friend void installTabBypassQuery (TolvaneEqTabStrip&);

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void handleAsyncUpdate() override;
    void selectTabFromParameter();
    void repaintTabs();
    juce::RangedAudioParameter* bypassParameterForTab (int tabIndex) const;

    std::vector<juce::AudioProcessorParameter*> listened;
    int currentTabParameterIndex = -1;
    std::atomic<bool> selectPending { false }, repaintPending { false };
    // The look-and-feel whose tab query points here, so that it can be cleared.
    juce::WeakReference<juce::LookAndFeel> queryOwner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvaneEqTabStrip)
};

// Lets the strip's look-and-feel (when it is the plug-in's) ask which tabs are bypassed.
void installTabBypassQuery (TolvaneEqTabStrip& strip);
