#pragma once

#include "product/ProductVersion.h"

// The product's identity, shared by the processor, the services and the editor. The version comes
// from the VERSION file at the top of the tree, through the build.
namespace product
{
inline constexpr const char* identifier = "TolvaneVintrey";
inline constexpr const char* version = TV_PRODUCT_VERSION;
inline constexpr const char* displayName = "Tolvane's Vintrey";
inline constexpr const char* packageName = "Tolvane Vintrey";
inline constexpr const char* makerFolder = "PardelAudio";
} // namespace product
