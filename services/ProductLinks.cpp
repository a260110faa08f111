/*
 * Turns the web locations fixed at build time into what the plug-in uses: the download and crash
 * bases with their trailing slashes trimmed, the product page's host name, and the page opened in
 * a browser. openProductPage checks the address with isPlainHttpsUrl before building a URL. It
 * then hands the URL to serviceHooks().launchBrowser when a test set it, else to the framework's
 * own launcher.
 */
#include "services/ProductLinks.h"

#include "services/ServiceHooks.h"

// The web locations come from the build settings (services/sources.cmake checks their shape).
#if ! defined (TV_CRASH_SERVICE_BASE) || ! defined (TV_DOWNLOAD_SITE_BASE) || ! defined (TV_PRODUCT_PAGE_URL)
 #error "The web locations TV_CRASH_SERVICE_BASE, TV_DOWNLOAD_SITE_BASE and TV_PRODUCT_PAGE_URL must be defined by the build"
#endif

namespace
{
constexpr const char* crashServiceBaseText = TV_CRASH_SERVICE_BASE;
constexpr const char* downloadSiteBaseText = TV_DOWNLOAD_SITE_BASE;
constexpr const char* productPageText = TV_PRODUCT_PAGE_URL;

juce::String withoutTrailingSlash (juce::String s)
{
    while (s.endsWithChar ('/'))
        s = s.dropLastCharacters (1);
    return s;
}
} // namespace

const char* getProductPageUrl()
{
    return productPageText;
}

juce::String getMakerWebDomain()
{
    return juce::URL (productPageText).getDomain();
}

bool openProductPage()
{
    const juce::String address (productPageText);

    // The browser is started through a shell command line, so only a plain https address is
    // ever handed over.
    if (! productlinks::isPlainHttpsUrl (address))
        return false;

    const juce::URL page (address);

    // A set hook counts as a launch: true is returned without knowing whether anything opened.
    if (auto& launch = serviceHooks().launchBrowser)
    {
        launch (page);
        return true;
    }

    return page.launchInDefaultBrowser();
}

namespace productlinks
{
juce::String crashServiceBase()
{
    return withoutTrailingSlash (crashServiceBaseText);
}

juce::String downloadSiteBase()
{
    return withoutTrailingSlash (downloadSiteBaseText);
}

bool isPlainHttpsUrl (const juce::String& url)
{
    const char* p = url.toRawUTF8();

    if (std::strncmp (p, "https://", 8) != 0 || p[8] == '\0' || p[8] == '/')
        return false;

    for (; *p != '\0'; ++p)
    {
        // The cast makes each byte of a non-ASCII character a value above 127, outside every range
        // and absent from the list, so it fails.
        const auto c = static_cast<unsigned char> (*p);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                           || std::strchr ("-._/:@%+,=", c) != nullptr;
        if (! plain)
            return false;
    }

    return true;
}
} // namespace productlinks
