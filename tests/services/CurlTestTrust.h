#pragma once

// The framework's HTTP client (libcurl) in the services tests: a way to make it trust the local
// https server's own certificate, and the redirect options the code under test gave it.
#include <string>

namespace svctest
{
// While one exists, every request trusts the certificate authorities in pemFile (the local https
// server's self-signed certificate) in place of the system's; every other option stays as the code
// under test set it. One at a time.
class ScopedTrustedCertificate
{
public:
    explicit ScopedTrustedCertificate (const std::string& pemFile);
    ~ScopedTrustedCertificate();

    ScopedTrustedCertificate (const ScopedTrustedCertificate&) = delete;
    ScopedTrustedCertificate& operator= (const ScopedTrustedCertificate&) = delete;
};

// What the last request set for CURLOPT_FOLLOWLOCATION and CURLOPT_MAXREDIRS (-1: never set).
struct CurlRedirectOptions
{
    long followLocation = -1;
    long maxRedirects = -1;
};
CurlRedirectOptions lastCurlRedirectOptions();
} // namespace svctest
