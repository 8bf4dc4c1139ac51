#pragma once
// Memory for the values a box reads at open: one anonymous mapping, filled
// front to back and released as a whole. Large ones ask for huge pages, so
// tens of megabytes cost a few page faults instead of thousands (the first
// touch of a page is the dear part of an open); smaller ones have their pages
// made at once. Not thread-safe.
#include <cstddef>
#include <string_view>

namespace kds::box {

class ValueArena {
public:
    // Room for `capacity` bytes; nothing is reserved for 0.
    explicit ValueArena(std::size_t capacity);
    ValueArena() = default;
    ValueArena(ValueArena&& other) noexcept;
    ValueArena& operator=(ValueArena&& other) noexcept;
    ValueArena(const ValueArena&) = delete;
    ValueArena& operator=(const ValueArena&) = delete;
    ~ValueArena();

    // A copy of `bytes` that lives as long as the arena. The caller keeps
    // the total within the capacity (std::length_error otherwise).
    std::string_view copy(std::string_view bytes);
    void release() noexcept;

private:
    char* _base = nullptr;
    std::size_t _capacity = 0;
    std::size_t _used = 0;
};

} // namespace kds::box
