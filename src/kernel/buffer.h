// Scratch arrays of the fast paths: allocated and freed within one call.
#ifndef VARTELON_KERNEL_BUFFER_H
#define VARTELON_KERNEL_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <new>

namespace vartelon {

// Owns one array from new (std::nothrow); empty when the allocation failed.
template <class T>
struct Buffer {
    T *data = nullptr;
    explicit Buffer(std::int64_t count) {
        if (count > 0) data = new (std::nothrow) T[static_cast<std::size_t>(count)];
    }
    ~Buffer() { delete[] data; }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    explicit operator bool() const { return data != nullptr; }
    T &operator[](std::int64_t i) const { return data[i]; }
};

}  // namespace vartelon

#endif
