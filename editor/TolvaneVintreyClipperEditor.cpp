/*
 * Builds the plugin's editor window: the four knobs, the header with its brand menu and update
 * pill, the meters, the EQ tab strip and the spectrum and scope panels, each tied to a processor
 * parameter through a framework attachment. resized and paint both take their rectangles from
 * computeEditorLayout, so the painted top panel and the child bounds come from one calculation. A
 * 30 Hz timer pulls meter levels, the threshold knob's ring values and the tooltip under the
 * mouse, and switches the analyzer worker on or off. The showScopes and showTooltips parameters
 * and state restores may arrive off the message thread. They are applied at once on the message
 * thread; otherwise they set atomic flags that ViewChangePoster handles in one asynchronous
 * update.
 */
#include "editor/TolvaneVintreyClipperEditor.h"

#include "editor/eq/EqGraphPanel.h"
#include "editor/eq/EqStripField.h"
#include "editor/look/FontOptions.h"
#include "editor/look/PopupMenus.h"
#include "editor/look/TolvanePalette.h"
#include "engine/processor/PluginProcessor.h"
#include "product/ProductInfo.h"
#include "services/CrashConsent.h"
#include "services/CrashUploader.h"
#include "services/ProductLinks.h"
#include "services/UpdateCheck.h"

#include "editor/BuildStamp.h"   // generated: the build stamp of the brand menu

namespace
{
// A toggle reads as on when its normalised value is at least 0.5. A null pointer reads as off, so
// an absent parameter leaves its view hidden rather than failing.
bool isOn (const juce::RangedAudioParameter* p)
{
    return p != nullptr && p->getValue() >= 0.5f;
}

// The processor's layout always holds the four knob parameters as floats.
juce::AudioParameterFloat& floatParameter (juce::AudioProcessorValueTreeState& apvts, const char* id)
{
    // The cast gives null for an id that is absent or not a float parameter; the assertion reports
    // that only in debug builds.
    auto* p = dynamic_cast<juce::AudioParameterFloat*> (apvts.getParameter (id));
    jassert (p != nullptr);
    return *p;
}

// The mode buttons step through their choices through stepCallback, so a click must not flip the
// toggle itself. The toggle state is set from the parameter in the attachment callbacks instead.
void styleModeButton (TolvaneModeCycleButton& b, const juce::String& tooltip)
{
    b.setClickingTogglesState (false);
    b.setTooltip (tooltip);
    b.setColour (juce::TextButton::buttonColourId, palette::panel.withAlpha (0.92f));
    b.setColour (juce::TextButton::buttonOnColourId, palette::face.withAlpha (0.95f));
    b.setColour (juce::TextButton::textColourOffId, palette::brightText);
    b.setColour (juce::TextButton::textColourOnId, palette::brightText);
}
} // namespace

// Example: showing with scopes hidden and mode fft gives scopesShown false, backdropShown true and
// analysis true. The same with mode osc gives analysis false: only the FFT backdrop or the shown
// scopes keep the analyzer worker running.
AnalysisFlags computeAnalysisFlags (bool showing, bool showScopes, ScopeDisplayMode scopeMode)
{
    AnalysisFlags f;
    f.scopesShown = showing && showScopes;
    f.backdropShown = showing && scopeMode != ScopeDisplayMode::off;
    f.analysis = f.scopesShown || (f.backdropShown && scopeMode == ScopeDisplayMode::fft);
    return f;
}

// Climbs from the component under the mouse towards the editor and returns the first non-empty
// tooltip. A component outside this editor, or none at all, gives empty text.
juce::String findTooltipText (juce::Component* under, juce::Component& editor)
{
    // isParentOf accepts a descendant at any depth, and the editor itself is allowed, so its own
    // tooltip can show.
    if (under == nullptr || ! (under == &editor || editor.isParentOf (under)))
        return {};

    for (auto* c = under; c != nullptr; c = c->getParentComponent())
    {
        if (auto* client = dynamic_cast<juce::TooltipClient*> (c))
        {
            auto text = client->getTooltip();
            if (text.isNotEmpty())
                return text;
        }
        // The walk stops at the editor, so the tooltips of the host's components above it are
        // never read.
        if (c == &editor)
            break;
    }
    return {};
}

//==============================================================================
TolvaneVintreyClipperEditor::TolvaneVintreyClipperEditor (TolvaneVintreyClipperProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), lookAndFeel (std::make_unique<TolvaneLookAndFeel>())
{
    auto& apvts = processor.apvts;

    // This timeout is a static framework setting, so it applies to every window in the process,
    // not only this one.
    juce::MouseEvent::setDoubleClickTimeout (280);
    setOpaque (true);

    // The worker must exist before the tab strip and the spectrum panel, which are handed its
    // pointer. Its thread starts only once all three panels are built.
    analyzerWorker = std::make_unique<AnalyzerWorker> (processor);
    tabStrip = std::make_unique<TolvaneEqTabStrip> (processor, analyzerWorker.get());
    spectrumPanel = std::make_unique<SpectrumPanel> (processor, analyzerWorker.get());
    scopePanel = std::make_unique<ScopePanel> (processor, processor.oscilloscopeWindowMsParam);
    analyzerWorker->startThread (juce::Thread::Priority::low);

    // Knobs.
    inputKnob = std::make_unique<TolvaneMainKnobSlider> (floatParameter (apvts, paramId::inputGainDb), true);
    outputKnob = std::make_unique<TolvaneMainKnobSlider> (floatParameter (apvts, paramId::outputGainDb), true);
    thresholdKnob = std::make_unique<TolvaneMainKnobSlider> (floatParameter (apvts, paramId::threshold), false);
    deltaKnob = std::make_unique<TolvaneMainKnobSlider> (floatParameter (apvts, paramId::delta), true);

    for (auto* k : { inputKnob.get(), outputKnob.get(), thresholdKnob.get(), deltaKnob.get() })
        k->setSliderStyle (juce::Slider::RotaryVerticalDrag);
    // The threshold box is larger (58 by 15) than the others. resized passes its height to the
    // layout through getTextBoxHeight, so changing it here also moves the knob's rectangle.
    inputKnob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, 13);
    outputKnob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 50, 13);
    deltaKnob->setTextBoxStyle (juce::Slider::TextBoxAbove, false, 50, 13);
    thresholdKnob->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 58, 15);
    // The look-and-feel draws the level ring only around this knob. timerCallback fills ringMax,
    // ringMin and ringAverage and repaints it.
    lookAndFeel->ringKnob = thresholdKnob.get();

    // A double-click, or a single click with Alt held, sets each knob to 0.0 in its own units: 0
    // dB for the gain knobs.
    for (auto* k : { inputKnob.get(), outputKnob.get(), thresholdKnob.get(), deltaKnob.get() })
        k->setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);

    deltaKnob->setTooltip ("Adjust the delta between regular hard clip and \"folding clip\". Turn up for harmonics.");
    inputKnob->setTooltip ("Input gain. Double-click resets to 0 dB.");
    outputKnob->setTooltip ("Make-up gain before final hard clipper. Double-click resets to 0 dB.");
    thresholdKnob->setTooltip ("Double-click to reset. Hold Shift for fine adjustment. Hover+wheel or drag to adjust.");

    // Header.
    brandMark = std::make_unique<TolvaneBrandChilli>();
    {
        // The click handler holds a SafePointer, so a click that arrives after the editor is
        // deleted does nothing.
        juce::Component::SafePointer<TolvaneVintreyClipperEditor> safe (this);
        brandMark->onClick = [safe]
        {
            if (auto* ed = safe.getComponent())
                ed->showBrandMenu();
        };
    }

    titleLabel.setColour (juce::Label::textColourId, palette::brightText);
    titleLabel.setFont (makeFont (21.0f, juce::Font::bold));
    titleLabel.setJustificationType (juce::Justification::centredLeft);
    bylineLabel.setColour (juce::Label::textColourId, palette::greyText);
    bylineLabel.setFont (makeFont (11.5f));
    bylineLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (*brandMark);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (bylineLabel);

    updatePill.setComponentID (TolvaneLookAndFeel::pillComponentId);
    updatePill.setButtonText ("Update available");
    bool cachedNewer = false;
    // At start the pill comes only from the cached check result: it shows when a cache exists and
    // says a newer version is out. updateCheckResultCallback may change it later.
    const bool showPill = readCachedUpdateResult (cachedNewer) && cachedNewer;
    updatePill.setTooltip ("Open the Tolvane's Vintrey download page (" + getMakerWebDomain() + ").");
    updatePill.setColour (juce::TextButton::buttonColourId, palette::transparent);
    updatePill.setColour (juce::TextButton::buttonOnColourId, palette::transparent);
    updatePill.setColour (juce::TextButton::textColourOffId, palette::updateText);
    updatePill.setColour (juce::TextButton::textColourOnId, palette::updateText);
    updatePill.onClick = [] { openProductPage(); };
    // Added hidden; the next line shows it only when the cache says so.
    addChildComponent (updatePill);
    updatePill.setVisible (showPill);

    // Services: the crash-report uploader and the daily update check.
    startCrashReportUploader (juce::String (product::version) + " ("
                              + juce::AudioProcessor::getWrapperTypeDescription (processor.wrapperType) + ")");
    {
        juce::Component::SafePointer<TolvaneVintreyClipperEditor> safe (this);
        // The network check starts only when beginDailyUpdateCheck allows it. Its result goes
        // through a SafePointer, so a result arriving after the window closed is neither shown nor
        // stored.
        if (beginDailyUpdateCheck())
            startUpdateCheck ([safe] (bool newer) { updateCheckResultCallback (safe, newer); });
    }

    // measureTexts measures the delta caption in this 13-point bold font, so changing the font
    // here also changes the layout.
    for (auto* caption : { &inputCaption, &outputCaption, &thresholdCaption, &deltaCaption, &foldModeCaption })
    {
        caption->setColour (juce::Label::textColourId, palette::greyText);
        caption->setFont (makeFont (13.0f, juce::Font::bold));
        caption->setJustificationType (juce::Justification::centredBottom);
        addAndMakeVisible (*caption);
    }

    inputMeter = std::make_unique<StereoIoMeterStrip>();
    outputMeter = std::make_unique<StereoIoMeterStrip>();
    addAndMakeVisible (*inputMeter);
    addAndMakeVisible (*outputMeter);
    addAndMakeVisible (*inputKnob);
    addAndMakeVisible (*outputKnob);
    addAndMakeVisible (*deltaKnob);
    addAndMakeVisible (*thresholdKnob);

    // The attachments are made before the custom text functions are installed below. The
    // framework's slider attachment sets its own text conversions when it is built, and would
    // replace any installed before it.
    inputAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, paramId::inputGainDb, *inputKnob);
    outputAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, paramId::outputGainDb, *outputKnob);

    oversamplingLabel.setColour (juce::Label::textColourId, palette::greyText);
    oversamplingLabel.setFont (makeFont (12.0f));
    oversamplingLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (oversamplingLabel);

    oversamplingBox.setTooltip ("Runs the clipper and EQs at a multiple of the sample rate to cut aliasing. Higher settings "
                                "sound cleaner up top but cost more CPU.");
    oversamplingBox.setColour (juce::ComboBox::backgroundColourId, palette::panel.withAlpha (0.85f));
    oversamplingBox.setColour (juce::ComboBox::outlineColourId, palette::outline.withAlpha (0.55f));
    oversamplingBox.setColour (juce::ComboBox::textColourId, palette::brightText);
    oversamplingBox.addItemList ({ "1x", "2x", "4x", "8x" }, 1);
    // addItemList numbers the items 1 to 4. The attachment maps choice index i to item id i + 1,
    // so "1x" is index 0.
    oversamplingAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (apvts, paramId::oversampling, oversamplingBox);
    addAndMakeVisible (oversamplingBox);

    // Knob texts: every knob reads typed values the same way; threshold and delta show one decimal.
    auto installValueFromText = [] (TolvaneMainKnobSlider& knob)
    {
        // The captured raw pointer is safe to use because the slider owns this function and so
        // cannot outlive it. The knob's current value is passed along with the typed text.
        auto* k = &knob;
        knob.valueFromTextFunction = [k] (const juce::String& text) { return knobValueFromText (k->parameter, text, k->getValue()); };
    };
    installValueFromText (*inputKnob);
    installValueFromText (*outputKnob);

    thresholdAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, paramId::threshold, *thresholdKnob);
    deltaAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, paramId::delta, *deltaKnob);
    for (auto* knob : { thresholdKnob.get(), deltaKnob.get() })
    {
        installValueFromText (*knob);
        // The parameter is the float the knob was built with, reached through the knob rather than
        // looked up again by id.
        auto* param = &knob->parameter;
        knob->textFromValueFunction = [param] (double v) { return knobTextFromValue (*param, v); };
        // The attachment has already written its own text into the box.
        knob->updateText();
    }

    addAndMakeVisible (*tabStrip);
    addAndMakeVisible (*spectrumPanel);
    addAndMakeVisible (*scopePanel);

    // Mode buttons.
    styleModeButton (foldModeButton,
                     "Folding character. Linear: sharp reflections. Phat 1: saturating with smooth reflections and linear "
                     "delta. Phat 2: saturating with smooth reflections and saturating clipper for delta. Click for the "
                     "next mode, right-click for the previous.");
    // Without the parameter, the button gets no step callback, no attachment and no text.
    if (auto* fold = apvts.getParameter (paramId::foldMode))
    {
        foldModeButton.stepCallback = [fold] (int step) { foldModeStep (fold, step); };
        // The callback runs on every change of the parameter. sendInitialUpdate runs it once now,
        // so the button's text and toggle match the stored choice before the window first shows.
        foldModeAttachment = std::make_unique<juce::ParameterAttachment> (*fold, [this] (float) { foldModeAttachmentCallback(); }, nullptr);
        foldModeAttachment->sendInitialUpdate();
    }
    addAndMakeVisible (foldModeButton);

    styleModeButton (scopeModeButton,
                     "Scope behind the EQ: FFT or OSC. Click to switch. Click the EQ plot to switch dB / linear (FFT) or "
                     "manual / auto level (OSC / OSC-A). Right-click or shift-click turns the scope off; do it again to "
                     "turn it back on as FFT.");
    if (auto* scope = apvts.getParameter (paramId::scopeDisplayMode))
    {
        // Passes the last OSC variant that scopeModeAttachmentCallback saw, so stepping can return
        // to the variant last in use.
        scopeModeButton.stepCallback = [this, scope] (int step) { scopeModeStep (scope, step, lastOscMode); };
        scopeModeAttachment = std::make_unique<juce::ParameterAttachment> (*scope, [this] (float) { scopeModeAttachmentCallback(); }, nullptr);
        scopeModeAttachment->sendInitialUpdate();
    }
    addAndMakeVisible (scopeModeButton);

    // The look-and-feel comes last, so that every child (and each knob's text box) is built with it.
    setLookAndFeel (lookAndFeel.get());
    installTabBypassQuery (*tabStrip);

    inputMeter->setTooltip ("Input level (peak, per channel).");
    outputMeter->setTooltip ("Output level (peak, per channel).");

    // Listeners are registered only after every child exists, because on the message thread
    // parameterChanged calls applyShowScopes at once, and that touches both panels.
    apvts.addParameterListener (paramId::showScopes, this);
    apvts.addParameterListener (paramId::showTooltips, this);
    processor.addStateRestoreListener (this);

    // The size set below uses the scopes flag as it stands. applyShowScopes then reads the
    // parameter, sets the panels' visibility and resizes again if the flag changed.
    showTooltipsFlag = isOn (processor.showTooltipsParam);
    if (! showTooltipsFlag)
        tooltipBarText.clear();

    setSize (showScopesFlag ? wideWidth : narrowWidth, showTooltipsFlag ? tooltipHeight : plainHeight);
    repaint();
    applyShowScopes();

    // Keys belong to the host unless the user clicked a field to type into: no click hands the
    // keyboard focus to a list or a button, whose arrow keys would change parameters. A click
    // elsewhere leaves it with the window itself, which uses no key (they go on to the host) and
    // keeps the window's menus open while they are shown.
    setWantsKeyboardFocus (true);
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    oversamplingBox.setWantsKeyboardFocus (false);
    // The casts give the initializer list one element type, since the three buttons are of
    // different classes.
    for (juce::Button* b : { (juce::Button*) &foldModeButton, (juce::Button*) &scopeModeButton, (juce::Button*) &updatePill })
        b->setWantsKeyboardFocus (false);

    // The editor sees every press in the window, so that a band-strip field being typed into lets go.
    addMouseListener (this, true);

    // A window closed under a held mouse button never got its release, and the framework still
    // counts the button as down: it would take the first press in this window for the rest of that
    // drag and drop it. Its record is brought up to date from the system.
    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown()
        && juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        juce::ModifierKeys::getCurrentModifiersRealtime();

    // Tells the processor to gather meter and scope data while the window is open. The destructor
    // clears it, and every timer tick sets it again.
    processor.captureEnabled.store (true, std::memory_order_relaxed);
    startTimerHz (30);
}

// The order matters: listeners and the pending async update go before any member does, so no
// callback reaches a half-destroyed editor. The worker's thread stops before the panels that read
// it.
TolvaneVintreyClipperEditor::~TolvaneVintreyClipperEditor()
{
    // A knob still held ends its drag while its attachment, which ends the gesture, is there:
    // the attachments go before the knobs.
    for (auto* knob : { inputKnob.get(), outputKnob.get(), thresholdKnob.get(), deltaKnob.get() })
        if (knob != nullptr)
            knob->endDragInProgress();

    // Open menus drawn with the look-and-feel close before it goes.
    dismissMenusDrawnWith (*lookAndFeel);

    processor.apvts.removeParameterListener (paramId::showScopes, this);
    processor.apvts.removeParameterListener (paramId::showTooltips, this);
    processor.removeStateRestoreListener (this);
    // A queued handleAsyncUpdate would call into the editor after it is gone; cancelling drops it.
    viewChangePoster.cancelPendingUpdate();
    processor.captureEnabled.store (false, std::memory_order_relaxed);
    stopTimer();
    // Analysis is switched off before the worker is destroyed, so it does no further work on the
    // way out.
    analyzerWorker->analysisEnabled.store (false, std::memory_order_relaxed);
    analyzerWorker.reset();   // stops its thread before the panels that read it go
    removeMouseListener (this);
    // Children still hold a pointer to the look-and-feel member; clearing it here keeps them from
    // using it once it is destroyed.
    setLookAndFeel (nullptr);
}

//==============================================================================
EditorTextMeasures TolvaneVintreyClipperEditor::measureTexts() const
{
    // Each width is measured from the font and text as drawn. The pill's font is built here as
    // 12-point bold to match its look-and-feel, because the button keeps no font of its own.
    EditorTextMeasures m;
    m.title = textWidth (titleLabel.getFont(), titleLabel.getText());
    m.oversamplingLabel = textWidth (oversamplingLabel.getFont(), oversamplingLabel.getText());
    m.pillText = textWidth (makeFont (12.0f, juce::Font::bold), updatePill.getButtonText());
    m.deltaCaption = textWidth (deltaCaption.getFont(), deltaCaption.getText());
    return m;
}

void TolvaneVintreyClipperEditor::resized()
{
    // Runs the whole layout again on every resize. Pill visibility and the text widths shape the
    // header, so they are read fresh each time.
    const auto L = computeEditorLayout (getLocalBounds(), showScopesFlag, showTooltipsFlag, updatePill.isVisible(),
                                        measureTexts(), thresholdKnob->getTextBoxHeight());

    titleLabel.setBounds (L.title);
    brandMark->setBounds (L.brandMark);
    updatePill.setBounds (L.updatePill);
    bylineLabel.setBounds (L.byline);
    oversamplingBox.setBounds (L.oversamplingBox);
    oversamplingLabel.setBounds (L.oversamplingLabel);

    inputKnob->setBounds (L.inputKnob);
    inputCaption.setBounds (L.inputCaption);
    foldModeButton.setBounds (L.foldButton);
    foldModeCaption.setBounds (L.foldCaption);
    thresholdKnob->setBounds (L.thresholdKnob);
    thresholdCaption.setBounds (L.thresholdCaption);
    outputKnob->setBounds (L.outputKnob);
    outputCaption.setBounds (L.outputCaption);
    deltaKnob->setBounds (L.deltaKnob);
    deltaCaption.setJustificationType (juce::Justification::centred);
    deltaCaption.setBounds (L.deltaCaption);

    inputMeter->setBounds (L.inputMeter);
    outputMeter->setBounds (L.outputMeter);

    spectrumPanel->setBounds (L.spectrumPanel);
    tabStrip->setBounds (L.tabStrip);
    scopePanel->setBounds (L.scopePanel);

    scopeModeButton.setBounds (L.scopeModeButton);
    // Keeps the scope-mode button above every sibling component without giving it the keyboard
    // focus.
    scopeModeButton.toFront (false);
}

void TolvaneVintreyClipperEditor::paint (juce::Graphics& g)
{
    g.fillAll (palette::window);

    // paint uses only topPanel, so it passes the pill as hidden, empty text measures and a zero
    // text-box height.
    const auto L = computeEditorLayout (getLocalBounds(), showScopesFlag, showTooltipsFlag, false, {}, 0);
    const auto panel = L.topPanel.toFloat();
    g.setColour (palette::panel);
    g.fillRoundedRectangle (panel, 10.0f);
    g.setColour (palette::outline);
    // The half-pixel inset puts the one-pixel stroke on whole pixels. jmax keeps the size from
    // going negative for a panel narrower or shorter than one pixel.
    g.drawRoundedRectangle (panel.getX() + 0.5f, panel.getY() + 0.5f, juce::jmax (0.0f, panel.getWidth() - 1.0f),
                            juce::jmax (0.0f, panel.getHeight() - 1.0f), 10.0f, 1.0f);

    if (showTooltipsFlag)
    {
        // Example: a window 400 high gives a 30-pixel bar starting at 370. The text then sits in
        // the box from y 372, 26 pixels high, inset 10 pixels on each side.
        const int barH = tooltipBarHeight (getHeight());
        const int barTop = getHeight() - barH;
        g.setColour (palette::outline.withAlpha (0.4f));
        g.drawHorizontalLine (barTop, 8.0f, (float) getWidth() - 8.0f);

        if (tooltipBarText.isNotEmpty())
        {
            g.setColour (palette::greyText);
            g.setFont (makeFont (11.0f));
            // The text fits on at most two lines, and the minimum scale of 1.0 means it is never
            // squeezed sideways.
            g.drawFittedText (tooltipBarText, juce::Rectangle<int> (10, barTop + 2, juce::jmax (0, getWidth() - 20), juce::jmax (0, barH - 4)),
                              juce::Justification::centredLeft, 2, 1.0f);
        }
    }
}

namespace
{
// Moves between the components that want the keyboard focus, but never picks one by itself: a
// click on something that does not want the focus gives it to the window itself.
struct NoDefaultFocusTraverser : juce::KeyboardFocusTraverser
{
    // Returning null means no child is picked for the focus by default, so the window itself keeps
    // it.
    juce::Component* getDefaultComponent (juce::Component*) override { return nullptr; }
};
} // namespace

std::unique_ptr<juce::ComponentTraverser> TolvaneVintreyClipperEditor::createKeyboardFocusTraverser()
{
    return std::make_unique<NoDefaultFocusTraverser>();
}

// addMouseListener(this, true) routes the children's presses here too; presses on the editor
// itself are filtered out below.
void TolvaneVintreyClipperEditor::mouseDown (const juce::MouseEvent& e)
{
    // Only presses on a child count; the editor sees them through its own mouse listener. Any
    // button: a right press may open a menu whose action must not meet uncommitted text.
    auto* origin = e.originalComponent;
    if (origin == nullptr || origin == this || ! isParentOf (origin))
        return;

    // A band-strip field being typed into commits and lets go when a press lands anywhere else.
    for (auto* c = origin; c != nullptr && c != this; c = c->getParentComponent())
        if (dynamic_cast<EqStripField*> (c) != nullptr)
            return;
    // The field lets go first. The window then takes the focus only when nothing inside it already
    // has it, so a knob's open text box keeps the keyboard.
    releaseStripEditorFocus (this);
    if (isShowing() && ! hasKeyboardFocus (true))
        grabKeyboardFocus();
}

//==============================================================================
void TolvaneVintreyClipperEditor::parameterChanged (const juce::String& parameterID, float)
{
    // The framework may call this on any thread, including the audio thread when the host
    // automates a parameter.
    const bool scopes = parameterID == paramId::showScopes;
    const bool tooltips = parameterID == paramId::showTooltips;
    if (! scopes && ! tooltips)
        return;

    // On the message thread the change is applied at once.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        if (scopes)
            applyShowScopes();
        else
            applyShowTooltips();
        return;
    }

    // Another thread (a host restoring state, the audio thread): no component work here.
    (scopes ? viewChangePoster.scopesChanged : viewChangePoster.tooltipsChanged).store (true);
    viewChangePoster.triggerAsyncUpdate();
}

void TolvaneVintreyClipperEditor::ViewChangePoster::handleAsyncUpdate()
{
    // Typed text is dropped before the views change, so a restore never meets a text box still
    // being edited.
    if (stateRestored.exchange (false))
        editor.dropTypedText();
    if (scopesChanged.exchange (false))
        editor.applyShowScopes();
    if (tooltipsChanged.exchange (false))
        editor.applyShowTooltips();
}

// May run on any thread, as the host calls it.
void TolvaneVintreyClipperEditor::stateRestoreStarting()
{
    // Inside the host's state call: what the user typed must neither be written from here nor
    // later over the restored values.
    restoresBegun.fetch_add (1, std::memory_order_acq_rel);
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        dropTypedText();
        return;
    }
    viewChangePoster.stateRestored.store (true);
    viewChangePoster.triggerAsyncUpdate();
}

void TolvaneVintreyClipperEditor::dropTypedText()
{
    // hideTextBox(true) throws away each knob's edited text instead of committing it over the
    // restored value.
    dropStripEditorText (this);
    for (auto* knob : { inputKnob.get(), outputKnob.get(), thresholdKnob.get(), deltaKnob.get() })
        if (knob != nullptr)
            knob->hideTextBox (true);
}

void TolvaneVintreyClipperEditor::applyShowScopes()
{
    // Without the parameter, the flag keeps its last value.
    if (processor.showScopesParam != nullptr)
        showScopesFlag = isOn (processor.showScopesParam);

    spectrumPanel->setVisible (showScopesFlag);
    scopePanel->setVisible (showScopesFlag);
    setSize (showScopesFlag ? wideWidth : narrowWidth, showTooltipsFlag ? tooltipHeight : plainHeight);
    if (analyzerWorker != nullptr)
        analyzerWorker->analysisEnabled.store (isShowing() && showScopesFlag, std::memory_order_relaxed);
}

void TolvaneVintreyClipperEditor::applyShowTooltips()
{
    showTooltipsFlag = isOn (processor.showTooltipsParam);
    if (! showTooltipsFlag)
        tooltipBarText.clear();
    setSize (showScopesFlag ? wideWidth : narrowWidth, showTooltipsFlag ? tooltipHeight : plainHeight);
    repaint();
}

//==============================================================================
ScopeDisplayMode TolvaneVintreyClipperEditor::currentScopeMode() const
{
    if (processor.scopeDisplayModeParam == nullptr)
        return ScopeDisplayMode::off;
    // The index is clamped to 0 to 3, so an out-of-range index never becomes an undefined enum
    // value.
    return (ScopeDisplayMode) juce::jlimit (0, 3, processor.scopeDisplayModeParam->getIndex());
}

void TolvaneVintreyClipperEditor::timerCallback()
{
    // In order: input left and right, then output left and right, as the two meter updates below
    // read them.
    float levels[4];
    processor.getMeterLevels (levels[0], levels[1], levels[2], levels[3]);
    for (int i = 0; i < 4; ++i)
        displayedMeterLevels[i] = meterBallistics (displayedMeterLevels[i], levels[i]);

    auto updateMeter = [] (StereoIoMeterStrip* meter, float left, float right)
    {
        // A meter is repainted only when one of its levels changed, which keeps idle ticks cheap.
        if (meter != nullptr && (meter->leftLevel != left || meter->rightLevel != right))
        {
            meter->leftLevel = left;
            meter->rightLevel = right;
            meter->repaint();
        }
    };
    updateMeter (inputMeter.get(), displayedMeterLevels[0], displayedMeterLevels[1]);
    updateMeter (outputMeter.get(), displayedMeterLevels[2], displayedMeterLevels[3]);

    processor.captureEnabled.store (true, std::memory_order_relaxed);

    if (thresholdKnob != nullptr && lookAndFeel != nullptr)
    {
        float ring[3];
        bool moved = false;
        for (int i = 0; i < 3; ++i)
        {
            ring[i] = processor.levelChangeRing[i].load (std::memory_order_relaxed);
            // Example: with 0.50 stored, a new 0.515 moves less than 0.02 and causes no repaint,
            // while 0.53 does and is stored. Values are stored only when moved, so a slow drift
            // builds up until it passes 0.02.
            moved = moved || std::abs (ring[i] - lastRingValues[i]) > 0.02f;
        }
        if (moved)
        {
            std::copy (ring, ring + 3, lastRingValues);
            lookAndFeel->ringMax = ring[0];
            lookAndFeel->ringMin = ring[1];
            lookAndFeel->ringAverage = ring[2];
            thresholdKnob->repaint();
        }
    }

    if (showTooltipsFlag)
    {
        const auto text = findTooltipText (juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse(), *this);
        if (text != tooltipBarText)
        {
            tooltipBarText = text;
            // Repaints the bottom 30 pixels, which matches the tooltip bar in any window at least
            // 30 pixels high.
            repaint (0, getHeight() - 30, getWidth(), 30);
        }
    }

    const auto analysisFlags = computeAnalysisFlags (isShowing(), showScopesFlag, currentScopeMode());
    if (analyzerWorker != nullptr)
    {
        analyzerWorker->analysisEnabled.store (analysisFlags.analysis, std::memory_order_relaxed);
        // The worker is woken only while its results are needed.
        if (analysisFlags.analysis)
            analyzerWorker->notify();
    }

    if (analysisFlags.scopesShown)
    {
        for (auto* panel : { static_cast<juce::Component*> (spectrumPanel.get()), static_cast<juce::Component*> (scopePanel.get()) })
            if (panel != nullptr && panel->isVisible())
                panel->repaint();
    }

    // The current EQ graph shows its live backdrop (the Saturation tab is not repainted).
    if (analysisFlags.backdropShown && tabStrip != nullptr)
        if (auto* graph = dynamic_cast<EqGraphPanel*> (tabStrip->getCurrentContentComponent()))
            graph->repaint();
}

//==============================================================================
void TolvaneVintreyClipperEditor::foldModeAttachmentCallback()
{
    // The index goes straight into choices, which holds one name for each index of the choice
    // parameter.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (paramId::foldMode)))
    {
        const int index = choice->getIndex();
        foldModeButton.setButtonText (choice->choices[index]);
        // The toggle is on for every fold mode except linear.
        foldModeButton.setToggleState ((FoldMode) index != FoldMode::linear, juce::dontSendNotification);
    }
}

void TolvaneVintreyClipperEditor::scopeModeAttachmentCallback()
{
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.apvts.getParameter (paramId::scopeDisplayMode)))
    {
        const int index = choice->getIndex();
        const auto mode = (ScopeDisplayMode) index;
        // Only the two OSC variants are remembered, so turning the scope off and on again can
        // bring the same variant back.
        if (mode == ScopeDisplayMode::osc || mode == ScopeDisplayMode::oscA)
            lastOscMode = mode;
        scopeModeButton.setButtonText (choice->choices[index]);
        scopeModeButton.setToggleState (mode != ScopeDisplayMode::off, juce::dontSendNotification);
    }

    // The EQ graph's backdrop follows the mode.
    if (tabStrip != nullptr)
        if (auto* content = tabStrip->getCurrentContentComponent())
            content->repaint();
}

//==============================================================================
juce::PopupMenu TolvaneVintreyClipperEditor::buildBrandMenu() const
{
    // Ids 1 to 4 are actions. Ids 900 and 901 are disabled lines that only show the version and
    // the build stamp. 0 never appears; it is the result of a menu closed without a choice.
    juce::PopupMenu menu;
    menu.addItem (1, "Visit " + getMakerWebDomain(), true, false);
    menu.addSeparator();
    menu.addItem (2, "Tooltips", true, isOn (processor.showTooltipsParam));
    menu.addItem (3, "Large scopes", true, isOn (processor.showScopesParam));
    menu.addItem (4, "Send crash reports", true, isCrashReportingEnabled());
    menu.addSeparator();
    menu.addItem (900, "Version " + juce::String (product::version), false, false);
    menu.addItem (901, juce::String ("Built ") + TV_BUILD_STAMP, false, false);
    return menu;
}

void TolvaneVintreyClipperEditor::showBrandMenu()
{
    juce::Component::SafePointer<TolvaneVintreyClipperEditor> safe (this);
    auto options = juce::PopupMenu::Options()
                       .withParentComponent (this)
                       .withPreferredPopupDirection (juce::PopupMenu::Options::PopupDirection::downwards);
    if (brandMark != nullptr)
        options = options.withTargetComponent (brandMark.get());

    showMenuWithLook (buildBrandMenu(), options, *this, [safe] (int result) { brandMenuResultCallback (safe, result); });
}

void TolvaneVintreyClipperEditor::brandMenuResultCallback (juce::Component::SafePointer<TolvaneVintreyClipperEditor> editor, int result)
{
    auto* ed = editor.getComponent();
    // Nothing happens if the editor is gone or the menu was dismissed.
    if (ed == nullptr || result == 0)
        return;

    switch (result)
    {
        case 1:
            openProductPage();
            break;

        case 2:
        case 3:
            // The begin, set and end calls let the host record the flip as one user edit. The new
            // value then reaches parameterChanged, which resizes the window.
            if (auto* param = ed->processor.apvts.getParameter (result == 2 ? paramId::showTooltips : paramId::showScopes))
            {
                // The value is flipped: on becomes 0 and off becomes 1.
                const bool on = param->getValue() >= 0.5f;
                param->beginChangeGesture();
                param->setValueNotifyingHost (on ? 0.0f : 1.0f);
                param->endChangeGesture();
            }
            break;

        case 4:
            setCrashReportingEnabled (! isCrashReportingEnabled());
            break;

        default:
            break;
    }
}

// Runs after the asynchronous check. storeUpdateResult caches the answer for the next editor,
// which reads it at construction, and resized lays out the header again because its layout depends
// on whether the pill is visible.
void TolvaneVintreyClipperEditor::updateCheckResultCallback (juce::Component::SafePointer<TolvaneVintreyClipperEditor> editor, bool newer)
{
    auto* ed = editor.getComponent();
    if (ed == nullptr)
        return;

    ed->updatePill.setVisible (newer);
    storeUpdateResult (newer);
    ed->resized();
}
