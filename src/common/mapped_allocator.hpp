#pragma once
/// An allocator for buffers as large as a circuit, which routing threads make and drop.
///
/// Blocks of a mebibyte or more are mapped from the system on their own and
/// unmapped when freed; smaller ones come from operator new. glibc's malloc
/// keeps a freed block in the arena of the thread that used it, and once it
/// has unmapped one large block it stops mapping blocks of that size apart, so
/// the dead buffers of finished runs would otherwise stay resident, one set
/// per thread, until the process ends.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace kz {

inline constexpr size_t mapped_block_bytes = size_t{1} << 20;

template <class T>
struct MappedAllocator {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    using value_type = T;

    MappedAllocator() = default;
    template <class U>
    MappedAllocator(const MappedAllocator<U>&) noexcept {}

    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        if (bytes < mapped_block_bytes) return static_cast<T*>(::operator new(bytes));
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    void deallocate(T* p, size_t n) noexcept {
        const size_t bytes = n * sizeof(T);
        if (bytes < mapped_block_bytes) ::operator delete(p);
        else munmap(p, bytes);
    }

    template <class U>
    bool operator==(const MappedAllocator<U>&) const noexcept {
        return true;
    }
};

/// A vector whose large buffers MappedAllocator maps apart.
template <class T>
using MappedVector = std::vector<T, MappedAllocator<T>>;

}  // namespace kz
