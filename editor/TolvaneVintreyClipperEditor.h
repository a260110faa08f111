#pragma once

#include "editor/EditorLayout.h"
#include "editor/analysis/AnalyzerWorker.h"
#include "editor/analysis/ScopePanel.h"
#include "editor/analysis/SpectrumPanel.h"
#include "editor/eq/EqStripField.h"
#include "editor/eq/TolvaneEqTabStrip.h"
#include "editor/widgets/MainKnobs.h"
#include "editor/widgets/StereoIoMeterStrip.h"
#include "editor/widgets/TolvaneBrandChilli.h"
#include "editor/widgets/TolvaneModeCycleButton.h"
#include "editor/look/TolvaneLookAndFeel.h"
#include "engine/processor/ParameterIds.h"
#include "engine/processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

// What the editor's tick switches on: the large scopes, the EQ backdrop, and the analyser that
// feeds the spectrum of either.
struct AnalysisFlags
{
    bool scopesShown = false;
    bool backdropShown = false;
    bool analysis = false;
};

// showing: the editor is on screen; scopeMode: what the EQ graph shows behind its curves.
AnalysisFlags computeAnalysisFlags (bool showing, bool showScopes, ScopeDisplayMode scopeMode);

// The tooltip bar's text for the component under the mouse: the first non-empty tooltip on the way
// from it up to the editor (inclusive); empty when the component is not the editor or inside it.
juce::String findTooltipText (juce::Component* under, juce::Component& editor);

class TolvaneVintreyClipperEditor : public juce::AudioProcessorEditor,
                                    public juce::Timer,
                                    public juce::AudioProcessorValueTreeState::Listener,
                                    public StateRestoreCount,
                                    private TolvaneVintreyClipperProcessor::StateRestoreListener
{
public:
    explicit TolvaneVintreyClipperEditor (TolvaneVintreyClipperProcessor&);
    ~TolvaneVintreyClipperEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    // Keyboard focus inside the window is taken only on purpose (a band-strip field clicked for
    // typing, a knob's value box): a click elsewhere leaves it with the window, never with a control.
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    unsigned getStateRestoresBegun() const noexcept override { return restoresBegun.load (std::memory_order_acquire); }

    // The brand menu: its items, the menu shown under the brand mark, and what a chosen item does.
    juce::PopupMenu buildBrandMenu() const;
    void showBrandMenu();
    static void brandMenuResultCallback (juce::Component::SafePointer<TolvaneVintreyClipperEditor> editor, int result);
    // The answer of the daily update check; dropped when the editor is gone.
    static void updateCheckResultCallback (juce::Component::SafePointer<TolvaneVintreyClipperEditor> editor, bool newer);

    static constexpr int narrowWidth = 544, wideWidth = 1080, plainHeight = 720, tooltipHeight = 750;

private:
    friend struct EditorTestAccess;

    void applyShowScopes();
    void applyShowTooltips();
    // A restored state replaces the parameters: text typed into a band-strip field or a knob's
    // value box and not yet committed is dropped, and they show the restored values.
    void stateRestoreStarting() override;
    void dropTypedText();
    EditorTextMeasures measureTexts() const;
    void foldModeAttachmentCallback();
    void scopeModeAttachmentCallback();
    ScopeDisplayMode currentScopeMode() const;

    TolvaneVintreyClipperProcessor& processor;
    std::unique_ptr<TolvaneLookAndFeel> lookAndFeel;

    std::unique_ptr<TolvaneMainKnobSlider> inputKnob, outputKnob, thresholdKnob, deltaKnob;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> inputAttachment, outputAttachment,
        thresholdAttachment, deltaAttachment;

    TolvaneModeCycleButton foldModeButton { "Linear" };
    juce::Label foldModeCaption { {}, "FOLD MODE" };
    std::unique_ptr<juce::ParameterAttachment> foldModeAttachment;

    juce::Label oversamplingLabel { {}, "Oversampling:" };
    juce::ComboBox oversamplingBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> oversamplingAttachment;

    juce::Label inputCaption { {}, "INPUT" }, outputCaption { {}, "OUTPUT" }, thresholdCaption { {}, "THRESHOLD" },
        deltaCaption { {}, "DELTA" };
    juce::Label titleLabel { {}, "Tolvane's Vintrey" };
    juce::Label bylineLabel { {}, "by Pardel Audio" };

    std::unique_ptr<TolvaneBrandChilli> brandMark;
    juce::TextButton updatePill;

    TolvaneModeCycleButton scopeModeButton { "FFT" };
    std::unique_ptr<juce::ParameterAttachment> scopeModeAttachment;
    ScopeDisplayMode lastOscMode = ScopeDisplayMode::osc;

    std::unique_ptr<StereoIoMeterStrip> inputMeter, outputMeter;
    float lastRingValues[3] {};
    float displayedMeterLevels[4] {};

    std::unique_ptr<TolvaneEqTabStrip> tabStrip;
    // The large spectrum and oscilloscope panels, and the analyser thread behind the spectra.
    std::unique_ptr<SpectrumPanel> spectrumPanel;
    std::unique_ptr<ScopePanel> scopePanel;
    std::unique_ptr<AnalyzerWorker> analyzerWorker;

    bool showScopesFlag = true;
    bool showTooltipsFlag = false;
    juce::String tooltipBarText;

    // Changes of the two view parameters, and a restore, that arrive off the message thread are
    // applied from here, on the message thread. Built with the editor so that posting allocates nothing.
    struct ViewChangePoster : juce::AsyncUpdater
    {
        explicit ViewChangePoster (TolvaneVintreyClipperEditor& e) : editor (e) {}
        void handleAsyncUpdate() override;
        TolvaneVintreyClipperEditor& editor;
        std::atomic<bool> scopesChanged { false }, tooltipsChanged { false }, stateRestored { false };
    };
    ViewChangePoster viewChangePoster { *this };
    // Counted on the restoring thread as each restore begins, before the posted drop: a band-strip
    // field whose focus loss comes first drops its text by it.
    std::atomic<unsigned> restoresBegun { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvaneVintreyClipperEditor)
};
