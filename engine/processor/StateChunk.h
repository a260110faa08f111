#pragma once

// The state chunk: the parameter tree as XML inside the framework's binary wrapper ("VC2!", a
// 32-bit little-endian length, the text, one zero byte), and its restore. A restore screens the
// envelope (size, magic, length, element nesting, UTF-8) and, in the same pass over the text, takes
// from it only what a state of ours holds: the "PARAM" elements below the root that name one of
// our parameters, with their "id" and "value" (the last element for each parameter counts). It
// builds the parameter tree from those alone, so nothing else in a chunk reaches the framework or
// a later save. Every stored value is screened too (one that is not a finite number, or that the
// framework would read as another number, takes its parameter's default). A chunk that fails the
// screen (an element naming one attribute twice among it) changes nothing.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <string>
#include <vector>

class StateChunk
{
public:
    explicit StateChunk (juce::AudioProcessorValueTreeState& parameterTree) : parameters (parameterTree) {}

    // amend, when given, may change the copy of the parameter tree before it is written.
    void save (juce::MemoryBlock& destination, const std::function<void (juce::ValueTree&)>& amend = {}) const;
    // True when the chunk replaced the parameter tree. beforeReplace, when given, runs once the
    // chunk has passed every check, just before the parameters take its values.
    bool restore (const void* data, int sizeInBytes, const std::function<void()>& beforeReplace = {});

    // The envelope screen: at most 1 MiB, the magic, a length inside the data, and an element
    // nesting the stored format can have (the root and its parameters, one level more at most,
    // each element with at most 64 attributes), in plain XML only.
    static bool isAcceptableEnvelope (const void* data, int sizeInBytes);
    // The value screen: a number that stays finite as a float, or text of at most 1 KiB that reads
    // as one with '.' as the decimal point, whatever the locale, and that the framework's own reader
    // reads as the same float (an exponent of at most 9 digits).
    static bool isUsableValue (const juce::var& value);

private:
    juce::AudioProcessorValueTreeState& parameters;
    // Our parameter IDs, and an open-addressing hash table of their indices (-1 for a free slot),
    // filled on the first restore: a chunk may name parameters tens of thousands of times.
    std::vector<std::string> parameterIds;
    std::vector<int> parameterSlots;
};
