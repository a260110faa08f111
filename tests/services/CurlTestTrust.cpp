#include "CurlTestTrust.h"

// The test program's own curl_easy_setopt takes the place of libcurl's (a definition in the program
// comes first in symbol lookup) and passes every call on to it.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace
{
std::mutex trustLock;
std::string trustedFile;   // empty: the system's authorities
std::atomic<long> followLocation { -1 };
std::atomic<long> maxRedirects { -1 };

using SetOption = CURLcode (*) (CURL*, CURLoption, ...);

SetOption libcurlSetOption()
{
    static const auto f = reinterpret_cast<SetOption> (::dlsym (RTLD_NEXT, "curl_easy_setopt"));
    return f;
}
} // namespace

extern "C" CURLcode curl_easy_setopt (CURL* handle, CURLoption option, ...)
{
    const auto forward = libcurlSetOption();
    if (forward == nullptr)
        return CURLE_FAILED_INIT;

    // The argument's type follows from the option's number range (curl/curl.h, CURLOPTTYPE_*).
    // The signature is libcurl's: its last named parameter is an enum, which clang flags for
    // va_start; the enum is int-sized and reaches the function as it was passed.
    va_list args;
#if defined(__clang__)
    _Pragma ("clang diagnostic push")
    _Pragma ("clang diagnostic ignored \"-Wvarargs\"")
#endif
    va_start (args, option);
#if defined(__clang__)
    _Pragma ("clang diagnostic pop")
#endif
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
    {
        const long value = va_arg (args, long);
        if (option == CURLOPT_FOLLOWLOCATION)
            followLocation = value;
        else if (option == CURLOPT_MAXREDIRS)
            maxRedirects = value;
        result = forward (handle, option, value);
    }
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
    {
        result = forward (handle, option, va_arg (args, curl_off_t));
    }
    else
    {
        result = forward (handle, option, va_arg (args, void*));   // data, function and blob pointers
    }
    va_end (args);

    if (option == CURLOPT_URL && result == CURLE_OK)
    {
        const std::lock_guard<std::mutex> lock (trustLock);
        if (! trustedFile.empty())
            result = forward (handle, CURLOPT_CAINFO, trustedFile.c_str());
    }
    return result;
}

namespace svctest
{
ScopedTrustedCertificate::ScopedTrustedCertificate (const std::string& pemFile)
{
    const std::lock_guard<std::mutex> lock (trustLock);
    trustedFile = pemFile;
}

ScopedTrustedCertificate::~ScopedTrustedCertificate()
{
    const std::lock_guard<std::mutex> lock (trustLock);
    trustedFile.clear();
}

CurlRedirectOptions lastCurlRedirectOptions()
{
    return { followLocation.load(), maxRedirects.load() };
}
} // namespace svctest
