#pragma once

// Text formatting and file calls that are safe inside a signal handler: no allocation, no
// stdio, no locale, only fixed buffers and raw system calls.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace crashplatform
{
// Appends text into a caller's fixed buffer. Text that does not fit is cut; the buffer always
// ends with a zero byte. `overflowed()` tells whether anything was cut.
class TextBuf
{
public:
    TextBuf (char* dest, size_t capacity) noexcept;

    TextBuf& str (const char* s) noexcept;
    TextBuf& chr (char c) noexcept;
    TextBuf& dec (long long v, int minWidth = 0) noexcept;     // like "%*lld" (space padded)
    TextBuf& udec (unsigned long long v) noexcept;              // like "%llu"
    TextBuf& hex (unsigned long long v, int minDigits) noexcept; // like "%0*llX"
    TextBuf& padded (unsigned v, int digits) noexcept;          // like "%0*u"

    const char* c_str() const noexcept { return buf; }
    size_t length() const noexcept { return len; }
    bool overflowed() const noexcept { return cut; }

private:
    char* buf;
    size_t cap, len = 0;
    bool cut = false;
};

// Line writer over a 4 KiB buffer flushed to a file descriptor with write(2).
class FileWriter
{
public:
    explicit FileWriter (int fileDescriptor) noexcept : fd (fileDescriptor) {}
    ~FileWriter() { flush(); }

    FileWriter& str (const char* s) noexcept;
    // Text from outside the plug-in (file paths, symbol names): each byte of a sequence that is
    // not well-formed UTF-8 is written as '?', so that the file stays UTF-8 text.
    FileWriter& text (const char* s) noexcept;
    FileWriter& dec (long long v, int minWidth = 0) noexcept;
    FileWriter& udec (unsigned long long v) noexcept;
    FileWriter& hex (unsigned long long v, int minDigits) noexcept;
    void flush() noexcept;
    bool failed() const noexcept { return error; }

private:
    void put (const char* s, size_t n) noexcept;
    int fd;
    char buffer[4096];
    size_t used = 0;
    bool error = false;
};

// Whether path is absolute ("/...") and names its folder directly: no "." or ".." segment. The
// framework takes such segments out, and "/.." taken out leaves a relative path that it then
// resolves against the host's working folder; the crash handler and the framework's files must
// never disagree on where the log folder is, so neither takes such a path.
bool isPlainAbsolutePath (const char* path) noexcept;

size_t textLength (const char* s) noexcept;
void copyText (char* dest, size_t capacity, const char* src) noexcept; // cut to fit, zero-ended
bool endsWith (const char* s, const char* suffix) noexcept;

// Civil date and time of a count of seconds since 1970 (proleptic Gregorian, no time zone).
struct CivilTime { int year, month, day, hour, minute, second; };
CivilTime civilFromEpoch (long long secondsSinceEpoch) noexcept;

// "%Y-%m-%d_%H-%M-%S" of (utc + offsetSeconds) into a 32-byte buffer.
void formatTimestamp (char (&out)[32], long long utcSeconds, long offsetSeconds) noexcept;

// Wall-clock seconds since 1970 (UTC).
long long nowUtcSeconds() noexcept;

// Exclusive create for crash files: fails with EEXIST when the name exists, never follows a
// symbolic link, mode 0600. Returns the descriptor or -1 (errno set).
int openExclusive (const char* path) noexcept;

// Renames without ever replacing an existing file. Returns 0 or -1 (errno set).
int renameNoReplace (const char* from, const char* to) noexcept;

// Writes all n bytes at offset; returns 0 or the errno of the failure (EFAULT for unreadable
// source memory, EIO for a short write that made no progress).
int pwriteAll (int fd, const void* data, size_t n, off_t offset) noexcept;

bool pathExists (const char* path) noexcept; // lstat succeeds, or fails other than ENOENT

// Calls each C library function of the crash path once with harmless arguments, so that the
// dynamic loader binds them now rather than from inside a signal handler. Installation only.
void bindCrashPathCalls() noexcept;
void sleepMilliseconds (int ms) noexcept;
pid_t currentThreadId() noexcept;
} // namespace crashplatform
