#pragma once

// What the band strip's text fields read and show: frequencies ("2200", "2.2k", "2.2 kHz"), note
// names ("A4", "Bb3", "C#-1") and the cents offset of a frequency from its nearest note.

#include <juce_core/juce_core.h>

#include <cmath>

// Hz from typed text: commas are thousands separators; a "k" or "kHz" ending (any case, blanks
// ignored) multiplies by 1000. Not a number when what is left does not start with a number ("",
// ", ,", "k", "hz"), or when it reads as infinite: such text leaves the value as it is. Numbers
// are read whatever the host's locale ('.' is the decimal point).
float parseFrequencyText (const juce::String& text);

// A gain or Q typed into the band strip: the number the text starts with. Not a number when the
// text does not start with one ("", "-", ".") or when it reads as infinite.
float parseStripNumberText (const juce::String& text);

// What the fields show: the frequency and the gain with two decimals, the Q with three.
inline juce::String formatFrequencyText (float hz) { return juce::String (hz, 2); }
inline juce::String formatGainText (float db) { return juce::String (db, 2); }
inline juce::String formatQText (float q) { return juce::String (q, 3); }

// A note name: a letter a..g (any case), at most one "#" or "b", then the octave as an optional
// sign and one or two digits. The accidental may cross the octave ("Cb4" is B3). False for
// anything else, or for a note outside MIDI 0..127.
bool parseNoteText (const juce::String& text, float& hz);

// The nearest note's name with sharps and its octave (A4 for 440 Hz); empty below 1 Hz.
juce::String formatNoteName (float hz);
// The offset from that note in whole cents: "+21 ct", "0 ct", "-20 ct"; empty below 1 Hz.
juce::String formatCentsOffset (float hz);

// MIDI note number (fractional) of a frequency, and back.
inline float frequencyToMidi (float hz) { return 12.0f * std::log2 (hz / 440.0f) + 69.0f; }
inline float midiToFrequency (float midi) { return 440.0f * std::exp2 ((midi - 69.0f) / 12.0f); }
