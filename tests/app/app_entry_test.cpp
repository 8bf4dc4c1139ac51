// The whole start as the program makes it (kdsCreateApplication) over a store
// that holds orders: the store's boxes are read off the event loop while the
// QML loads, the first frame comes, and then the engine has the stored
// orders before the printer port takes a connection, and the board shows them.
//
// The port is the real 9100, so the test runs in a private network namespace
// (root); it skips without one.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/application_instance.h"
#include "core/time/clock.h"
#include "data/datasources/local/hive_database.h"
#include "data/datasources/local/order_local_data_source.h"
#include "data/repositories/order_repository.h"
#include "di/service_locator.h"
#include "providers/orders_provider.h"
#include "services/clover/clover_environment.h"
#include "services/orders/order_service.h"
#include "support/net_namespace.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

extern "C" kds::ApplicationInstance* kdsCreateApplication(int count, const char* const* arguments);

namespace kds {
namespace {

using test::runTask;

bool takesConnection(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

template <typename Orders>
std::set<std::string> idsOf(const Orders& orders) {
    std::set<std::string> ids;
    for (const auto& order : orders) ids.insert(order.id());
    return ids;
}

// HOME points at a fresh folder for the test and back afterwards.
class ScopedHome {
public:
    explicit ScopedHome(const std::filesystem::path& home) {
        if (const char* old = std::getenv("HOME")) _old = old;
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("XDG_DOCUMENTS_DIR");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ~ScopedHome() {
        if (_old) ::setenv("HOME", _old->c_str(), 1);
        else ::unsetenv("HOME");
    }

private:
    std::optional<std::string> _old;
};

TEST(AppEntryTest, StoredOrdersAreInTheEngineBeforeThePrinterPortOpensAndReachTheBoard) {
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
        GTEST_SKIP() << "needs QT_QPA_PLATFORM=offscreen";
    }
    test::ScopedNetNamespace network;
    if (!network.entered()) GTEST_SKIP() << network.skippedReason();
    test::TempDir home;
    ScopedHome scopedHome(home.path());

    const std::set<std::string> stored{"stored-1", "stored-2", "stored-3"};
    {
        SystemClock clock;
        HiveDatabase db(home.path() / "Documents" / CloverEnvironment::current().dataDirectoryName(), clock);
        runTask(db.init());
        OrderLocalDataSource source(db, clock);
        OrderRepositoryImpl repository(source);
        for (const auto& id : stored) {
            OrderItem item(OrderItem::Fields{.id = id + "-i", .name = "Fries", .quantity = 1, .receivedAt = clock.now()});
            runTask(repository.saveOrder(Order(Order::Fields{
                .id = id, .orderNumber = id, .type = OrderType::dineIn, .items = {item}, .createdAt = clock.now()})));
        }
    }

    sl().reset();
    std::unique_ptr<ApplicationInstance> application(kdsCreateApplication(0, nullptr));
    ASSERT_NE(application, nullptr);
    QQuickWindow* window = application->mainWindow();
    ASSERT_NE(window, nullptr);
    auto* board = qobject_cast<OrdersProvider*>(
        qmlContext(window)->contextProperty(QStringLiteral("ordersProvider")).value<QObject*>());
    ASSERT_NE(board, nullptr);
    EXPECT_FALSE(takesConnection(9100)) << "nothing listens before the first frame";

    QSignalSpy frames(window, &QQuickWindow::frameSwapped);
    window->show();
    ASSERT_TRUE(frames.wait(20000));
    ASSERT_TRUE(QTest::qWaitFor([] { return takesConnection(9100); }, 30000)) << "the printer port opens";
    EXPECT_EQ(idsOf(sl().get<OrderService>().activeOrders()), stored)
        << "the engine had read the stored orders when the port opened";
    EXPECT_TRUE(QTest::qWaitFor([&] { return idsOf(board->allOrders()) == stored; }, 30000))
        << "the board shows the stored orders";

    application.reset();
    test::drainEvents();
    sl().reset();
}

} // namespace
} // namespace kds
