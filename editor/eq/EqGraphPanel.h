#pragma once

#include "editor/eq/EqBandEdits.h"
#include "editor/eq/EqBandStrip.h"
#include "editor/eq/EqGraphGeometry.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

class TolvaneVintreyClipperProcessor;
class AnalyzerWorker;
struct EqBackdropState;

// The interactive graph of one eight-band EQ strip: a dB scale, the strip's response and one curve
// and node per band in use over a logarithmic frequency axis, and under it the band strip with the
// editors of the selected band. All band values live in the parameter tree; the panel follows the
// parameters it shows through per-parameter listeners.
//
// Behind the curves the panel can draw a spectrum or waveform (the backdrop); a null backdrop
// means "Off", and presses, drags and the wheel on empty plot then do nothing.
class EqGraphPanel : public juce::Component,
                     public juce::SettableTooltipClient,
                     public EqBandStripHost,
                     private juce::AudioProcessorParameter::Listener,
                     private juce::AsyncUpdater,
                     private juce::Timer
{
public:
    EqGraphPanel (juce::AudioProcessorValueTreeState& apvts, TolvaneVintreyClipperProcessor& processor,
                  EqStrip strip, EqBackdropState* backdrop, AnalyzerWorker* analyzer);
    ~EqGraphPanel() override;

    //==============================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;

    //==============================================================================
    // Band values as stored; a missing parameter gives the default.
    float getBandFrequency (int band) const override;   // 440
    float getBandGain (int band) const override;        // 0
    float getBandQ (int band) const override;           // 1
    bool isBandInUse (int band) const;         // false
    EqBandType getBandType (int band) const override;   // Bell
    bool isStripBypassed() const;
    // The eight bands as the response calculation sees them, over a pre-filled array.
    void snapshotBands (EqBandSettings (&settings)[eqBandsPerStrip]) const;

    double getRate() const override;   // the processing rate; 48000 when not positive
    bool isRateKnown() const override;
    EqPlotGeometry plotGeometry() const { return { plotArea, dbRange }; }
    float xToFrequency (float x) const;
    bool isInDbScale (juce::Point<float> p) const { return plotGeometry().isInDbScale (p); }

    // The band whose node is nearest to point within sqrt (limit) px (the lower band on ties), or -1.
    int findNodeAt (juce::Point<float> point, float limit) const;
    int findFreeBandSlot() const;

    // The right-click menu at a point: the node menu on a node, the add menu on empty plot of a live
    // strip with a free band, else an empty menu (none opens).
    juce::PopupMenu buildPlotMenu (int node) const;
    float menuClickFrequency (float x, int node) const;
    void applyNodeMenuAction (int result, int band, float frequency);
    static void nodeMenuResultCallback (juce::Component::SafePointer<EqGraphPanel> panel, int result, int band, float frequency);

    //==============================================================================
    // The band strip's host: the panel itself, its selected band and the band parameters looked up
    // at construction.
    juce::Component& getStripParent() override { return *this; }
    int getSelectedBand() const override { return selectedBand; }
    void selectBand() override;
    juce::RangedAudioParameter* getBandParameter (int band, EqBandField field) const override;

    //==============================================================================
    juce::AudioProcessorValueTreeState& apvts;
    TolvaneVintreyClipperProcessor& processor;
    const EqStrip strip;
    EqBackdropState* const backdrop;
    AnalyzerWorker* const analyzer;

    juce::Rectangle<float> plotArea;
    juce::Rectangle<int> stripArea;
    float dbRange = 12.0f;

    EqBandStrip bandStrip { *this, apvts, strip };

    int cachedSlopeIndex[eqBandsPerStrip] {};
    std::atomic<int> slopeGestureCount { 0 };
    int selectedBand = 0;
    int dragBand = -1;

    juce::Point<float> dragStartPosition;
    float dragStartQ = 1.0f;
    float dragStartGain = 0.0f;
    juce::Point<float> hoverPosition { -1.0f, -1.0f };

    bool dbScaleDragging = false;
    float dbDragStartY = 0.0f;
    float dbRangeAtDragStart = 12.0f;

    int pendingClickAction = -1;
    bool secondClickPressed = false;
    int pendingClickRetries = 0;

    // The gestures a node press opened, ended exactly at the release (or before the next press, or
    // when the panel goes away), whatever happened to the band meanwhile.
    struct NodeDragGestures
    {
        juce::RangedAudioParameter* freq = nullptr;
        juce::RangedAudioParameter* gain = nullptr;
        juce::RangedAudioParameter* q = nullptr;
    };
    NodeDragGestures openDragGestures;
    void endNodeDragGestures();

private:
    friend struct EqBackdropTestAccess;   // the pending click's timer

    // Parameter listener: the 56 band parameters, the strip bypass and "oversampling".
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int parameterIndex, bool gestureIsStarting) override;
    void handleAsyncUpdate() override;
    void timerCallback() override;

    // A band's slope changed: re-match its Q when the change came inside a gesture.
    void handleSlopeChange (int band, bool insideGesture);
    void dragNode (int band, juce::Point<float> position, juce::ModifierKeys mods);
    void showNodeMenu (const juce::MouseEvent&);
    void cancelPendingClick();
    bool isInsidePlot (juce::Point<float> p) const;
    void drawNode (juce::Graphics&, EqBandType type, float x, float y, bool selected, juce::Colour fill, juce::Colour outline,
                   float thickness, float alphaFactor);
    void drawCurves (juce::Graphics&, const EqPlotGeometry&, const FrequencyGridRef&, const EqBandSettings (&bands)[eqBandsPerStrip],
                     bool stripBypassed, double rate);
    void renderCurves (juce::Graphics&, const EqPlotGeometry&, const EqBandSettings (&bands)[eqBandsPerStrip], bool stripBypassed,
                       const FrequencyGrid&);

    // Backdrop: what is drawn behind the curves and what presses on empty plot do with it.
    ScopeDisplayMode getScopeDisplayMode() const;
    void drawBackdrop (juce::Graphics&);
    void drawBackdropLabels (juce::Graphics&);
    bool pressBackdrop (const juce::MouseEvent&);   // true: it acted (the panel repaints)
    void dragBackdrop (const juce::MouseEvent&);
    enum class BackdropRelease { none, frozen, held };
    BackdropRelease releaseBackdrop (const juce::MouseEvent&);
    void wheelBackdrop (const juce::MouseEvent&, const juce::MouseWheelDetails&);
    void runPendingClickAction();

    // The band parameters by band and field, looked up once; null when missing.
    juce::RangedAudioParameter* bandParams[eqBandsPerStrip][numEqBandFields] {};
    juce::RangedAudioParameter* stripBypassParam = nullptr;
    template <typename ParameterType>
    ParameterType* bandParameterAs (int band, EqBandField field) const;

    struct ListenedParameter
    {
        juce::AudioProcessorParameter* param;
        int index;   // the processor's parameter index
        int band;    // -1 for the strip bypass and "oversampling"
        int field;   // an EqBandField, or -1
    };
    std::vector<ListenedParameter> listened;
    const ListenedParameter* findListened (int parameterIndex) const;

    // Reactions that arrive off the message thread, handled on it.
    std::array<std::atomic<bool>, eqBandsPerStrip> slopeChanged {};
    std::array<std::atomic<bool>, eqBandsPerStrip> slopeChangedInGesture {};

    // Response curves in dB per pixel column, kept until a band, the rate or the width changes.
    struct CurveCache
    {
        double rate = 0.0;
        int columns = 0;
        float usable = 0.0f;
        const FrequencyGrid* grid = nullptr;
        FrequencyGridRef gridHeld;
        std::vector<float> frequencies;
        std::vector<float> mainDb;
        bool mainValid = false;
        EqBandSettings mainBands[eqBandsPerStrip];
        bool mainBypassed = false;
        std::vector<float> bandDb[eqBandsPerStrip];
        bool bandValid[eqBandsPerStrip] {};
        EqBandSettings bandKey[eqBandsPerStrip];

        // The drawn curves, over the plot at the pixel density they were drawn for.
        juce::Image layer;
        juce::Rectangle<int> layerArea;
        float layerScale = 0.0f;
        float layerRange = 0.0f;
        juce::RectangleList<int> layerCover;   // where the layer is not clear
    };
    CurveCache curves;
    juce::Path curvePath, fillPath;

    // What is drawn under the backdrop and the curves, over the whole panel, at the pixel density
    // it was drawn for.
    struct BackgroundCache
    {
        juce::Image image;
        juce::Rectangle<int> size;
        juce::Rectangle<float> plot;
        float range = 0.0f;
        double rate = 0.0;
        float scale = 0.0f;
    };
    BackgroundCache background;
    void paintBackground (juce::Graphics&, const EqPlotGeometry&, const FrequencyGrid&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqGraphPanel)
};
