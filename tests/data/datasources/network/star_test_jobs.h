#pragma once
// Building Star line-mode jobs in tests, and reading the sample tickets of
// samples/ as the printer emulation hands them over.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "data/datasources/network/star_printer_protocol.h"
#include "data/datasources/network/star_printer_status.h"

namespace kds::test {

// Appends commands and text to a job.
class StarJob {
public:
    StarJob& text(std::string_view utf8) {
        _bytes.insert(_bytes.end(), utf8.begin(), utf8.end());
        return *this;
    }
    StarJob& raw(std::initializer_list<int> bytes) {
        for (int b : bytes) _bytes.push_back(static_cast<std::uint8_t>(b));
        return *this;
    }
    // ESC GS 'a' n.
    StarJob& align(int n) { return raw({0x1B, 0x1D, 'a', n}); }
    // ESC 'K' n1 n2 and the column bytes.
    StarJob& band(const std::vector<std::uint8_t>& columns) {
        raw({0x1B, 'K', static_cast<int>(columns.size() % 256), static_cast<int>(columns.size() / 256)});
        _bytes.insert(_bytes.end(), columns.begin(), columns.end());
        return *this;
    }
    // ESC 'J' n.
    StarJob& feed(int dots) { return raw({0x1B, 'J', dots}); }

    const std::vector<std::uint8_t>& bytes() const { return _bytes; }
    operator const std::vector<std::uint8_t>&() const { return _bytes; }
    operator std::span<const std::uint8_t>() const { return _bytes; }

private:
    std::vector<std::uint8_t> _bytes;
};

inline std::filesystem::path samplesFolder() {
    return std::filesystem::path(KDS_SOURCE_DIR) / "samples";
}

// The job of a sample file, framed by the printer's protocol (end-of-job byte
// and the commands the printer answers itself removed).
inline std::vector<std::uint8_t> sampleJob(const std::string& name) {
    std::ifstream in(samplesFolder() / name, std::ios::binary);
    if (!in) throw std::runtime_error("missing sample " + name);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    StarPrinterStatus status;
    StarPrinterProtocol protocol(status);
    protocol.add(file);
    while (auto step = protocol.next())
        if (step->kind == StarPrinterStep::Kind::job) return step->bytes;
    throw std::runtime_error("sample " + name + " holds no job");
}

} // namespace kds::test
