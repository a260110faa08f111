#pragma once

// The chain's smoothed controls. Each control follows its parameter through a linear smoother that
// reaches a new target in one prepared host block (a new target restarts a full-length ramp from
// the value reached; one within rounding of the present target is ignored), and each block the
// controls are laid out as per-sample arrays, one value per base (host) sample, which every
// processing sample of that base sample uses.

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

class ChainControls
{
public:
    enum Control
    {
        thresholdAmp,   // threshold, linear
        inputGain,
        outputGain,
        deltaGain,      // delta level, linear
        padX,           // saturation pad position, 0..1
        padY,
        linearOn,       // corner on-values: 1 on, 0 off
        jfetOn,
        opampOn,
        xfmrOn,
        jfetSign,       // +1, or -1 when flipped
        xfmrSign,
        opampRetro,     // 1 in "Retro", else 0
        phat1Amount,    // 1 in "Phat 1" and "Phat 2"
        phat2Amount,    // 1 in "Phat 2"
        numControls
    };

    // What a control's values hold before its first block: 1 for padY, the four on-values and the
    // two signs, 0 for the others.
    static constexpr float restValue (Control c) noexcept
    {
        return c == padY || c == linearOn || c == jfetOn || c == opampOn || c == xfmrOn || c == jfetSign
                       || c == xfmrSign
                   ? 1.0f
                   : 0.0f;
    }

    // Ramps of one block of maxBlock samples at baseRate; the per-sample arrays hold maxBlock rest
    // values.
    void prepare (double baseRate, int maxBlock);
    // A new target; ignored when within rounding of the present one.
    void setTarget (Control c, float value) noexcept;
    // Every control at its target at once, without a ramp.
    void jumpToTargets() noexcept;
    // The next numSamples values of every control into its array (which grows, allocating, only for
    // a block longer than any before).
    void advance (int numSamples);

    const float* values (Control c) const noexcept { return samples[c].data(); }
    int getCapacity() const noexcept { return (int) samples[0].size(); }

private:
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> smoothers[numControls];
    std::vector<float> samples[numControls];
    // How many leading entries of each array are known to hold heldValue (bit for bit), so that a
    // control that stays at one value is not written again block after block.
    int heldCount[numControls] {};
    float heldValue[numControls] {};
};
