#pragma once

// The state chunk: the parameter tree as XML inside the framework's binary wrapper ("VC2!", a
// 32-bit little-endian length, the text, one zero byte), and its restore. A restore screens the
// envelope before anything is parsed (size, magic, length, element nesting) and every stored
// value after (one that is not a finite number takes its parameter's default); a chunk that fails
// the screen or the parse (an element naming one attribute twice among it) changes nothing.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

class StateChunk
{
public:
    explicit StateChunk (juce::AudioProcessorValueTreeState& parameterTree) : parameters (parameterTree) {}

    void save (juce::MemoryBlock& destination) const;
    // True when the chunk replaced the parameter tree. beforeReplace, when given, runs once the
    // chunk has passed every check, just before the parameters take its values.
    bool restore (const void* data, int sizeInBytes, const std::function<void()>& beforeReplace = {});

    // The envelope screen: at most 1 MiB, the magic, a length inside the data, and an element
    // nesting the stored format can have (the root and its parameters, one level more at most,
    // each element with at most 64 attributes), in plain XML only.
    static bool isAcceptableEnvelope (const void* data, int sizeInBytes);
    // The value screen: a number that stays finite as a float, or text that reads as one with '.'
    // as the decimal point, whatever the locale.
    static bool isUsableValue (const juce::var& value);

private:
    juce::AudioProcessorValueTreeState& parameters;
};
