#ifndef _WIN32
#include "runner/runner_platform.h"

#include "core/platform/memory_tuning.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QWindow>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kds::runner {
namespace {

// Written by the signal handler, read on the event loop (self-pipe).
int gSignalPipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(gSignalPipe[1], &byte, 1);
}

class LinuxRunnerPlatform final : public RunnerPlatform {
public:
    // The console is inherited and Qt needs no COM here.
    void prepareProcess() override { keepLargeBuffersInHeap(); }
    void finishProcess() override {}

    std::vector<std::string> commandLineArguments(int argc, char** argv) override {
        // Arguments arrive as bytes in the locale's encoding (UTF-8 on these
        // systems); one that does not decode arrives as the empty text.
        std::vector<std::string> arguments;
        for (int i = 1; i < argc; ++i) {
            QStringDecoder decoder(QStringConverter::System);
            const QString text = decoder(QByteArrayView(argv[i]));
            arguments.push_back(decoder.hasError() ? std::string() : text.toUtf8().toStdString());
        }
        return arguments;
    }

    // The window manager draws the title bar in the desktop's own theme, so it
    // follows the system already; Qt offers a program no say in it here.
    void followSystemTheme(QWindow&) override {}

    void closeOnTerminationRequest(QWindow& window) override {
        if (_notifier || ::pipe(gSignalPipe) != 0) return;
        for (int fd : gSignalPipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(gSignalPipe[1], F_SETFL, O_NONBLOCK);
        _notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QPointer<QWindow> target(&window);
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(), [target] {
            char bytes[16];
            [[maybe_unused]] const auto read = ::read(gSignalPipe[0], bytes, sizeof bytes);
            if (target) target->close();
        });
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGINT, &action, nullptr);
    }

    ~LinuxRunnerPlatform() override {
        if (!_notifier) return;
        std::signal(SIGTERM, SIG_DFL);
        std::signal(SIGINT, SIG_DFL);
        _notifier.reset();
        for (int& fd : gSignalPipe) {
            ::close(fd);
            fd = -1;
        }
    }

private:
    std::unique_ptr<QSocketNotifier> _notifier;
};

} // namespace

std::unique_ptr<RunnerPlatform> RunnerPlatform::create() { return std::make_unique<LinuxRunnerPlatform>(); }

} // namespace kds::runner
#endif
