#pragma once

// Counts every heap call of the program (operator new and the C allocator) while `counting` is set
// on the calling thread. It replaces the process's allocator entry points, so exactly one source
// file of a test program includes it, after its other headers.
#include <atomic>
#include <cerrno>
#include <malloc.h>
#include <new>

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);
extern "C" void __libc_free (void*);

namespace
{
thread_local bool counting = false;
std::atomic<long> heapCalls { 0 };

inline void note() noexcept
{
    if (counting)
        heapCalls.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

extern "C"
{
void* malloc (size_t n) { note(); return __libc_malloc (n); }
void* calloc (size_t a, size_t b) { note(); return __libc_calloc (a, b); }
void* realloc (void* p, size_t n) { note(); return __libc_realloc (p, n); }
void free (void* p) { if (p != nullptr) note(); __libc_free (p); }
void* memalign (size_t a, size_t n) { note(); return __libc_memalign (a, n); }
void* aligned_alloc (size_t a, size_t n) { note(); return __libc_memalign (a, n); }
int posix_memalign (void** out, size_t a, size_t n)
{
    note();
    *out = __libc_memalign (a, n);
    return *out != nullptr ? 0 : ENOMEM;
}
}

void* operator new (size_t n) { void* p = malloc (n == 0 ? 1 : n); if (p == nullptr) throw std::bad_alloc(); return p; }
void* operator new[] (size_t n) { return operator new (n); }
void* operator new (size_t n, std::align_val_t a)
{
    void* p = memalign ((size_t) a, n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[] (size_t n, std::align_val_t a) { return operator new (n, a); }
void operator delete (void* p) noexcept { free (p); }
void operator delete[] (void* p) noexcept { free (p); }
void operator delete (void* p, size_t) noexcept { free (p); }
void operator delete[] (void* p, size_t) noexcept { free (p); }
void operator delete (void* p, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { free (p); }
