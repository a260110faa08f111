#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tvtest
{
// Where temporary folders go: TMPDIR when set (the test main points it into the run's own folder,
// which goes at the end of the run), else /tmp.
inline std::string temporaryDirectory()
{
    const char* tmp = std::getenv ("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? std::string (tmp) : std::string ("/tmp");
}

// A fresh folder, removed with everything in it when the object goes.
class TemporaryFolder
{
public:
    explicit TemporaryFolder (const std::string& prefix = "tv-test", const std::string& parent = temporaryDirectory())
    {
        std::string pattern = parent + "/" + prefix + "-XXXXXX";
        if (::mkdtemp (pattern.data()) != nullptr)
            folder = pattern;
    }

    ~TemporaryFolder()
    {
        if (! folder.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all (folder, ignored);
        }
    }

    TemporaryFolder (const TemporaryFolder&) = delete;
    TemporaryFolder& operator= (const TemporaryFolder&) = delete;

    bool isValid() const { return ! folder.empty(); }
    const std::string& path() const { return folder; }

private:
    std::string folder;
};
} // namespace tvtest
