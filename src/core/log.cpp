#include "core/log.h"

#include <cstdio>
#include <string>

namespace kds {
namespace {
LogSink gSink = nullptr;

void writeLine(std::FILE* out, std::string_view line) {
    // One fwrite per line keeps lines whole when both streams share a console.
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
}
} // namespace

void logLine(std::string_view line) {
    if (gSink) { gSink(false, line); return; }
    writeLine(stdout, line);
}

void logError(std::string_view line) {
    if (gSink) { gSink(true, line); return; }
    writeLine(stderr, line);
}

void setLogSink(LogSink sink) { gSink = sink; }

} // namespace kds
