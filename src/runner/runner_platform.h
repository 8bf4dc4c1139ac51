#pragma once
// What the runner needs of the operating system beyond Qt: the process's
// console and COM (Windows), the command line as UTF-8, the title bar's
// light or dark theme, and turning the system's request to end the program
// into a normal close of the window. One implementation per platform:
// runner_platform_windows.cpp (_WIN32) and runner_platform_linux.cpp.
#include <memory>
#include <string>
#include <vector>

class QWindow;

namespace kds::runner {

class RunnerPlatform {
public:
    virtual ~RunnerPlatform() = default;

    // Before the QGuiApplication: attach to the parent's console (or open one
    // under a debugger) and initialise COM for this thread.
    virtual void prepareProcess() = 0;
    // After the window has closed and the application is gone.
    virtual void finishProcess() = 0;
    // The process arguments after the program's name, as UTF-8; `argv` as main
    // got it, before Qt removes its own options.
    virtual std::vector<std::string> commandLineArguments(int argc, char** argv) = 0;
    // The title bar follows the system's light or dark theme, now and on every
    // change the platform reports, where the platform lets a program set it.
    virtual void followSystemTheme(QWindow& window) = 0;
    // A request of the system to end the program (SIGTERM, SIGINT) closes the
    // window the same way as its close button, so the program ends with 0.
    virtual void closeOnTerminationRequest(QWindow& window) = 0;

    static std::unique_ptr<RunnerPlatform> create();
};

} // namespace kds::runner
