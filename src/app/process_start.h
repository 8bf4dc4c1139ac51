#pragma once
// How long the process has been running, for the start-up time line the
// application prints at its first frame.
#include <cstdint>

namespace kds {

// Milliseconds since the process was created (Linux: its start time in
// /proc/self/stat, 10 ms steps); elsewhere since the application library was
// loaded.
std::int64_t millisecondsSinceProcessStart();

} // namespace kds
