// Scratch arrays of the fast paths: allocated and freed within one call.
#ifndef VARTELON_KERNEL_BUFFER_H
#define VARTELON_KERNEL_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <new>

namespace vartelon {

// Owns one array from new (std::nothrow); empty when the allocation failed.
// An array of more than limit_bytes (when limit_bytes >= 0) is refused as if
// the allocation had failed, so that every fallback can be exercised.
template <class T>
struct Buffer {
    T *data = nullptr;
    Buffer() = default;
    explicit Buffer(std::int64_t count, std::int64_t limit_bytes = -1) {
        allocate(count, limit_bytes);
    }
    // Frees the array held, if any, and allocates one as the constructor does.
    void allocate(std::int64_t count, std::int64_t limit_bytes = -1) {
        delete[] data;
        data = nullptr;
        if (count <= 0) return;
        if (limit_bytes >= 0 && count > limit_bytes / static_cast<std::int64_t>(sizeof(T)))
            return;
        data = new (std::nothrow) T[static_cast<std::size_t>(count)];
    }
    ~Buffer() { delete[] data; }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    explicit operator bool() const { return data != nullptr; }
    T &operator[](std::int64_t i) const { return data[i]; }
};

}  // namespace vartelon

#endif
