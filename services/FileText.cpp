/*
 * Reads bytes from outside the process and turns them into framework text, refusing anything
 * doubtful. textFromOutsideBytes is the one gate into juce::String. readOutsideFile only fetches
 * raw bytes for a caller to pass through it. absoluteFolderFromEnvironment sends an environment
 * value through the same gate before it builds a juce::File.
 */
#include "services/FileText.h"

#include "services/platform/SignalSafeIo.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool textFromOutsideBytes (std::string_view bytes, juce::String& text)
{
    // The mark is removed before the checks run. Bytes holding only the mark give empty text and
    // true.
    if (bytes.size() >= 3 && std::memcmp (bytes.data(), "\xef\xbb\xbf", 3) == 0)
        bytes.remove_prefix (3);

    if (bytes.find ('\0') != std::string_view::npos || ! isWellFormedUtf8 (bytes))
        return false;

    text = bytes.empty() ? juce::String() : juce::String::fromUTF8 (bytes.data(), static_cast<int> (bytes.size()));
    return true;
}

OutsideFileRead readOutsideFile (const juce::File& file, size_t maxBytes, std::string& bytes, bool singleLinkOnly)
{
    bytes.clear();
    const auto path = file.getFullPathName();
    if (path.isEmpty())
        return OutsideFileRead::missing;

    // O_NONBLOCK keeps a FIFO without a writer from holding the open. O_NOFOLLOW makes a final
    // symbolic link fail with an errno other than ENOENT, so a link comes back as refused.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? OutsideFileRead::missing : OutsideFileRead::refused;

    struct stat st {};
    auto result = OutsideFileRead::loaded;

    // These checks run on the open descriptor, so a name replaced after the open cannot change
    // what is checked or read.
    if (::fstat (fd, &st) != 0 || ! S_ISREG (st.st_mode) || (singleLinkOnly && st.st_nlink != 1)
        || st.st_size < 0 || static_cast<unsigned long long> (st.st_size) > maxBytes)
    {
        result = OutsideFileRead::refused;
    }
    else
    {
        bytes.reserve (static_cast<size_t> (st.st_size));
        char buffer[16384];
        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));
            // An interrupted read is retried, not counted as an I/O error.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                result = OutsideFileRead::refused;
                break;
            }
            if (n == 0)
                break;
            // The limit is checked again for each chunk. With maxBytes at 1 MiB, a file that grows
            // past 1 MiB after fstat is refused as a whole.
            if (bytes.size() + static_cast<size_t> (n) > maxBytes)
            {
                result = OutsideFileRead::refused;   // grew while being read
                break;
            }
            bytes.append (buffer, static_cast<size_t> (n));
        }
    }

    ::close (fd);
    // A refused read always leaves bytes empty, so no caller sees part of a file.
    if (result != OutsideFileRead::loaded)
        bytes.clear();
    return result;
}

juce::File absoluteFolderFromEnvironment (const char* name)
{
    const char* value = std::getenv (name);
    // The path test runs on the raw bytes before any framework string is made from them.
    if (value == nullptr || ! crashplatform::isPlainAbsolutePath (value))
        return {};

    juce::String text;
    if (! textFromOutsideBytes (value, text) || text.isEmpty())
        return {};

    // What the framework makes of it must still be the absolute folder asked for.
    const juce::File folder (text);
    if (! folder.getFullPathName().startsWithChar ('/'))
        return {};
    return folder;
}
