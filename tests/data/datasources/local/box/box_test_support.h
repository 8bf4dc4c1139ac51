#pragma once
// Byte helpers and a temp-folder fixture for the box tests: craft frames,
// flip a byte, cut a file, recompute a checksum.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/log_capture.h"

namespace kds::test::box {

inline std::string u32le(std::uint32_t value) {
    std::string out;
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
    return out;
}

inline std::uint32_t readU32le(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

inline std::uint32_t crcOf(std::string_view bytes) {
    return static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline std::string textKey(std::string_view key) {
    return std::string("\x01", 1) + static_cast<char>(key.size()) + std::string(key);
}
inline std::string integerKey(std::uint32_t key) { return std::string("\x00", 1) + u32le(key); }
inline std::string textValue(std::string_view value) {
    return std::string("\x04", 1) + u32le(static_cast<std::uint32_t>(value.size())) + std::string(value);
}

// A whole frame around `body` (key and value bytes) with a correct checksum.
inline std::string frame(std::string_view body) {
    std::string out = u32le(static_cast<std::uint32_t>(body.size() + 8)) + std::string(body);
    return out + u32le(crcOf(out));
}

// Start offsets of the frames, following the length fields.
inline std::vector<std::size_t> frameStarts(std::string_view bytes) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at + 4 <= bytes.size();) {
        const std::uint32_t length = readU32le(bytes, at);
        if (length < 8 || length > bytes.size() - at) break;
        starts.push_back(at);
        at += length;
    }
    return starts;
}

// Rewrites the checksum of the frame at `start` after its bytes were edited.
inline void fixChecksum(std::string& bytes, std::size_t start) {
    const std::uint32_t length = readU32le(bytes, start);
    bytes.replace(start + length - 4, 4, u32le(crcOf(std::string_view(bytes).substr(start, length - 4))));
}

inline std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void flipByte(const std::filesystem::path& path, std::size_t at) {
    std::string bytes = readBytes(path);
    bytes[at] = static_cast<char>(bytes[at] ^ 0xFF);
    writeBytes(path, bytes);
}

inline void cutFile(const std::filesystem::path& path, std::size_t size) { std::filesystem::resize_file(path, size); }

// A fresh temp folder per test, and the console lines the box printed.
class BoxFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "kds-box-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home = pattern;
    }
    void TearDown() override {
        log.stop();
        std::filesystem::remove_all(home);
    }
    // Error lines begin with "E ".
    std::vector<std::string> lines() const { return log.marked("E "); }

    std::filesystem::path home;
    LogCapture log;
};

} // namespace kds::test::box
