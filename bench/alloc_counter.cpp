// A counting front for glibc's allocator: malloc, calloc, realloc and the
// operator new family are replaced in the benchmark program, which every library
// in the process then uses. Counting is off except inside the timed frame.

#include "bench/alloc_counter.h"

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(TINCTORA_COUNT_ALLOCATIONS)

extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* pointer, size_t size);
    void __libc_free(void* pointer);
}

namespace
{
// Written by the thread that switches counting on (the host's thread); the GL
// driver's worker threads only add to their own counter.
volatile bool g_on        = false;
volatile int g_pauseDepth = 0;
pthread_t g_owner{};
uint64_t g_count                                        = 0;  // the owner thread, outside paused stretches
uint64_t g_paused                                       = 0;  // the owner thread inside paused stretches
__attribute__((aligned(64))) volatile uint64_t g_others = 0;  // any other thread (approximate)

inline void Count()
{
    if (!g_on)
        return;
    if (!pthread_equal(pthread_self(), g_owner))
        __atomic_add_fetch(&g_others, 1, __ATOMIC_RELAXED);
    else if (g_pauseDepth > 0)
        ++g_paused;
    else
        ++g_count;
}
}  // namespace

extern "C"
{
    void* malloc(size_t size)
    {
        Count();
        return __libc_malloc(size);
    }
    void* calloc(size_t count, size_t size)
    {
        Count();
        return __libc_calloc(count, size);
    }
    void* realloc(void* pointer, size_t size)
    {
        Count();
        return __libc_realloc(pointer, size);
    }
    void free(void* pointer) { __libc_free(pointer); }
}

void* operator new(size_t size)
{
    void* p = malloc(size);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return malloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return malloc(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

bool AllocCountingAvailable() { return true; }
void AllocCountingOn()
{
    g_owner = pthread_self();
    g_on    = true;
}
void AllocCountingOff() { g_on = false; }
uint64_t AllocCount() { return g_count; }
void AllocCountReset()
{
    g_count  = 0;
    g_paused = 0;
    g_others = 0;
}
void AllocPause() { g_pauseDepth = g_pauseDepth + 1; }
void AllocResume() { g_pauseDepth = g_pauseDepth - 1; }
uint64_t AllocPausedCount() { return g_paused + g_others; }

#else

bool AllocCountingAvailable() { return false; }
void AllocCountingOn() {}
void AllocCountingOff() {}
uint64_t AllocCount() { return 0; }
void AllocCountReset() {}
void AllocPause() {}
void AllocResume() {}
uint64_t AllocPausedCount() { return 0; }

#endif
