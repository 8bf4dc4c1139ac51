#pragma once
// The runner's pure helpers, shared by every platform's implementation.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kds::runner {

// UTF-16 to UTF-8. Strict: a lone surrogate makes the whole result empty,
// like the platform conversion with invalid characters rejected; no input
// gives the empty text.
std::string utf8FromUtf16(const char16_t* text, std::size_t length);

// The title bar's dark mode from the user's "AppsUseLightTheme" value: dark
// when it is 0, light otherwise; nothing when the value cannot be read, so
// the title bar keeps the system default.
std::optional<bool> darkTitleBarFor(std::optional<std::uint32_t> appsUseLightTheme);

} // namespace kds::runner
