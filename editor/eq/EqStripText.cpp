/*
 * Turns typed strip text into numbers, and frequencies into note names and cents offsets. Every
 * parser returns NaN or false for text it rejects, so the caller can keep the old value. Note
 * names map through MIDI note numbers with A4 at 440 Hz, using the conversions in the header.
 */
#include "editor/eq/EqStripText.h"

#include "editor/NumberText.h"

#include <cmath>
#include <limits>

namespace
{
float notANumber()
{
    return std::numeric_limits<float>::quiet_NaN();
}
} // namespace

float parseFrequencyText (const juce::String& text)
{
    // s keeps inner blanks so readTypedNumber sees the number as typed; l also drops blanks, so
    // "2.2 kHz" still ends in "khz".
    const auto s = text.removeCharacters (",").trim();
    const auto l = s.removeCharacters (" \t").toLowerCase();

    auto number = s;
    double scale = 1.0;
    if (l.endsWith ("k") || l.endsWith ("khz"))
    {
        // The unit is cut from the blank-free copy: "2.2 kHz" becomes "2.2", and scale 1000 turns
        // it into 2200 Hz.
        number = l.dropLastCharacters (l.endsWith ("k") ? 1 : 3);
        scale = 1000.0;
    }
    if (! startsWithNumber (number))
        return notANumber();

    const auto hz = (float) (readTypedNumber (number) * scale);
    return std::isfinite (hz) ? hz : notANumber();
}

float parseStripNumberText (const juce::String& text)
{
    if (! startsWithNumber (text))
        return notANumber();
    const auto v = (float) readTypedNumber (text);
    return std::isfinite (v) ? v : notANumber();
}

bool parseNoteText (const juce::String& text, float& hz)
{
    const auto l = text.trim().toLowerCase();
    if (l.isEmpty())
        return false;

    // Indexed by letter - 'a': 'a' gives pitch class 9 and 'c' gives 0.
    static constexpr int pitchClasses[] = { 9, 11, 0, 2, 4, 5, 7 };   // a..g
    const auto letter = l[0];
    if (letter < 'a' || letter > 'g')
        return false;

    int note = pitchClasses[letter - 'a'];
    auto rest = l.substring (1).trimStart();
    if (rest.startsWithChar ('#') || rest.startsWithChar ('b'))
    {
        // A flat can take the note below 0: "Cb" gives -1, and the octave sum below carries that
        // into the octave beneath.
        note += rest[0] == '#' ? 1 : -1;
        rest = rest.substring (1);
    }
    rest = rest.trim();

    // The octave: an optional sign and one or two digits, nothing else.
    int pos = 0;
    bool negative = false;
    if (rest.startsWithChar ('+') || rest.startsWithChar ('-'))
    {
        negative = rest[0] == '-';
        pos = 1;
    }
    const int numDigits = rest.length() - pos;
    if (numDigits < 1 || numDigits > 2 || ! rest.substring (pos).containsOnly ("0123456789"))
        return false;

    const juce::int64 octave = (negative ? -1 : 1) * (juce::int64) rest.substring (pos).getIntValue();
    // MIDI numbering puts octave -1 at 0: "A4" is 9 + 12 * 5 = 69 and "C-1" is 0.
    const juce::int64 midi = note + 12 * (octave + 1);
    if (midi < 0 || midi > 127)
        return false;

    const float f = midiToFrequency ((float) midi);
    if (! std::isfinite (f))
        return false;
    hz = f;
    return true;
}

juce::String formatNoteName (float hz)
{
    if (! std::isfinite (hz) || hz < 1.0f)
        return {};

    static const char* const names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    const int m = juce::roundToInt (frequencyToMidi (hz));
    // floor keeps octaves right for negative m; with m = 69, 69 / 12 floors to 5, which gives
    // octave 4 and name index 9, so the result is "A4".
    const int octave = (int) std::floor ((double) m / 12.0) - 1;
    // The double modulo keeps the name index in 0..11 when m is negative.
    return juce::String (names[((m % 12) + 12) % 12]) + juce::String (octave);
}

juce::String formatCentsOffset (float hz)
{
    if (! std::isfinite (hz) || hz < 1.0f)
        return {};

    const float x = frequencyToMidi (hz);
    // Cents measure the distance from the rounded MIDI note: 445 Hz is about MIDI 69.196, which
    // shows as "+20 ct".
    const int cents = juce::roundToInt ((x - (float) juce::roundToInt (x)) * 100.0f);
    return (cents > 0 ? "+" : "") + juce::String (cents) + " ct";
}
