// A ticket made by an independent Star line-mode encoder (node-thermal-printer,
// driven by star_encoder/encode.js) is accepted by the emulated printer on
// loopback: the job handler gets the ticket's bytes and the status block
// reports the job as printed. Skipped when node or the module is missing
// (install it with: npm ci --prefix tests/data/datasources/network/star_encoder).
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <filesystem>
#include <memory>
#include <vector>

#include "data/datasources/network/star_printer_server.h"
#include "data/datasources/network/star_printer_test_client.h"
#include "support/run_task.h"

namespace kds {
namespace {

Task<> keepJob(std::shared_ptr<std::vector<QByteArray>> jobs, QByteArray job) {
    jobs->push_back(std::move(job));
    co_return;
}

TEST(StarPrinterNpmEncoder, TicketFromNodeThermalPrinterIsAcceptedAndReportedPrinted) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) GTEST_SKIP() << "node is not installed; the npm encoder test needs it";
    const auto encoderDir = std::filesystem::path(KDS_SOURCE_DIR) / "tests/data/datasources/network/star_encoder";
    if (!std::filesystem::exists(encoderDir / "node_modules" / "node-thermal-printer" / "package.json")) {
        GTEST_SKIP() << "node-thermal-printer is not installed: run "
                        "npm ci --prefix tests/data/datasources/network/star_encoder";
    }

    QProcess encoder;
    encoder.setWorkingDirectory(QString::fromStdString(encoderDir.string()));
    encoder.start(node, {QStringLiteral("encode.js"), QStringLiteral("center"), QStringLiteral("ORDER #42"),
                         QStringLiteral("left"), QStringLiteral("2 x Burger"), QStringLiteral("right"),
                         QStringLiteral("Total 12.00")});
    ASSERT_TRUE(encoder.waitForFinished(30000)) << "the encoder did not finish";
    ASSERT_EQ(encoder.exitCode(), 0) << encoder.readAllStandardError().toStdString();
    const QByteArray ticket = QByteArray::fromHex(encoder.readAllStandardOutput().trimmed());
    ASSERT_TRUE(ticket.endsWith('\x17'));
    // The encoder's line mode: centre alignment (ESC GS a 1), the text, LF.
    ASSERT_TRUE(ticket.contains(QByteArray("\x1B\x1D\x61\x01", 4) + "ORDER #42\n")) << ticket.toHex().toStdString();

    auto jobs = std::make_shared<std::vector<QByteArray>>();
    StarPrinterServer::Options options;
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.port = 0;
    options.statusPort = 0;
    std::vector<std::string> errors;
    StarPrinterServer server(
        {},
        [&errors](std::exception_ptr error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                errors.push_back(e.what());
            }
        },
        [jobs](QByteArray job) { return keepJob(jobs, std::move(job)); }, options);
    test::runTask(server.start());

    auto socket = test::runTask(test::connectTo(server.port()));
    EXPECT_EQ(test::runTask(test::readBytes(socket.get(), 11)), test::asbBytes(0, false));
    test::runTask(test::writeAll(socket.get(), ticket));
    EXPECT_EQ(test::runTask(test::readBytes(socket.get(), 11)), test::asbBytes(1, true));

    EXPECT_TRUE(errors.empty()) << errors.front();
    ASSERT_EQ(jobs->size(), 1u);
    EXPECT_EQ(jobs->front(), ticket.chopped(1));
    test::runTask(server.stop());
}

} // namespace
} // namespace kds
