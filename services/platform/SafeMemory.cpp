#include "services/platform/SafeMemory.h"

#include <cerrno>
#include <sys/uio.h>
#include <unistd.h>

namespace crashplatform
{
bool safeRead (uint64_t address, void* dest, size_t n) noexcept
{
    if (n == 0)
        return true;
    if (address == 0 || address + n < address)
        return false;
    // Reading our own memory through the kernel turns a bad address into EFAULT or a short
    // count instead of a signal.
    struct iovec local { dest, n };
    struct iovec remote { reinterpret_cast<void*> (address), n };
    const int savedErrno = errno;
    const ssize_t got = ::process_vm_readv (::getpid(), &local, 1, &remote, 1, 0);
    errno = savedErrno;
    return got == (ssize_t) n;
}
} // namespace crashplatform
