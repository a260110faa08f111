#pragma once

// A processor's saved state, and state chunks made by hand: the framework's binary wrapper around
// XML text ("VC2!", a 32-bit little-endian length, the text, a zero byte).

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tvtest
{
// The chunk a host would store for p.
inline juce::MemoryBlock savedState (juce::AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// The wrapper with any length field (a wrong one too), the text's bytes, and the zero byte if asked.
inline juce::MemoryBlock chunkWithLength (uint32_t length, const void* text, size_t size, bool zeroByte)
{
    juce::MemoryBlock block;
    block.append ("VC2!", 4);
    const uint32_t le = juce::ByteOrder::swapIfBigEndian (length);
    block.append (&le, 4);
    block.append (text, size);
    if (zeroByte)
        block.append ("", 1);
    return block;
}

inline juce::MemoryBlock chunkWithLength (uint32_t length, const juce::String& text, bool zeroByte)
{
    return chunkWithLength (length, text.toRawUTF8(), text.getNumBytesAsUTF8(), zeroByte);
}

// A well-formed wrapper around bytes that need not be UTF-8: their length, then the zero byte.
inline juce::MemoryBlock xmlChunkOfBytes (std::string_view bytes)
{
    return chunkWithLength ((uint32_t) bytes.size(), bytes.data(), bytes.size(), true);
}

// A well-formed wrapper around XML text.
inline juce::MemoryBlock xmlChunk (const juce::String& xml)
{
    return chunkWithLength ((uint32_t) xml.getNumBytesAsUTF8(), xml, true);
}

// The text inside a well-formed chunk (without the zero byte); empty when the chunk is too short.
inline juce::String xmlTextOf (const juce::MemoryBlock& chunk)
{
    return chunk.getSize() > 9 ? juce::String::fromUTF8 (static_cast<const char*> (chunk.getData()) + 8, (int) chunk.getSize() - 9)
                               : juce::String();
}
} // namespace tvtest
