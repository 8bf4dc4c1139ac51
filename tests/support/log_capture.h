#pragma once
// Collects the lines the program would print while it lives, instead of the
// console; on destruction the capture that was active before gets them again
// (the console when there was none).
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kds::test {

class LogCapture {
public:
    struct Line {
        bool isError = false;
        std::string text;
    };

    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Gives the log back before the end of the scope, keeping what was
    // collected (for a test that checks the lines of one step only).
    void stop();

    // Every line in order, with whether it went to standard error.
    const std::vector<Line>& entries() const { return _entries; }
    // The text of every line, and of the error lines only.
    const std::vector<std::string>& lines() const { return _lines; }
    const std::vector<std::string>& errors() const { return _errors; }
    // Every line with `errorMark` (or `lineMark`) before its text, for tests
    // that compare the kind and the text in one list.
    std::vector<std::string> marked(std::string_view errorMark, std::string_view lineMark = {}) const;
    // How many lines (of any kind) contain `part`.
    int count(std::string_view part) const;
    void clear();

private:
    static void take(bool isError, std::string_view line);

    LogCapture* _previous = nullptr;
    bool _capturing = true;
    std::vector<Line> _entries;
    std::vector<std::string> _lines;
    std::vector<std::string> _errors;
};

// The lines among `lines` that contain `part`, or begin with `prefix`; and
// how many they are (`lines` is a capture's lines() or errors()).
std::vector<std::string> linesContaining(const std::vector<std::string>& lines, std::string_view part);
std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines, std::string_view prefix);
int countContaining(const std::vector<std::string>& lines, std::string_view part);
int countStartingWith(const std::vector<std::string>& lines, std::string_view prefix);

} // namespace kds::test
