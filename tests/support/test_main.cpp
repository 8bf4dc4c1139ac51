// Test main: an application object so coroutine tests can spin the Qt loop,
// and the child-process mode of crash tests. With QT_QPA_PLATFORM=offscreen
// (CTest sets it for every test) the object is a QGuiApplication, so tests of
// fonts and Qt Quick items can run; without a display platform it stays a
// QCoreApplication, because a QGuiApplication would abort there.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "support/child_process.h"

namespace {
std::unique_ptr<QCoreApplication> makeApplication(int& argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && std::string_view(platform) == "offscreen") {
        return std::make_unique<QGuiApplication>(argc, argv);
    }
    return std::make_unique<QCoreApplication>(argc, argv);
}
} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "--kds-child") {
        QCoreApplication application(argc, argv);
        return kds::test::runChildIfRequested(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    auto application = makeApplication(argc, argv);
    return RUN_ALL_TESTS();
}
