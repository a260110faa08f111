#pragma once

#include <juce_core/juce_core.h>

// The maker's web locations. They are fixed when the plug-in is built (build settings
// TV_CRASH_SERVICE_BASE, TV_DOWNLOAD_SITE_BASE, TV_PRODUCT_PAGE_URL) and never read from anywhere
// at run time.

// The product page, a fixed https address; never fails, any thread.
const char* getProductPageUrl();

// The host name of the product page ("download.pardel-audio.example" with the default settings),
// for the "Visit ..." menu line and the pill's tooltip.
juce::String getMakerWebDomain();

// Opens the product page in the default browser (through serviceHooks().launchBrowser when a test
// set it). Only the built-in https address is ever opened; returns false when nothing was launched.
bool openProductPage();

namespace productlinks
{
// Base of the crash-report service, without a trailing slash ("https://host").
juce::String crashServiceBase();
// Base of the download site where "/installer-version.json" lives, without a trailing slash.
juce::String downloadSiteBase();
// True for an https address made only of characters that mean nothing to a shell, quoted or not
// (ASCII letters, digits and - . _ / : @ % + , =), so it can be handed to the browser launcher,
// which starts the browser through a /bin/sh command line.
bool isPlainHttpsUrl (const juce::String& url);
} // namespace productlinks
