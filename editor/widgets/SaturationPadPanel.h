#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <vector>

// The four corners of the saturation pad, in corner order. x from the left edge (0) to the right
// (1), y from the bottom (0) to the top (1); a corner's names sit left of the pad when x < 0.5 and
// above it when y > 0.5.
struct SaturationCornerSpec
{
    const char* label;
    const char* muteId;   // nullptr: none
    const char* flipId;
    const char* modeId;
    float x, y;
};
extern const SaturationCornerSpec saturationCorners[4];

// The Saturation tab: a square pad on which one node blends the four saturation flavours, a
// clickable name at each corner that steps the corner's state, and each corner's share printed by
// its name. The panel keeps a copy of the parameters it shows, written by their listeners on any
// thread and read when it paints.
class SaturationPadPanel : public juce::Component,
                           public juce::SettableTooltipClient,
                           private juce::AudioProcessorParameter::Listener,
                           private juce::AsyncUpdater
{
public:
    explicit SaturationPadPanel (juce::AudioProcessorValueTreeState& apvts);
    ~SaturationPadPanel() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    juce::String getTooltip() override;

    // The pad square for a panel's local bounds; empty when the panel is too small.
    static juce::Rectangle<int> padBoundsFor (juce::Rectangle<int> localBounds);
    juce::Rectangle<int> getPadBounds() const { return padBoundsFor (getLocalBounds()); }
    static juce::Rectangle<int> nameBoxFor (juce::Rectangle<int> pad, int corner);
    static juce::Rectangle<int> shareBoxFor (juce::Rectangle<int> pad, int corner);
    juce::Point<float> getNodePoint() const;

    int findCornerLabelAt (juce::Point<float> point) const;
    // Shares in corner order (Linear, JFET, OpAmp, Transformer); all 0 when bypassed.
    std::array<float, 4> computeCornerShares() const;
    // The number printed for a share: percent, rounded half away from zero.
    static int shareNumber (float share);

    void cycleCornerState (int corner, int step);
    void setPadFromPoint (juce::Point<float> point);
    void beginPadGestures();
    void endPadGestures();
    void getOpampMode();

    // The fonts of the corner names.
    static juce::Font nameFont();
    static juce::Font mutedFont();
    static juce::Font flippedFont();

    juce::AudioProcessorValueTreeState& apvts;
    std::atomic<float> nodeX { 0.0f }, nodeY { 1.0f };
    std::array<std::atomic<bool>, 4> cornerMuted {}, cornerFlipped {};
    std::atomic<bool> padBypassed { false };
    bool gesturesOpen = false;
    bool dragging = false;
    juce::Point<float> hoverPosition { -1.0f, -1.0f };

private:
    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}
    void handleAsyncUpdate() override { repaint(); }

    bool isInsidePad (juce::Point<float> p, juce::Rectangle<int> pad) const;
    bool isNearNode (juce::Point<float> p) const;

    enum class Role { x, y, bypass, opampMode, mute0, mute1, mute3, flip1, flip3 };
    struct Listened
    {
        juce::RangedAudioParameter* param;
        int index;   // the processor's parameter index
        Role role;
    };
    std::vector<Listened> listened;
    juce::AudioParameterChoice* const opampModeParam;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SaturationPadPanel)
};
