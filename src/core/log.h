#pragma once
// Plain one-line logging: a fixed prefix naming the source, what happened and
// the error, on standard output or standard error. No levels, no log file.
#include <string_view>

namespace kds {

// One line on standard output ("Clover printer: listening on 9100").
void logLine(std::string_view line);
// One line on standard error, for failures.
void logError(std::string_view line);

// Tests capture what would be printed. Passing nullptr restores the console.
using LogSink = void (*)(bool isError, std::string_view line);
void setLogSink(LogSink sink);

} // namespace kds
