// Scratch arrays of the fast paths: allocated and freed within one call.
#ifndef VARTELON_KERNEL_BUFFER_H
#define VARTELON_KERNEL_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vartelon {

// Uninitialised scratch memory of `bytes` bytes, or nullptr.  On Linux an
// array of scratch_mapped_from bytes or more gets a mapping of its own,
// aligned to and advised for transparent huge pages: its first touch then
// costs one page fault per 2 MiB instead of one per 4 KiB, and scattered
// accesses across it miss the TLB less.  (Freed large blocks of the heap go
// back to the system too, so they would be faulted in afresh on every call
// anyway.)  Where the mapping fails, and for smaller arrays, operator new.
// `mapped` receives the length to unmap, 0 for memory from new.
constexpr std::size_t scratch_mapped_from = std::size_t{4} << 20;

// (huge_pages false: always from new, for an array read in order, to which a
// heap block still faulted in from an earlier call suits better.)
inline void *scratch_allocate(std::size_t bytes, std::size_t &mapped, bool huge_pages = true) {
    mapped = 0;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (huge_pages && bytes >= scratch_mapped_from) {
        constexpr std::size_t huge_page = std::size_t{2} << 20;
        const std::size_t length = (bytes + huge_page - 1) & ~(huge_page - 1);
        void *raw = mmap(nullptr, length + huge_page, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw != MAP_FAILED) {
            const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(raw);
            const std::uintptr_t aligned = (start + huge_page - 1) & ~std::uintptr_t{huge_page - 1};
            const std::size_t head = aligned - start;
            if (head > 0) munmap(raw, head);
            if (huge_page - head > 0)
                munmap(reinterpret_cast<void *>(aligned + length), huge_page - head);
            // Only advice: without huge pages the mapping works as well.
            madvise(reinterpret_cast<void *>(aligned), length, MADV_HUGEPAGE);
            mapped = length;
            return reinterpret_cast<void *>(aligned);
        }
    }
#endif
    return ::operator new(bytes, std::nothrow);
}

inline void scratch_free(void *data, std::size_t mapped) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (mapped > 0) {
        munmap(data, mapped);
        return;
    }
#endif
    ::operator delete(data);
}

// Owns one array of scratch memory; empty when the allocation failed.  An
// array of more than limit_bytes (when limit_bytes >= 0) is refused as if the
// allocation had failed, so that every fallback can be exercised.  Elements
// that need no construction come from scratch_allocate, uninitialised; any
// others from new[].
template <class T>
struct Buffer {
    static constexpr bool plain = std::is_trivially_default_constructible<T>::value &&
                                  std::is_trivially_destructible<T>::value;
    T *data = nullptr;
    Buffer() = default;
    explicit Buffer(std::int64_t count, std::int64_t limit_bytes = -1, bool huge_pages = true) {
        allocate(count, limit_bytes, huge_pages);
    }
    // Frees the array held, if any, and allocates one as the constructor does.
    void allocate(std::int64_t count, std::int64_t limit_bytes = -1, bool huge_pages = true) {
        release();
        if (count <= 0) return;
        if (limit_bytes >= 0 && count > limit_bytes / static_cast<std::int64_t>(sizeof(T)))
            return;
        if (static_cast<std::uint64_t>(count) > SIZE_MAX / sizeof(T)) return;
        if (!plain) {
            data = new (std::nothrow) T[static_cast<std::size_t>(count)];
            return;
        }
        data = static_cast<T *>(
            scratch_allocate(static_cast<std::size_t>(count) * sizeof(T), mapped_, huge_pages));
    }
    void release() {
        if (data != nullptr) {
            if (plain)
                scratch_free(data, mapped_);
            else
                delete[] data;
        }
        data = nullptr;
        mapped_ = 0;
    }
    ~Buffer() { release(); }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    explicit operator bool() const { return data != nullptr; }
    T &operator[](std::int64_t i) const { return data[i]; }
    // Exchanges the arrays held.
    void swap(Buffer &other) {
        std::swap(data, other.data);
        std::swap(mapped_, other.mapped_);
    }

  private:
    std::size_t mapped_ = 0;
};

}  // namespace vartelon

#endif
