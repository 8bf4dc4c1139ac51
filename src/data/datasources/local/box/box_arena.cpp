#include "data/datasources/local/box/box_arena.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace kds::box {
namespace {
// Below this a huge page would mostly hold nothing.
constexpr std::size_t kHugePageArenaMin = 8u << 20;
} // namespace

ValueArena::ValueArena(std::size_t capacity) {
    if (capacity == 0) return;
    // Below the huge-page size the pages are made in one call: on this kind
    // of machine a fault per page costs about as much as the copy into it.
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
    if (capacity < kHugePageArenaMin) flags |= MAP_POPULATE;
#endif
    void* base = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (base == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "Could not reserve box memory");
#ifdef MADV_HUGEPAGE
    // Advice only: without huge pages the arena works the same, slower to fill.
    if (capacity >= kHugePageArenaMin) ::madvise(base, capacity, MADV_HUGEPAGE);
#endif
    _base = static_cast<char*>(base);
    _capacity = capacity;
}

ValueArena::ValueArena(ValueArena&& other) noexcept
    : _base(std::exchange(other._base, nullptr)), _capacity(std::exchange(other._capacity, 0)),
      _used(std::exchange(other._used, 0)) {}

ValueArena& ValueArena::operator=(ValueArena&& other) noexcept {
    if (this != &other) {
        release();
        _base = std::exchange(other._base, nullptr);
        _capacity = std::exchange(other._capacity, 0);
        _used = std::exchange(other._used, 0);
    }
    return *this;
}

ValueArena::~ValueArena() { release(); }

void ValueArena::release() noexcept {
    if (_base) ::munmap(_base, _capacity);
    _base = nullptr;
    _capacity = 0;
    _used = 0;
}

std::string_view ValueArena::copy(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (bytes.size() > _capacity - _used) throw std::length_error("box value arena is full");
    char* at = _base + _used;
    std::memcpy(at, bytes.data(), bytes.size());
    _used += bytes.size();
    return {at, bytes.size()};
}

} // namespace kds::box
