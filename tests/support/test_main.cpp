// Test main: an application object so coroutine tests can spin the Qt loop,
// and the child-process mode of crash tests.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "support/child_process.h"

int main(int argc, char** argv) {
    if (argc >= 3 && std::string_view(argv[1]) == "--kds-child") {
        QCoreApplication application(argc, argv);
        return kds::test::runChildIfRequested(argc, argv);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
