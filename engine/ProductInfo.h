#pragma once

// Product constants shared by the engine, the services and the editor.
namespace product
{
inline constexpr const char* identifier = "TolvaneVintrey";
inline constexpr const char* version = "1.0.58";
inline constexpr const char* displayName = "Tolvane's Vintrey";
inline constexpr const char* packageName = "Tolvane Vintrey";
inline constexpr const char* makerFolder = "PardelAudio";
} // namespace product
