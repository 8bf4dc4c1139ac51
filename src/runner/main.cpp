// velkokds_clover: loads the application library `app` from beside the
// program at run time, opens its one window and runs the event loop until the
// window is closed. Exit status 0 after the window closed; 1, with one line on
// standard error, when the library or the window cannot be made.
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLibrary>
#include <QQuickWindow>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/application_instance.h"
#include "runner/runner_platform.h"
#include "runner/runner_version.h"

namespace {

constexpr const char* kTitle = "VelkoKDS Clover";
// Logical pixels; Qt scales them by the screen's device pixel ratio.
constexpr int kLeft = 10;
constexpr int kTop = 10;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

void printError(QString line) {
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
}

int run(kds::runner::RunnerPlatform& platform, int argc, char** argv) {
    // Taken before Qt removes the options it knows from argv.
    const std::vector<std::string> arguments = platform.commandLineArguments(argc, argv);
    QGuiApplication application(argc, argv);
    // The product version of the Windows version block, on every platform.
    QCoreApplication::setApplicationVersion(QString::fromStdString(kds::runner::runnerVersion().productVersion()));

    // Never unloaded: Qt keeps the library's types and resources to the end.
    QLibrary library(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("app")));
    const auto create = reinterpret_cast<kds::CreateApplicationFunction>(library.resolve(kds::kCreateApplicationSymbol));
    if (create == nullptr) {
        printError(QStringLiteral("VelkoKDS Clover: cannot load the application library: ") + library.errorString());
        return 1;
    }
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
    // The library writes its own line when it fails.
    std::unique_ptr<kds::ApplicationInstance> instance(create(static_cast<int>(pointers.size()), pointers.data()));
    QQuickWindow* window = instance ? instance->mainWindow() : nullptr;
    if (window == nullptr) return 1;

    window->setTitle(QString::fromLatin1(kTitle));
    window->setGeometry(kLeft, kTop, kWidth, kHeight);
    platform.followSystemTheme(*window);
    platform.closeOnTerminationRequest(*window);
    window->show();
    // Shown again, in its normal state, once the first frame is drawn.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(window, &QQuickWindow::frameSwapped, window, [window, connection] {
        QObject::disconnect(*connection);
        window->showNormal();
    }, Qt::QueuedConnection);

    QGuiApplication::exec();
    instance.reset();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    auto platform = kds::runner::RunnerPlatform::create();
    platform->prepareProcess();
    const int status = run(*platform, argc, argv);
    platform->finishProcess();
    return status;
}
