// The update bootstrap against an HTTP(S) back end that the test runs on
// loopback, with a point of sale on a loopback connection.
#include <gtest/gtest.h>

#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/time/fake_clock.h"
#include "services/pos/pos_communication_service.h"
#include "services/pos/pos_test_peers.h"
#include "support/log_capture.h"
#include "support/json_line_client.h"
#include "support/run_task.h"

using namespace kds;
using kds::test::JsonLineClient;
using Json = nlohmann::ordered_json;

namespace {

// Start of the fake clock, so a handshake ages only when a test advances it. The certificates
// below do not use it: their validity counts from the real clock.
constexpr std::int64_t kNowMs = 1'700'000'000'000;

// --- A self-made CA and a server certificate for 127.0.0.1 it signed.
struct TestPki {
    // The CA's private key is not kept, because nothing more is signed once makePki returns.
    QSslCertificate ca, server;
    QSslKey serverKey;
};

// PEM text is the bridge from OpenSSL's objects to Qt's certificate class.
std::string pemOf(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const auto size = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data gives a pointer into the BIO's own buffer, so the bytes are copied out
    // before BIO_free.
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

// A null issuer makes the certificate self-signed: its own subject becomes the issuer name and its
// own key signs it. The caller owns the result and has to free it with X509_free.
X509* makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, bool isCa) {
    X509* cert = X509_new();
    // X.509 counts versions from zero, so 2 means version 3, the one that can carry the extensions
    // added below.
    X509_set_version(cert, 2);
    // Both certificates name the same issuer, and serial numbers must differ within one issuer.
    ASN1_INTEGER_set(X509_get_serialNumber(cert), isCa ? 1 : 2);
    // Valid from one hour ago until a day ahead, so a small clock difference does not make a new
    // certificate count as not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    // X509_add_ext stores a copy, so the extension made here is still this lambda's to free.
    const auto add = [&](int nid, const char* value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    };
    // A certificate is accepted as the issuer of another only if it is marked as a CA and its key
    // usage allows signing certificates.
    if (isCa) {
        add(NID_basic_constraints, "critical,CA:TRUE");
        add(NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add(NID_basic_constraints, "CA:FALSE");
        // The client connects to an IP address and not to a host name, so the alternative name is
        // an IP entry.
        add(NID_subject_alt_name, "IP:127.0.0.1");
        add(NID_ext_key_usage, "serverAuth");
    }
    // Signing comes last because the signature covers all fields and extensions; a change after it
    // would make the certificate invalid.
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// Makes new keys on each call, so no private key has to be stored with the tests. The CA comes
// first because its name and key go into the server certificate.
TestPki makePki() {
    EVP_PKEY* caKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EVP_PKEY* serverKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* ca = makeCert(caKey, "KDS Test CA", nullptr, nullptr, true);
    X509* server = makeCert(serverKey, "127.0.0.1", ca, caKey, false);
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, serverKey, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const auto size = BIO_get_mem_data(bio, &data);
    // The Qt objects are built from copies of the PEM bytes, so the OpenSSL objects and the BIO
    // can be freed right after. The key type given to QSslKey has to agree with the EC key
    // generated above.
    TestPki pki{QSslCertificate(QByteArray::fromStdString(pemOf(ca))),
                QSslCertificate(QByteArray::fromStdString(pemOf(server))),
                QSslKey(QByteArray(data, static_cast<qsizetype>(size)), QSsl::Ec)};
    BIO_free(bio);
    X509_free(server);
    X509_free(ca);
    EVP_PKEY_free(serverKey);
    EVP_PKEY_free(caKey);
    return pki;
}

// --- A one-route HTTP(S) back end: records each request, answers with the
// configured status and body (or never, when `silent`).
class TestBackend {
public:
    struct Request {
        std::string method, path, authorization, contentType, body;
    };

    // With a TestPki the server speaks TLS with that certificate, without one plain HTTP. The
    // signal handlers keep `this`, so the object has to stay where it was built.
    explicit TestBackend(const TestPki* pki = nullptr) {
        if (pki) {
            auto* ssl = new QSslServer();
            QSslConfiguration config = QSslConfiguration::defaultConfiguration();
            config.setLocalCertificate(pki->server);
            config.setPrivateKey(pki->serverKey);
            // The server asks for no client certificate; in these tests only the client checks its
            // peer.
            config.setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->setSslConfiguration(config);
            _server.reset(ssl);
            // A TLS connection joins the pending queue only when its handshake is done, which is
            // later than newConnection. This signal fires at that point, so _accept finds a socket
            // that can already be read in clear.
            QObject::connect(ssl, &QSslServer::pendingConnectionAvailable, [this] { _accept(); });
        } else {
            _server = std::make_unique<QTcpServer>();
            QObject::connect(_server.get(), &QTcpServer::newConnection, [this] { _accept(); });
        }
        // Port 0 lets the system choose a free port, which baseUrl reads back, so tests running
        // side by side do not collide.
        _server->listen(QHostAddress::LocalHost, 0);
    }
    // The scheme is not checked against the kind of server: a test with a TestPki has to ask for
    // "https" itself.
    std::string baseUrl(const std::string& scheme = "http") const {
        return scheme + "://127.0.0.1:" + std::to_string(_server->serverPort());
    }

    // The reply settings are read when a request is complete, so a test can change them between
    // two exchanges on the same back end.
    int status = 200;
    std::string contentType = "application/json";
    // The spaces around the token are deliberate: the tests expect "tok", which shows that the
    // link trims it.
    std::string body = R"({"data":{"accessToken":"  tok  "}})";
    // Empty means that the reply has no Location header.
    std::string location;
    bool silent = false;
    std::vector<Request> requests;

private:
    void _accept() {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (_server->hasPendingConnections()) {
            QTcpSocket* socket = _server->nextPendingConnection();
            socket->setParent(_server.get());
            // A request may arrive in several pieces. Each connection has its own buffer, kept
            // alive by the handler that holds it.
            auto buffer = std::make_shared<std::string>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                *buffer += socket->readAll().toStdString();
                const auto end = buffer->find("\r\n\r\n");
                // The blank line that ends the headers has not arrived yet; the next readyRead
                // tries again with more bytes.
                if (end == std::string::npos) return;
                Request request;
                const auto head = buffer->substr(0, end);
                std::size_t length = 0;
                std::size_t lineStart = 0;
                bool first = true;
                while (lineStart < head.size()) {
                    auto lineEnd = head.find("\r\n", lineStart);
                    // The head was cut before the blank line, so its last line has no line break
                    // and ends where the head ends.
                    if (lineEnd == std::string::npos) lineEnd = head.size();
                    const auto line = head.substr(lineStart, lineEnd - lineStart);
                    lineStart = lineEnd + 2;
                    if (first) {
                        first = false;
                        const auto space = line.find(' ');
                        request.method = line.substr(0, space);
                        // The path lies between the first and the last space. In "POST /x
                        // HTTP/1.1" these are at 4 and 7, so 7 - 4 - 1 = 2 characters are taken
                        // from index 5, giving "/x".
                        request.path = line.substr(space + 1, line.rfind(' ') - space - 1);
                        continue;
                    }
                    const auto colon = line.find(':');
                    // HTTP header names do not depend on case, so they are compared in lower case.
                    auto name = QString::fromStdString(line.substr(0, colon)).toLower().toStdString();
                    auto value = line.substr(colon + 1);
                    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
                    if (name == "content-length") length = std::stoul(value);
                    if (name == "authorization") request.authorization = value;
                    if (name == "content-type") request.contentType = value;
                }
                // The 4 is the length of the blank-line mark between head and body. Until the
                // whole body is there nothing is recorded, and the head is parsed again on the
                // next read. Without a Content-Length the length stays 0 and the body counts as
                // empty.
                if (buffer->size() < end + 4 + length) return;
                request.body = buffer->substr(end + 4, length);
                buffer->clear();
                // Recorded before the answer goes out, so a client that has its reply can rely on
                // the request being in the list. A silent back end records it as well.
                requests.push_back(request);
                // The socket stays open, so the client is left waiting instead of seeing a closed
                // connection.
                if (silent) return;
                std::string reply = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + contentType +
                                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
                if (!location.empty()) reply += "Location: " + location + "\r\n";
                reply += "\r\n" + body;
                socket->write(reply.data(), static_cast<qint64>(reply.size()));
                // Closes only after the reply has been written out, as announced by "Connection:
                // close".
                socket->disconnectFromHost();
            });
        }
    }
    std::unique_ptr<QTcpServer> _server;
};

// Joins a real TCPServer, the service under test and one client that plays the point of sale. A
// usual test does a handshake, sends a bootstrap, and then looks at the reply on the client, the
// requests at a TestBackend and the syncs from the service's stream. Time for the service comes
// from the fake clock, while the network and the qWaitFor limits run in real time.
class UpdateBootstrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listenOn(QHostAddress::LocalHost, 0));
        // The same id and name that handshake() and bootstrap() send, so by default the messages
        // fit this station.
        service.seedStationIdentity("KDS-1A2B3C4D", "Kitchen");
        subscription = service.updateBootstrapStream().listen([this](const KdsUpdateBootstrapSync& s) { syncs.push_back(s); });
        client = std::make_unique<JsonLineClient>(server.serverPort());
        // Connecting on the client side does not mean that the server has taken the connection
        // yet, so the test body starts only when it has.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.hasClients(); }, 5000));
    }
    void TearDown() override {
        // An exchange still running works on the service, so it has to end before the fixture's
        // members are destroyed. The 10 seconds leave room for the 5-second exchange timeout.
        EXPECT_TRUE(QTest::qWaitFor([&] { return service.runningExchanges() == 0; }, 10000));
        // The client disconnects while server and service still exist, and draining lets them
        // handle the closed connection.
        client.reset();
        kds::test::drainEvents();
    }

    // The default challenge is the one bootstrap() repeats. Waiting for the ack makes sure the
    // handshake was handled before the caller's next message. A failed assertion leaves only this
    // helper, not the test that called it.
    void handshake(JsonLineClient& from, const std::string& challenge = "ch1") {
        from.send(Json{{"type", "HANDSHAKE"},
                       {"payload", {{"station_id", "KDS-1A2B3C4D"}, {"station_name", "Kitchen"}, {"handshake_challenge", challenge}}}});
        ASSERT_TRUE(from.nextOfType("HANDSHAKE_ACK"));
    }
    Json bootstrap(const std::string& baseUrl, Json overrides = Json::object()) {
        Json payload{{"station_id", "KDS-1A2B3C4D"},
                     {"handshake_challenge", "ch1"},
                     {"backend_base_url", baseUrl},
                     {"update_bootstrap_token", "bt"}};
        // An override replaces the payload field of the same name and leaves the others valid, so
        // {"station_id": 7} tests a wrong type in that one field.
        for (auto it = overrides.begin(); it != overrides.end(); ++it) payload[it.key()] = it.value();
        return Json{{"type", "UPDATE_BOOTSTRAP"}, {"payload", payload}};
    }
    // The bootstrap sent now gets no reply: nothing arrives before the PONG.
    bool unanswered(JsonLineClient& from, const Json& message) {
        from.send(message);
        // The first PONG tells the message was handled, the second that no
        // exchange it started answered in between.
        from.send(Json{{"type", "PING"}});
        auto next = from.next();
        // Any other message in first place, such as an UPDATE_BOOTSTRAP_ACK, makes the result
        // false, and so does no message at all.
        if (!next || (*next)["type"] != "PONG") return false;
        // The second PING has to wait for the exchange to end; sent earlier, its PONG could
        // overtake a late ack and hide it.
        if (!QTest::qWaitFor([&] { return service.runningExchanges() == 0; }, 10000)) return false;
        from.send(Json{{"type", "PING"}});
        next = from.next();
        return next && (*next)["type"] == "PONG";
    }
    // Runs the token exchange by itself, with no handshake and no message from the point of sale,
    // so the checks made before an exchange play no part.
    std::optional<std::string> exchange(const std::string& baseUrl) {
        return kds::test::runTask(POSCommunicationServiceTestPeer::defaultBootstrapTokenExchange(service, baseUrl, "bt", "s3cret"));
    }

    // The service receives references or pointers to the clock, the scheduler and the server, so
    // these are declared before it and are destroyed after it.
    FakeClock clock{KdsDateTime::fromMillisSinceEpoch(kNowMs)};
    FakeScheduler scheduler{&clock};
    TCPServer server;
    std::string secret = "s3cret";
    // No value means that no back end address is stored, and the offered one is used.
    std::optional<std::string> storedBaseUrl;
    // The lambdas return what the fixture's members hold at the time of the call, so a test can
    // change `secret` or `storedBaseUrl` after the service was built.
    POSCommunicationService service{server, [] { return false; }, [this] { return storedBaseUrl; },
                                    [this] { return secret; }, &clock, &scheduler};
    std::vector<KdsUpdateBootstrapSync> syncs;
    Subscription subscription;
    std::unique_ptr<JsonLineClient> client;
    test::LogCapture log;
};

} // namespace

TEST_F(UpdateBootstrapTest, AVerifiedHandshakeServesOneExchangeAndTheAckCarriesTheProof) {
    TestBackend backend;
    handshake(*client);
    client->send(bootstrap(backend.baseUrl()));
    const auto ack = client->nextOfType("UPDATE_BOOTSTRAP_ACK");
    ASSERT_TRUE(ack);
    EXPECT_EQ((*ack)["payload"]["device_id"], "KDS-1A2B3C4D");
    EXPECT_EQ((*ack)["payload"]["handshake_challenge"], "ch1");
    // The expected value comes from the link's own builder, so this shows which secret and
    // challenge went into the proof, not how a proof is composed.
    EXPECT_EQ((*ack)["payload"]["bootstrap_proof"], *PosOutboundMessageServiceTestPeer::buildBootstrapProof("s3cret", "ch1"));

    ASSERT_EQ(backend.requests.size(), 1u);
    const auto& request = backend.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/v1/device/kds-updates/exchange");
    // The bootstrap token travels in the header and the pairing secret in the body, as the
    // verifier.
    EXPECT_EQ(request.authorization, "Bearer bt");
    EXPECT_EQ(request.contentType, "application/json");
    EXPECT_EQ(request.body, R"({"bootstrapVerifier":"s3cret"})");
    // Lets queued events run first, so the sync has reached the listener before it is counted.
    kds::test::drainEvents();
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].backendBaseUrl, backend.baseUrl());
    EXPECT_EQ(syncs[0].updateDeviceToken, "tok");

    // One use only.
    EXPECT_TRUE(unanswered(*client, bootstrap(backend.baseUrl())));
    // A missing reply alone would not show that the back end was left alone; the unchanged count
    // does.
    EXPECT_EQ(backend.requests.size(), 1u);
    // The pairing secret must not show up in any captured log line.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(UpdateBootstrapTest, EveryUnmetConditionEndsSilentlyWithoutARequest) {
    TestBackend backend;
    const auto url = backend.baseUrl();
    // Without a handshake, and from another port than the handshake.
    EXPECT_TRUE(unanswered(*client, bootstrap(url)));
    JsonLineClient other(server.serverPort());
    // The second connection has to be known to the server before its handshake, because the case
    // depends on two clients being present at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.clients().size() == 2; }, 5000));
    handshake(other);
    EXPECT_TRUE(unanswered(*client, bootstrap(url)));

    // From here on this connection has a valid handshake, so each case below fails for the one
    // condition it breaks.
    handshake(*client);
    const Json failing[] = {
        Json{{"handshake_challenge", "other"}},
        Json{{"station_id", "KDS-FFFF0000"}},
        Json{{"backend_base_url", " "}},
        Json{{"update_bootstrap_token", ""}},
        Json{{"station_id", 7}},
        // Plain HTTP away from loopback would show the secret on the way.
        Json{{"backend_base_url", "http://updates.kds-test.invalid"}},
    };
    for (const auto& overrides : failing) EXPECT_TRUE(unanswered(*client, bootstrap(url, overrides))) << overrides.dump();

    // A secret of spaces only counts as no secret.
    secret = "  ";
    EXPECT_TRUE(unanswered(*client, bootstrap(url)));
    secret = "s3cret";
    // A stored address that the offered one does not match.
    storedBaseUrl = url + "/other";
    EXPECT_TRUE(unanswered(*client, bootstrap(url)));
    storedBaseUrl.reset();
    // 120 seconds later the handshake is gone.
    clock.advance(std::chrono::seconds(121));
    EXPECT_TRUE(unanswered(*client, bootstrap(url)));

    // Checked once for all the cases above: none of them reached the back end or the stream.
    EXPECT_TRUE(backend.requests.empty());
    EXPECT_TRUE(syncs.empty());
    // No reply to a failed exchange either, and the handshake stays for a retry.
    clock.advance(std::chrono::seconds(-121));
    // A new handshake, made with the clock back at its start, so its age is zero for the retry.
    handshake(*client);
    backend.status = 401;
    EXPECT_TRUE(unanswered(*client, bootstrap(url)));
    backend.status = 200;
    client->send(bootstrap(url));
    EXPECT_TRUE(client->nextOfType("UPDATE_BOOTSTRAP_ACK"));
    // One request answered with 401 and one with 200, both under the same handshake: a failed
    // exchange does not use it up.
    EXPECT_EQ(backend.requests.size(), 2u);
}

TEST_F(UpdateBootstrapTest, TheExchangeGoesToTheStoredAddressAsStored) {
    TestBackend backend;
    storedBaseUrl = backend.baseUrl() + "/base/";
    handshake(*client);
    // The offered address differs from the stored one in the case of its scheme and the missing
    // last slash, and still has to match. The 17 skips scheme, host and colon (7 + 9 + 1
    // characters) and leaves the port.
    client->send(bootstrap("HTTP://127.0.0.1:" + backend.baseUrl().substr(17) + "/base"));
    ASSERT_TRUE(client->nextOfType("UPDATE_BOOTSTRAP_ACK"));
    ASSERT_EQ(backend.requests.size(), 1u);
    // The double slash is expected: the stored address ends in "/" and the route starts with one.
    // It shows that the stored text is used without being normalised.
    EXPECT_EQ(backend.requests[0].path, "/base//api/v1/device/kds-updates/exchange");
    kds::test::drainEvents();
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].backendBaseUrl, *storedBaseUrl);
}

TEST_F(UpdateBootstrapTest, ExchangeRepliesAndTheirTokens) {
    TestBackend backend;
    struct Case {
        int status;
        const char* body;
        std::optional<std::string> token;
    };
    // If "data" is present, only the token inside it counts: t3 and t4 are ignored although a
    // token stands at the top level. The top level is used when there is no "data", as for t2. A
    // token has to be a string, and the one in a 401 or 500 reply is not taken.
    const Case cases[] = {
        {200, R"({"data":{"accessToken":"  t1  "}})", "t1"},
        {200, R"({"accessToken":"t2"})", "t2"},
        {200, R"({"data":{},"accessToken":"t3"})", std::nullopt},
        {200, R"({"data":"x","accessToken":"t4"})", std::nullopt},
        {200, R"({"accessToken":5})", std::nullopt},
        {200, R"(["t6"])", std::nullopt},
        {200, "not json", std::nullopt},
        {200, "   ", std::nullopt},
        {401, R"({"accessToken":"t9"})", std::nullopt},
        {500, R"({"accessToken":"t10"})", std::nullopt},
    };
    for (const auto& c : cases) {
        backend.status = c.status;
        backend.body = c.body;
        EXPECT_EQ(exchange(backend.baseUrl()), c.token) << c.status << " " << c.body;
    }
    // The body is read in the character set its type names.
    backend.status = 200;
    backend.contentType = "application/json; charset=ISO-8859-1";
    backend.body = "{\"accessToken\":\"t\xE9\"}";
    // In ISO-8859-1 the byte E9 is one letter, U+00E9, which takes the two bytes C3 A9 in UTF-8.
    // Read as UTF-8 at once, the single E9 would be malformed.
    EXPECT_EQ(exchange(backend.baseUrl()), "t\xC3\xA9");
    // A redirect is not followed: the secret goes nowhere else.
    backend.status = 307;
    // The target is the same back end, so a redirect that was followed would be recorded as a
    // second request.
    backend.location = backend.baseUrl() + "/elsewhere";
    backend.body = "";
    const auto before = backend.requests.size();
    EXPECT_EQ(exchange(backend.baseUrl()), std::nullopt);
    EXPECT_EQ(backend.requests.size(), before + 1);
}

TEST_F(UpdateBootstrapTest, AnExchangeWithoutAnswerEndsAfterFiveSeconds) {
    // The length of the timeout is pinned here, at compile time. The run below checks that the
    // exchange ends, not after how many seconds.
    static_assert(POSCommunicationService::kExchangeTimeout == std::chrono::seconds(5));
    TestBackend backend;
    backend.silent = true;
    // The outer optional is empty while the exchange runs; the inner one is its answer. This keeps
    // "not finished" apart from "finished without a token".
    std::optional<std::optional<std::string>> result;
    // A named lambda: the coroutine refers to its captures until it ends.
    const auto exchanging = [&]() -> kds::Task<> {
        result = co_await POSCommunicationServiceTestPeer::defaultBootstrapTokenExchange(service, backend.baseUrl(), "bt", "s3cret");
    };
    auto running = exchanging();
    // The request reaches the back end and the exchange then waits for its
    // answer instead of giving up at once ...
    EXPECT_TRUE(QTest::qWaitFor([&] { return !backend.requests.empty() || result.has_value(); }, 20000));
    EXPECT_FALSE(result.has_value()) << "ended before the back end had the request";
    // An exchange started directly is counted as well, which is what TearDown relies on.
    EXPECT_EQ(service.runningExchanges(), 1);
    // ... and ends by itself, without a token, when none comes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000)) << "the exchange never gave up";
    EXPECT_EQ(*result, std::nullopt);
    // Still one request, so the exchange did not try again after the timeout.
    EXPECT_EQ(backend.requests.size(), 1u);
    EXPECT_EQ(service.runningExchanges(), 0);
}

TEST_F(UpdateBootstrapTest, HttpsIsCheckedAgainstTrustedCertificates) {
    const auto pki = makePki();
    TestBackend backend(&pki);
    const auto url = backend.baseUrl("https");
    // The system's store does not know the test CA.
    EXPECT_EQ(exchange(url), std::nullopt);
    // Address and certificate stay the same as in the refused exchange before; the added CA is the
    // only difference.
    service.addTrustedCertificates({pki.ca});
    EXPECT_EQ(exchange(url), "tok");

    handshake(*client);
    client->send(bootstrap(url));
    ASSERT_TRUE(client->nextOfType("UPDATE_BOOTSTRAP_ACK"));
    // Looks at the last request, because the direct exchange above left one in the list too.
    EXPECT_EQ(backend.requests.back().body, R"({"bootstrapVerifier":"s3cret"})");
}

TEST(UpdateBootstrapAddresses, SecretOnlyOverHttpsOrLoopbackAndStoredAddressMatching) {
    struct Secret {
        const char* url;
        bool allowed;
    };
    // Over plain HTTP the rule is loopback, not "local network": other addresses in the 127 block,
    // localhost and the IPv6 loopback pass, a 192.168 address does not. Another scheme is refused
    // even on loopback, and the case of the scheme has no effect.
    const Secret secrets[] = {
        {"https://updates.example.com", true}, {"HTTPS://updates.example.com/x", true},
        {"http://127.0.0.1:8080", true},       {"http://127.5.6.7", true},
        {"http://localhost:1", true},          {"http://[::1]:80", true},
        {"http://updates.example.com", false}, {"http://192.168.1.10:8080", false},
        {"ftp://127.0.0.1", false},            {"not a url", false},
    };
    for (const auto& c : secrets) EXPECT_EQ(POSCommunicationServiceTestPeer::mayReceivePairingSecret(c.url), c.allowed) << c.url;

    struct Match {
        const char* stored;
        const char* offered;
        bool matches;
    };
    // Addresses are compared by their parts. A missing port counts as the scheme's default, so
    // https without a port equals :443 but not :8443. Case in scheme and host, a last slash, user
    // info, query and fragment make no difference; another scheme or path does. An empty stored
    // address matches nothing here.
    const Match matches[] = {
        {"https://u.example.com/base/", "HTTPS://U.EXAMPLE.COM:443/base", true},
        {"https://u.example.com/base/", "https://u.example.com:8443/base", false},
        {"http://u.example.com", "http://u.example.com:80/", true},
        {"https://u.example.com", "http://u.example.com", false},
        {"https://u.example.com/a", "https://u.example.com/b", false},
        {"https://user@u.example.com/a?x#y", "https://u.example.com/a", true},
        {"", "https://u.example.com", false},
    };
    for (const auto& c : matches) {
        EXPECT_EQ(POSCommunicationServiceTestPeer::matchesTrustedBackendBaseUrl(c.stored, c.offered), c.matches)
            << c.stored << " vs " << c.offered;
    }
}
