#include "devhost/picture_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace devhost
{
namespace
{
constexpr size_t HUGE_PAGE = size_t{2} << 20;
// Smaller blocks come from malloc: a mapping of their own would waste most of a huge page.
constexpr size_t MAPPED_FROM = size_t{4} << 20;

uintptr_t RoundUp(uintptr_t value, uintptr_t to) { return (value + to - 1) / to * to; }

size_t reserved = 0;  // by ReserveHugePageHeap
}  // namespace

void* AllocatePicture(size_t bytes)
{
    if (bytes < MAPPED_FROM)
    {
        void* block = std::malloc(std::max<size_t>(bytes, 1));
        if (block == nullptr)
            throw std::bad_alloc();
        return block;
    }
    const size_t size = RoundUp(bytes, HUGE_PAGE);
    // One huge page more than needed, then trimmed to a 2 MiB-aligned block.
    void* mapped = mmap(nullptr, size + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    const auto start   = reinterpret_cast<uintptr_t>(mapped);
    const auto aligned = RoundUp(start, HUGE_PAGE);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (const uintptr_t end = start + size + HUGE_PAGE; end > aligned + size)
        munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    // Advice only: where the system refuses, the block works in small pages.
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void FreePicture(void* block, size_t bytes)
{
    if (block == nullptr)
        return;
    if (bytes < MAPPED_FROM)
        std::free(block);
    else
        munmap(block, RoundUp(bytes, HUGE_PAGE));
}

void ReserveHugePageHeap(size_t bytes)
{
    // The C library trims the heap when its free top passes the threshold, an int.
    bytes = std::min<size_t>(bytes, INT_MAX / 2);
    if (bytes < MAPPED_FROM)
        return;
    // Large blocks from the heap instead of mappings of their own, and a heap kept
    // whole when blocks are freed, so that the advised range below serves them all.
    if (mallopt(M_TRIM_THRESHOLD, INT_MAX) == 0 || mallopt(M_MMAP_MAX, 0) == 0)
        return;
    void* block = std::malloc(bytes);
    if (block == nullptr)
        return;
    const uintptr_t from = RoundUp(reinterpret_cast<uintptr_t>(block), 4096);
    const uintptr_t to   = reinterpret_cast<uintptr_t>(sbrk(0)) / 4096 * 4096;
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
    std::free(block);
    reserved = bytes;
}

void ReturnFreedMemory()
{
    // The free top of the heap stays, advised, for the blocks still to come.
    malloc_trim(reserved);
}
}  // namespace devhost
