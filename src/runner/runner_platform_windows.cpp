/*
 * Implements the runner's system hooks with Win32 calls. For the title bar, the registry value
 * passes through darkTitleBarFor() to the window manager, first when followSystemTheme() is called
 * and again whenever the event filter sees a colour change for the window. The command line is
 * read from the system in UTF-16 and converted to UTF-8.
 */
#ifdef _WIN32
#include "runner/runner_platform.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>
#include <QWindow>

#include <cstdio>
#include <io.h>
#include <iostream>

#include <windows.h>
#include <dwmapi.h>
#include <objbase.h>
#include <shellapi.h>

#include "runner/runner_text.h"

namespace kds::runner {
namespace {

// The immersive dark-mode attribute of the desktop window manager.
constexpr DWORD kDarkModeAttribute = 20;

std::optional<std::uint32_t> appsUseLightTheme() {
    DWORD value = 0;
    DWORD size = sizeof value;
    // The type flag makes a value that is not a DWORD fail like a missing one, and both give
    // nullopt.
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

void applyWindowTheme(HWND window) {
    const auto dark = darkTitleBarFor(appsUseLightTheme());
    // Without a value the attribute is left untouched, so the window keeps the system default.
    if (!dark) return;
    const BOOL enabled = *dark ? TRUE : FALSE;
    // The result is not checked: older systems lack the attribute.
    DwmSetWindowAttribute(window, kDarkModeAttribute, &enabled, sizeof enabled);
}

// Opens a console of the process's own and sends standard output and
// standard error there.
void createDebugConsole() {
    if (!AllocConsole()) return;
    FILE* unused = nullptr;
    if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
    if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
    std::ios::sync_with_stdio();
}

// Re-applies the title bar's theme when the system's colours change.
class ThemeChangeFilter final : public QAbstractNativeEventFilter {
public:
    explicit ThemeChangeFilter(QWindow& window) : _window(&window) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // The message points to a MSG only for this event type, and the QPointer is null once the
        // window is destroyed.
        if (type != "windows_generic_MSG" || !_window) return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (msg->message == WM_DWMCOLORIZATIONCOLORCHANGED && msg->hwnd == reinterpret_cast<HWND>(_window->winId())) {
            applyWindowTheme(msg->hwnd);
        }
        // False lets Qt go on handling the message, even after the theme was applied.
        return false;
    }

private:
    QPointer<QWindow> _window;
};

class WindowsRunnerPlatform final : public RunnerPlatform {
public:
    void prepareProcess() override {
        // A console of its own is opened only when there is no parent console to attach to and a
        // debugger is present.
        if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) createDebugConsole();
        // The result is not checked: Qt initialises OLE for itself as well.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    }
    void finishProcess() override {
        if (_filter) QCoreApplication::instance()->removeNativeEventFilter(_filter.get());
        _filter.reset();
        CoUninitialize();
    }

    std::vector<std::string> commandLineArguments(int, char**) override {
        std::vector<std::string> arguments;
        int count = 0;
        LPWSTR* split = CommandLineToArgvW(GetCommandLineW(), &count);
        if (split == nullptr) return arguments;
        for (int i = 1; i < count; ++i) {
            const auto* text = reinterpret_cast<const char16_t*>(split[i]);
            // An argument with a lone surrogate becomes empty but is still added, so later
            // arguments keep their positions.
            arguments.push_back(utf8FromUtf16(text, std::char_traits<char16_t>::length(text)));
        }
        // The system returns the array and its strings as one block, so a single free releases
        // everything.
        LocalFree(split);
        return arguments;
    }

    void followSystemTheme(QWindow& window) override {
        applyWindowTheme(reinterpret_cast<HWND>(window.winId()));
        // One filter is enough; a second call only applies the theme to its window, while the
        // filter keeps watching the first.
        if (_filter) return;
        _filter = std::make_unique<ThemeChangeFilter>(window);
        QCoreApplication::instance()->installNativeEventFilter(_filter.get());
    }

    // The system closes the window itself (WM_CLOSE) when the session ends.
    void closeOnTerminationRequest(QWindow&) override {}

private:
    std::unique_ptr<ThemeChangeFilter> _filter;
};

} // namespace

std::unique_ptr<RunnerPlatform> RunnerPlatform::create() { return std::make_unique<WindowsRunnerPlatform>(); }

} // namespace kds::runner
#endif
