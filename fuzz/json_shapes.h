#pragma once
// Fuzz input turned into JSON lines of extreme shapes: the first byte picks a
// shape, the next two a size, the rest is the body. Deep shapes reach far past
// the reader's nesting bound (and sit right at it), wide ones repeat the body
// up to a thousand times, so every run meets both without seed files of 100 KB.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kds::fuzz {

inline std::string shapedText(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return std::string(reinterpret_cast<const char*>(data), size);
    const unsigned shape = data[0] % 6;
    const unsigned raw = static_cast<unsigned>(data[1]) << 8 | data[2];
    const std::string body(reinterpret_cast<const char*>(data + 3), size - 3);
    // Near the bound for small sizes, up to 100,000 levels otherwise.
    const std::size_t depth = raw < 0x8000 ? 60 + raw % 10 : 1000 + (raw - 0x8000) * 3;
    switch (shape) {
    case 1: return std::string(depth, '[') + body + std::string(depth, ']');
    case 2: {
        std::string text;
        text.reserve(depth * 5 + body.size() + depth);
        for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
        text += body.empty() ? "1" : body;
        text.append(depth, '}');
        return text;
    }
    case 3: {
        // A message envelope whose field holds the deep part, as a peer would send it.
        return "{\"type\":\"PING\",\"payload\":{\"x\":" + std::string(depth, '[') + body + std::string(depth, ']') + "}}";
    }
    case 4: {
        std::string text = "[";
        const std::size_t count = 1 + raw % 1000;
        for (std::size_t i = 0; i < count; ++i) {
            if (i) text += ',';
            text += body.empty() ? "{}" : body;
        }
        return text + "]";
    }
    case 5: {
        std::string text = "{";
        const std::size_t count = 1 + raw % 1000;
        for (std::size_t i = 0; i < count; ++i) {
            if (i) text += ',';
            text += "\"k" + std::to_string(i) + "\":" + (body.empty() ? "null" : body);
        }
        return text + "}";
    }
    default: return body;
    }
}

// The nesting depth of a value, counted without recursion.
template <class Json>
std::size_t depthOf(const Json& value) {
    std::size_t deepest = 0;
    std::vector<std::pair<const Json*, std::size_t>> open{{&value, 0}};
    while (!open.empty()) {
        const auto [node, depth] = open.back();
        open.pop_back();
        if (!node->is_structured()) continue;
        if (depth + 1 > deepest) deepest = depth + 1;
        for (const auto& child : *node) open.emplace_back(&child, depth + 1);
    }
    return deepest;
}

} // namespace kds::fuzz
