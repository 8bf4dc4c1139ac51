#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "services/printer/printer_service.h"
#include "support/run_task.h"

using namespace kds;
using kds::test::runTask;

namespace {

std::vector<std::string> gLogLines;
void captureLog(bool, std::string_view line) { gLogLines.emplace_back(line); }

const std::string kPrintFailed = "PrinterService: Print failed: printing is not available yet";

KDSSettings settings(const std::function<void(KDSSettings::Fields&)>& change) {
    return KDSSettings::defaults().copyWith([&](KDSSettings::Fields& f) {
        f.printerEnabled = true;
        f.printerIsNetwork = true;
        f.printerIp = "10.0.0.5";
        f.printerPort = 9101;
        change(f);
    });
}

Order order() {
    return Order("o1", "7", OrderType::dineIn, {OrderItem("i1", "Burger", 2)}, KdsDateTime::fromMillisSinceEpoch(0));
}

class PrinterServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        gLogLines.clear();
        setLogSink(&captureLog);
    }
    void TearDown() override { setLogSink(nullptr); }

    PrinterConnection connection;
    PrinterService printer{connection};
};

} // namespace

TEST_F(PrinterServiceTest, ConfigurePointsTheConnectionOnlyAtAUsableNetworkAddress) {
    EXPECT_EQ(connection.host(), std::nullopt);
    EXPECT_EQ(connection.port(), 9100);
    EXPECT_FALSE(printer.settings().has_value());

    printer.configure(settings([](auto&) {}));
    EXPECT_EQ(connection.host(), "10.0.0.5");
    EXPECT_EQ(connection.port(), 9101);

    // None of these moves the connection away from the working address.
    const std::vector<std::function<void(KDSSettings::Fields&)>> keepers = {
        [](auto& f) { f.printerEnabled = false; f.printerIp = "10.0.0.9"; },
        [](auto& f) { f.printerIsNetwork = false; f.printerIp = "10.0.0.9"; },
        [](auto& f) { f.printerIp.reset(); },
        [](auto& f) { f.printerIp = ""; },
        [](auto& f) { f.printerIp = "   "; },
    };
    for (const auto& change : keepers) {
        const auto record = settings(change);
        printer.configure(record);
        EXPECT_EQ(printer.settings(), record); // the record is kept all the same
        EXPECT_EQ(connection.host(), "10.0.0.5");
        EXPECT_EQ(connection.port(), 9101);
    }

    printer.configure(settings([](auto& f) { f.printerIp = " 10.0.0.7 "; f.printerPort = 9200; }));
    EXPECT_EQ(connection.host(), "10.0.0.7");
    EXPECT_EQ(connection.port(), 9200);
}

TEST_F(PrinterServiceTest, NothingPrintsWithoutSettingsOrWhileDisabled) {
    const std::vector<OrderItem> items = order().items();
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(runTask(printer.printOrder(order())));
        EXPECT_FALSE(runTask(printer.printOrderIfEnabled(order())));
        EXPECT_FALSE(runTask(printer.printOrderItems(order(), items)));
        EXPECT_FALSE(runTask(printer.printOrderItemsIfEnabled(order(), items)));
        printer.configure(settings([](auto& f) {
            f.printerEnabled = false;
            f.autoPrintOnNewOrder = true;
            f.autoPrintOnBump = true;
        }));
    }
    EXPECT_TRUE(gLogLines.empty());
}

TEST_F(PrinterServiceTest, AutomaticSwitchesAndItemListDecideWhetherATicketIsAttempted) {
    const std::vector<OrderItem> items = order().items();
    printer.configure(settings([](auto&) {}));
    // Both automatic switches are off by default.
    EXPECT_FALSE(runTask(printer.printOrderIfEnabled(order())));
    EXPECT_FALSE(runTask(printer.printOrderItemsIfEnabled(order(), items)));
    EXPECT_FALSE(runTask(printer.printOrderItems(order(), {})));
    EXPECT_TRUE(gLogLines.empty());

    // Past the decisions, each attempt reaches the printing step once.
    EXPECT_FALSE(runTask(printer.printOrder(order())));
    EXPECT_FALSE(runTask(printer.printOrderItems(order(), items)));
    printer.configure(settings([](auto& f) { f.autoPrintOnNewOrder = true; f.autoPrintOnBump = true; }));
    EXPECT_FALSE(runTask(printer.printOrderIfEnabled(order())));
    EXPECT_FALSE(runTask(printer.printOrderItemsIfEnabled(order(), items)));
    EXPECT_FALSE(runTask(printer.printOrderItemsIfEnabled(order(), {})));
    EXPECT_EQ(gLogLines, std::vector<std::string>(4, kPrintFailed));
}

TEST_F(PrinterServiceTest, UsbPrinterIsNotATransport) {
    printer.configure(settings([](auto& f) { f.printerIsNetwork = false; }));
    EXPECT_FALSE(runTask(printer.printOrder(order())));
    EXPECT_EQ(gLogLines, (std::vector<std::string>{"PrinterService: USB printing not implemented"}));
}
