#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

// Points HOME at a fresh folder for the life of the test program, so that nothing the plug-in's
// services write can reach the real home; the folder is removed again at the end.
class TemporaryHome
{
public:
    explicit TemporaryHome (const char* name)
    {
        std::string pattern = "/tmp/" + std::string (name) + "-XXXXXX";
        if (mkdtemp (pattern.data()) != nullptr)
        {
            path = pattern;
            setenv ("HOME", path.c_str(), 1);
            unsetenv ("XDG_CONFIG_HOME");
        }
    }

    ~TemporaryHome()
    {
        if (! path.empty())
        {
            std::error_code ignored;
            std::filesystem::remove_all (path, ignored);
        }
    }

    bool isValid() const { return ! path.empty(); }

private:
    std::string path;
};
