#pragma once

// A whole file's bytes as a string; empty when it cannot be read.

#include <fstream>
#include <sstream>
#include <string>

namespace tvtest
{
inline std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
} // namespace tvtest
