#pragma once
// Hash combining for value records: every field, lists element by element.
// The values are process-local; they are never stored or sent.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kds {

inline void hashMix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
    hashMix(seed, std::hash<T>{}(value));
}

template <typename T>
void hashCombine(std::size_t& seed, const std::optional<T>& value) {
    hashMix(seed, value.has_value() ? 1 : 0);
    if (value) hashCombine(seed, *value);
}

template <typename T>
void hashCombine(std::size_t& seed, const std::vector<T>& values) {
    hashMix(seed, values.size());
    for (const T& v : values) hashCombine(seed, v);
}

template <typename K, typename V>
void hashCombine(std::size_t& seed, const std::map<K, V>& values) {
    hashMix(seed, values.size());
    for (const auto& [k, v] : values) {
        hashCombine(seed, k);
        hashCombine(seed, v);
    }
}

} // namespace kds
