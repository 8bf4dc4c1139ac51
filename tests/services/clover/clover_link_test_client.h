#pragma once
// A TLS client of the pairing link for tests: connects, reads the hello,
// answers with the bytes a test makes from it, then reads the reply until the
// station closes. Every wait is bounded.
#include <QSslSocket>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async/task.h"
#include "../../data/datasources/network/star_printer_test_client.h"

namespace kds::test {

using LinkJson = nlohmann::ordered_json;

// A request that passes every check of the station `screenId`.
inline LinkJson pairingRequest(const LinkJson& hello, const std::string& screenId, LinkJson printerName) {
    return LinkJson{{"protocol", "velkokds.clover.v1"},
                    {"challenge", hello.value("challenge", "")},
                    {"screenId", screenId},
                    {"appId", "QM7B2RW9KT3PD"},
                    {"environment", "production-na"},
                    {"printerName", std::move(printerName)}};
}

struct Exchange {
    std::optional<LinkJson> hello;
    QByteArray replyBytes; // everything the station sent after the hello
    bool closedByStation = false;
    std::optional<LinkJson> reply() const {
        if (!replyBytes.endsWith('\n')) return std::nullopt;
        return LinkJson::parse(replyBytes.chopped(1).toStdString());
    }
    // One text field of the reply, or "<no reply>" when none came whole: a
    // check then fails instead of reading an empty reply.
    std::string replyField(const char* key) const {
        const auto message = reply();
        return message ? message->value(key, std::string()) : std::string("<no reply>");
    }
};

inline QByteArray lineOf(const LinkJson& message) { return QByteArray::fromStdString(message.dump() + "\n"); }

using RequestMaker = std::function<QByteArray(const LinkJson& hello)>;

inline Task<QByteArray> readLinkLine(QSslSocket* socket) {
    co_await waitUntil([socket] { return socket->canReadLine() || socket->state() != QAbstractSocket::ConnectedState; });
    co_return socket->readLine();
}

inline Task<Exchange> pairWith(quint16 port, RequestMaker request, bool closeAfterWrite = false) {
    Exchange out;
    auto socket = std::make_unique<QSslSocket>();
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
    if (!co_await waitUntil([&] { return socket->isEncrypted(); })) co_return out;
    const QByteArray helloLine = co_await readLinkLine(socket.get());
    if (!helloLine.endsWith('\n')) co_return out;
    out.hello = LinkJson::parse(helloLine.chopped(1).toStdString());
    socket->write(request(*out.hello));
    if (closeAfterWrite) {
        co_await waitUntil([&] { return socket->encryptedBytesToWrite() == 0 && socket->bytesToWrite() == 0; });
        socket->close();
        co_return out;
    }
    out.closedByStation = co_await waitUntil([&] {
        out.replyBytes += socket->readAll();
        return socket->state() == QAbstractSocket::UnconnectedState;
    }, std::chrono::seconds(10));
    out.replyBytes += socket->readAll();
    co_return out;
}

} // namespace kds::test
