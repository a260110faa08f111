/*
 * Text formatting, buffered file output, path checks, calendar conversion and thin system-call
 * wrappers, none of which touch the heap. TextBuf formats into a caller's fixed array, keeping it
 * zero-ended and setting cut when anything is dropped. FileWriter gathers bytes in its own buffer
 * and writes them on flush, formatting numbers through a TextBuf on the stack. civilFromEpoch and
 * formatTimestamp turn epoch seconds into a calendar stamp without any time-zone lookup; the
 * caller supplies the offset.
 */
#include "services/platform/SignalSafeIo.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <time.h>
#include <unistd.h>

namespace crashplatform
{
namespace
{
// Digits of v in base 10 or 16, most significant first; returns the count.
int digitsOf (unsigned long long v, unsigned base, char (&out)[24]) noexcept
{
    char tmp[24];
    int n = 0;
    do
    {
        const unsigned d = (unsigned) (v % base);
        // Digits above 9 are upper-case letters, and the do-while yields "0" for v == 0; tmp fills
        // least significant first and is reversed into out.
        tmp[n++] = (char) (d < 10 ? '0' + d : 'A' + (d - 10));
        v /= base;
    } while (v != 0 && n < 24);
    for (int i = 0; i < n; ++i)
        out[i] = tmp[n - 1 - i];
    return n;
}

unsigned long long magnitude (long long v) noexcept
{
    // Negating v + 1 before adding 1 avoids overflow on the most negative value:
    // -9223372036854775808 becomes 9223372036854775807 + 1.
    return v < 0 ? (unsigned long long) (-(v + 1)) + 1ull : (unsigned long long) v;
}
} // namespace

// Rejects relative paths and any "." or ".." segment: "/a/./b" and "/a/.." fail, while "/a/.b" and
// "/a//b" pass, since an empty segment is allowed.
bool isPlainAbsolutePath (const char* path) noexcept
{
    if (path == nullptr || path[0] != '/')
        return false;

    // Each segment: from just after a '/' to the next '/' or the end.
    for (const char* p = path; *p != 0; ++p)
    {
        if (*p != '/')
            continue;
        const char* q = p + 1;
        const bool dot = q[0] == '.' && (q[1] == '/' || q[1] == 0);
        const bool dotDot = q[0] == '.' && q[1] == '.' && (q[2] == '/' || q[2] == 0);
        if (dot || dotDot)
            return false;
    }
    return true;
}

size_t textLength (const char* s) noexcept
{
    size_t n = 0;
    if (s != nullptr)
        while (s[n] != 0)
            ++n;
    return n;
}

void copyText (char* dest, size_t capacity, const char* src) noexcept
{
    TextBuf (dest, capacity).str (src);
}

bool endsWith (const char* s, const char* suffix) noexcept
{
    const size_t a = textLength (s), b = textLength (suffix);
    if (b > a)
        return false;
    for (size_t i = 0; i < b; ++i)
        if (s[a - b + i] != suffix[i])
            return false;
    return true;
}

//==============================================================================
TextBuf::TextBuf (char* dest, size_t capacity) noexcept : buf (dest), cap (capacity)
{
    if (cap > 0)
        buf[0] = 0;
}

TextBuf& TextBuf::chr (char c) noexcept
{
    // One byte always stays free for the terminator, so a capacity of 4 holds three characters; a
    // character that does not fit is dropped and sets cut.
    if (len + 1 < cap)
    {
        buf[len++] = c;
        buf[len] = 0;
    }
    else
        cut = true;
    return *this;
}

TextBuf& TextBuf::str (const char* s) noexcept
{
    if (s != nullptr)
        for (; *s != 0; ++s)
            chr (*s);
    return *this;
}

// Pads with spaces before the sign: dec(-5, 4) gives "  -5".
TextBuf& TextBuf::dec (long long v, int minWidth) noexcept
{
    char d[24];
    const int n = digitsOf (magnitude (v), 10, d);
    const int total = n + (v < 0 ? 1 : 0);
    for (int i = total; i < minWidth; ++i)
        chr (' ');
    if (v < 0)
        chr ('-');
    for (int i = 0; i < n; ++i)
        chr (d[i]);
    return *this;
}

TextBuf& TextBuf::udec (unsigned long long v) noexcept
{
    char d[24];
    const int n = digitsOf (v, 10, d);
    for (int i = 0; i < n; ++i)
        chr (d[i]);
    return *this;
}

// Pads with zeros in upper-case hex: hex(0x1f, 4) gives "001F".
TextBuf& TextBuf::hex (unsigned long long v, int minDigits) noexcept
{
    char d[24];
    const int n = digitsOf (v, 16, d);
    for (int i = n; i < minDigits; ++i)
        chr ('0');
    for (int i = 0; i < n; ++i)
        chr (d[i]);
    return *this;
}

TextBuf& TextBuf::padded (unsigned v, int digits) noexcept
{
    char d[24];
    const int n = digitsOf (v, 10, d);
    for (int i = n; i < digits; ++i)
        chr ('0');
    for (int i = 0; i < n; ++i)
        chr (d[i]);
    return *this;
}

//==============================================================================
void FileWriter::put (const char* s, size_t n) noexcept
{
    while (n > 0)
    {
        if (used == sizeof (buffer))
            flush();
        size_t room = sizeof (buffer) - used;
        const size_t k = n < room ? n : room;
        for (size_t i = 0; i < k; ++i)
            buffer[used + i] = s[i];
        used += k;
        s += k;
        n -= k;
    }
}

// Retries after EINTR and short writes; any other failure or a zero-byte write sets error, after
// which no flush writes again. used is cleared either way, so unwritten bytes are dropped.
void FileWriter::flush() noexcept
{
    size_t done = 0;
    while (done < used && ! error)
    {
        const ssize_t w = ::write (fd, buffer + done, used - done);
        if (w > 0)
            done += (size_t) w;
        else if (! (w < 0 && errno == EINTR))
            error = true;
    }
    used = 0;
}

FileWriter& FileWriter::str (const char* s) noexcept
{
    put (s, textLength (s));
    return *this;
}

// Copies well-formed UTF-8 and writes '?' for each byte that does not start a valid sequence. The
// second-byte tests reject overlong forms after e0 and f0, surrogates after ed and values above
// U+10FFFF after f4. Example: c3 a9 is copied whole, while c3 followed by 'a' becomes "?a".
FileWriter& FileWriter::text (const char* s) noexcept
{
    const auto* p = reinterpret_cast<const unsigned char*> (s);
    while (*p != 0)
    {
        const unsigned c = p[0];
        const size_t n = c < 0x80 ? 1 : (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3 : (c >= 0xf0 && c <= 0xf4) ? 4 : 0;
        bool ok = n > 0;
        for (size_t k = 1; ok && k < n; ++k)
            ok = (p[k] & 0xc0) == 0x80;   // a zero byte ends the check too
        if (ok && n > 1)
        {
            const unsigned c1 = p[1];
            ok = ! ((c == 0xe0 && c1 < 0xa0) || (c == 0xed && c1 > 0x9f) || (c == 0xf0 && c1 < 0x90) || (c == 0xf4 && c1 > 0x8f));
        }
        if (ok)
        {
            put (reinterpret_cast<const char*> (p), n);
            p += n;
        }
        else
        {
            put ("?", 1);
            ++p;
        }
    }
    return *this;
}

FileWriter& FileWriter::dec (long long v, int minWidth) noexcept
{
    char tmp[48];
    TextBuf t (tmp, sizeof (tmp));
    t.dec (v, minWidth > 40 ? 40 : minWidth);
    put (tmp, t.length());
    return *this;
}

FileWriter& FileWriter::udec (unsigned long long v) noexcept
{
    char tmp[32];
    TextBuf t (tmp, sizeof (tmp));
    t.udec (v);
    put (tmp, t.length());
    return *this;
}

FileWriter& FileWriter::hex (unsigned long long v, int minDigits) noexcept
{
    char tmp[48];
    TextBuf t (tmp, sizeof (tmp));
    t.hex (v, minDigits > 40 ? 40 : minDigits);
    put (tmp, t.length());
    return *this;
}

//==============================================================================
CivilTime civilFromEpoch (long long t) noexcept
{
    // Days-to-civil conversion for the proleptic Gregorian calendar (era of 400 years).
    long long days = t / 86400, secs = t % 86400;
    // Division truncates toward zero, so a negative t needs one day borrowed: t = -1 gives day -1
    // and 86399 seconds.
    if (secs < 0)
    {
        secs += 86400;
        --days;
    }
    // Worked example for t = 0: z = 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so day 1,
    // month 1 and year 369 + 1600 + 1 = 1970.
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2 ? 1 : 0);
    return { (int) y, (int) m, (int) d, (int) (secs / 3600), (int) (secs / 60 % 60), (int) (secs % 60) };
}

// Produces zero-padded year-month-day_hour-minute-second, e.g. "1970-01-01_00-00-00" for 0 with
// offset 0; a negative year gets a leading '-'.
void formatTimestamp (char (&out)[32], long long utcSeconds, long offsetSeconds) noexcept
{
    const CivilTime c = civilFromEpoch (utcSeconds + offsetSeconds);
    TextBuf t (out, sizeof (out));
    if (c.year < 0)
        t.chr ('-');
    t.padded ((unsigned) (c.year < 0 ? -c.year : c.year), 4).chr ('-').padded ((unsigned) c.month, 2).chr ('-')
        .padded ((unsigned) c.day, 2).chr ('_').padded ((unsigned) c.hour, 2).chr ('-')
        .padded ((unsigned) c.minute, 2).chr ('-').padded ((unsigned) c.second, 2);
}

long long nowUtcSeconds() noexcept
{
    struct timespec ts {};
    ::clock_gettime (CLOCK_REALTIME, &ts);
    return (long long) ts.tv_sec;
}

// O_EXCL with O_NOFOLLOW fails when anything, a symbolic link included, already has the name; a
// new file is owner-only.
int openExclusive (const char* path) noexcept
{
    int fd;
    do
        fd = ::open (path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// EINVAL or ENOSYS from renameat2 fall through to link then unlink, since link also refuses an
// existing target; any other error returns -1 with errno set.
int renameNoReplace (const char* from, const char* to) noexcept
{
#ifdef SYS_renameat2
    if (::syscall (SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 1u /* RENAME_NOREPLACE */) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
#endif
    // File systems without the flag: link refuses an existing name as well.
    if (::link (from, to) != 0)
        return -1;
    ::unlink (from);
    return 0;
}

// Returns 0 or an errno value: EINTR is retried, short writes continue at the advanced offset, and
// a zero-byte write reports EIO.
int pwriteAll (int fd, const void* data, size_t n, off_t offset) noexcept
{
    const char* p = static_cast<const char*> (data);
    while (n > 0)
    {
        const ssize_t w = ::pwrite (fd, p, n, offset);
        if (w < 0)
        {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (w == 0)
            return EIO;
        p += w;
        n -= (size_t) w;
        offset += w;
    }
    return 0;
}

// lstat inspects a link itself; any error other than ENOENT, such as EACCES, counts as existing.
bool pathExists (const char* path) noexcept
{
    struct stat st;
    if (::lstat (path, &st) == 0)
        return true;
    return errno != ENOENT;
}

// Each call gets arguments that fail or affect only locals (descriptor -1, empty paths, null
// sets), so the only effect is that every listed call has been made once; errno is restored at the
// end.
void bindCrashPathCalls() noexcept
{
    const int savedErrno = errno;
    struct stat st;
    struct utsname u;
    ucontext_t uc;
    (void) ::pwrite (-1, nullptr, 0, 0);
    (void) ::write (-1, nullptr, 0);
    (void) ::read (-1, nullptr, 0);
    (void) ::fstat (-1, &st);
    (void) ::lstat ("", &st);
    (void) ::lseek (-1, 0, SEEK_SET);
    (void) ::ftruncate (-1, 0);
    (void) ::link ("", "");
    (void) ::unlink ("");
    (void) ::mkdir ("", 0700);
    (void) ::open ("", O_RDONLY | O_CLOEXEC);
    (void) ::close (-1);
    (void) ::uname (&u);
    (void) ::getcontext (&uc);
    (void) ::syscall (SYS_gettid);
    (void) ::process_vm_readv (::getpid(), nullptr, 0, nullptr, 0, 0);
    {
        sigset_t current;
        (void) ::pthread_sigmask (SIG_BLOCK, nullptr, &current);
        (void) ::sigaction (SIGSEGV, nullptr, nullptr);
    }
    sleepMilliseconds (0);
    (void) nowUtcSeconds();
    errno = savedErrno;
}

void sleepMilliseconds (int ms) noexcept
{
    // nanosleep writes the remaining time back into ts, so after EINTR only the rest is slept:
    // 1500 ms is 1 s plus 500000000 ns.
    struct timespec ts { ms / 1000, (long) (ms % 1000) * 1000000L };
    while (::nanosleep (&ts, &ts) != 0 && errno == EINTR) {}
}

pid_t currentThreadId() noexcept
{
    return (pid_t) ::syscall (SYS_gettid);
}
} // namespace crashplatform
