#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Geometry of the level-change display inside the threshold knob: a disc of radius w around
// (u, v), a rise filled upward and a fall filled downward from the zero line, and a marker line
// for the running average. Heights are in whole pixels; 0 means "not drawn".
struct RingGeometry
{
    enum class MarkerKind { none, plain, riseMix, fallMix };

    int w = 0, u = 0, v = 0;
    int riseDark = 0, riseLight = 0;  // slice heights above the zero line
    int fallDark = 0, fallLight = 0;  // slice heights below the zero line
    MarkerKind marker = MarkerKind::none;
    int markerY = 0;
};

// cx, cy: the face centre; R: the face radius; the three values in dB.
RingGeometry computeRingGeometry (float cx, float cy, float R, float ringMax, float ringMin, float ringAverage);

// Colour of the average marker for a marker kind.
juce::Colour ringMarkerColour (RingGeometry::MarkerKind kind);

class TolvaneLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TolvaneLookAndFeel();

    static constexpr const char* pillComponentId = "tolvane_update_pill";

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawAsHighlighted, bool shouldDrawAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawLabel (juce::Graphics&, juce::Label&) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPosProportional,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    int getTabButtonOverlap (int tabDepth) override { return 0; }
    void drawTabButton (juce::TabBarButton&, juce::Graphics&, bool isMouseOver, bool isMouseDown) override;

    std::function<bool (int tabIndex)> tabBypassQuery;
    juce::Slider* ringKnob = nullptr;
    float ringMax = 0.0f;
    float ringMin = 0.0f;
    float ringAverage = 0.0f;

    // Arc angles of every knob, clockwise from 12 o'clock.
    static constexpr float arcStart = 3.1447344f;
    static constexpr float arcEnd = 7.288495f;
    static constexpr float arcSpan = 4.1437607f;

private:
    void drawLevelChangeDisplay (juce::Graphics&, float cx, float cy, float R);
};
