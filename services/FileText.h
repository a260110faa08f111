#pragma once

#include <juce_core/juce_core.h>

// The text of bytes read from a file, decoded as juce::String::createStringFromData does (UTF-16
// by its byte-order mark, else UTF-8, else Windows-1252). The framework reads one byte past data
// that holds nothing but a UTF-8 byte-order mark, so a zero byte is put after the data first.
inline juce::String textOfFileBytes (juce::MemoryBlock& data)
{
    const auto size = data.getSize();
    data.append ("", 1);
    const auto text = juce::String::createStringFromData (data.getData(), static_cast<int> (size));
    data.setSize (size);
    return text;
}
