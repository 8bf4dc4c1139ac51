/*
 * Collects log lines in memory while a capture is active and offers searches over them. Captures
 * nest: each one remembers the capture before it, and only the newest receives lines. They must
 * therefore stop in reverse order of creation, so that gActive and the sink go back to the right
 * one.
 */
#include "support/log_capture.h"

#include "core/log.h"

namespace kds::test {
namespace {
// The log sink is a plain function: it hands each line to the newest capture.
LogCapture* gActive = nullptr;
} // namespace

LogCapture::LogCapture() : _previous(gActive) {
    gActive = this;
    setLogSink(&LogCapture::take);
}

LogCapture::~LogCapture() { stop(); }

void LogCapture::stop() {
    // The destructor calls this too, so a second call must not put _previous back over a capture
    // begun since.
    if (!_capturing) return;
    _capturing = false;
    gActive = _previous;
    setLogSink(_previous ? &LogCapture::take : nullptr);
}

void LogCapture::take(bool isError, std::string_view line) {
    LogCapture& self = *gActive;
    self._entries.push_back(Line{isError, std::string(line)});
    // _lines holds errors as well, so count() covers both kinds.
    self._lines.emplace_back(line);
    if (isError) self._errors.emplace_back(line);
}

std::vector<std::string> LogCapture::marked(std::string_view errorMark, std::string_view lineMark) const {
    std::vector<std::string> out;
    out.reserve(_entries.size());
    for (const Line& line : _entries) out.push_back(std::string(line.isError ? errorMark : lineMark) + line.text);
    return out;
}

int LogCapture::count(std::string_view part) const { return countContaining(_lines, part); }

void LogCapture::clear() {
    _entries.clear();
    _lines.clear();
    _errors.clear();
}

std::vector<std::string> linesContaining(const std::vector<std::string>& lines, std::string_view part) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        // An empty `part` is found in every line.
        if (line.find(part) != std::string::npos) out.push_back(line);
    }
    return out;
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, std::string_view prefix) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        if (line.starts_with(prefix)) out.push_back(line);
    }
    return out;
}

// Counts lines, not occurrences: "retry, retry" adds 1 for "retry".
int countContaining(const std::vector<std::string>& lines, std::string_view part) {
    return static_cast<int>(linesContaining(lines, part).size());
}

int countStartingWith(const std::vector<std::string>& lines, std::string_view prefix) {
    return static_cast<int>(linesStartingWith(lines, prefix).size());
}

} // namespace kds::test
