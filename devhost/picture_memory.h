#pragma once
// Memory for picture-sized buffers. Each fresh 4 KiB page costs a fault when first
// written, which on a virtual machine dominates the work on a large picture; buffers
// backed by 2 MiB transparent huge pages fault 512 times less often.

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace devhost
{
// Memory of at least `bytes`, contents unspecified; std::bad_alloc when there is none.
// Large blocks are mapped on their own, 2 MiB aligned and advised as huge pages.
void* AllocatePicture(size_t bytes);
void FreePicture(void* block, size_t bytes);

// A std::vector allocator over AllocatePicture whose resize leaves new elements
// uninitialised: a picture buffer is always written whole before it is read.
template <typename T>
struct PictureAllocator
{
    using value_type   = T;
    PictureAllocator() = default;
    template <typename U>
    PictureAllocator(const PictureAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(AllocatePicture(n * sizeof(T))); }
    void deallocate(T* block, size_t n) noexcept { FreePicture(block, n * sizeof(T)); }
    template <typename U>
    void construct(U* at) noexcept
    {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const PictureAllocator<U>&) const noexcept
    {
        return true;
    }
};
template <typename T>
using PictureVector = std::vector<T, PictureAllocator<T>>;

// Lets the next `bytes` of large allocations by any code of this process (the image
// library's, the GL driver's textures, std::vector) come from heap memory advised as
// huge pages, where the C library would otherwise map each on its own in 4 KiB pages.
// Memory freed after this stays with the process for reuse. Best effort: nothing
// changes where the system refuses.
void ReserveHugePageHeap(size_t bytes);
// Gives the pages of freed heap blocks back to the system (the range keeps its advice).
void ReturnFreedMemory();
}  // namespace devhost
