// The update bootstrap of the point-of-sale link: UPDATE_BOOTSTRAP checks,
// the token exchange at the update back end, and its address rules.
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QUrl>

#include <QCoroNetworkReply>

#include <memory>

#include "core/log.h"
#include "core/utils/bounded_json.h"
#include "core/utils/text_normalize.h"
#include "services/pos/pos_communication_service.h"
#include "services/pos/pos_message_fields.h"

namespace kds {

namespace {

using Json = nlohmann::ordered_json;
using namespace pos_fields;

constexpr std::string_view kExchangeRoute = "/api/v1/device/kds-updates/exchange";

// Both a scheme and a host are required. "localhost:8080" is refused, for example: its "localhost"
// is read as the scheme, which leaves no host.
std::optional<QUrl> readUrl(std::string_view text) {
    const QUrl url(QString::fromStdString(std::string(trimText(text))), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) return std::nullopt;
    return url;
}

int portOf(const QUrl& url) {
    // QUrl reports -1 when the address names no port; the scheme's usual port then stands in, so
    // https without a port equals https with 443.
    if (url.port() >= 0) return url.port();
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

// "/api//" becomes "/api" and "/" becomes empty, so an address with a bare final slash equals one
// without it.
QString withoutTrailingSlashes(QString path) {
    while (path.endsWith(QLatin1Char('/'))) path.chop(1);
    return path;
}

// The reply body as text in the character set its content type names
// (UTF-8 when it names none or one Qt does not know).
std::string bodyText(QNetworkReply& reply, const QByteArray& body) {
    const auto contentType = reply.header(QNetworkRequest::ContentTypeHeader).toString();
    QString charset;
    // For a type such as application/json; charset="ISO-8859-1" the second part is trimmed, the 8
    // characters of "charset=" are cut off and the quotes removed. If the name occurs twice, the
    // last one counts.
    for (const auto& part : contentType.split(QLatin1Char(';'))) {
        const auto trimmed = part.trimmed();
        if (trimmed.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
            charset = trimmed.mid(8).remove(QLatin1Char('"')).trimmed();
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.toLatin1().constData());
        if (decoder.isValid()) {
            const QString text = decoder.decode(body);
            return text.toStdString();
        }
    }
    return body.toStdString();
}

} // namespace

// Scheme and host are compared without regard to case, the path with regard to it, and ports after
// filling in the default. An address that cannot be read matches nothing, not even itself.
bool POSCommunicationService::_matchesTrustedBackendBaseUrl(const std::string& stored, const std::string& offered) {
    const auto a = readUrl(stored);
    const auto b = readUrl(offered);
    if (!a || !b) return false;
    return a->scheme().compare(b->scheme(), Qt::CaseInsensitive) == 0 &&
           a->host().compare(b->host(), Qt::CaseInsensitive) == 0 && portOf(*a) == portOf(*b) &&
           withoutTrailingSlashes(a->path()) == withoutTrailingSlashes(b->path());
}

// The rule for where the secret may go: https to any host, http to the loopback only, no other
// scheme. An unreadable address is refused.
bool POSCommunicationService::_mayReceivePairingSecret(const std::string& url) {
    const auto parsed = readUrl(url);
    if (!parsed) return false;
    const auto scheme = parsed->scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    // Plain HTTP would show the secret to anyone on the way; only the
    // station's own loopback has no way.
    const auto host = parsed->host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    // QHostAddress reads numeric addresses only and looks up no names, so any other host name
    // gives a null address and is refused.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// A missing callback, a callback without a value and a blank value all count as no stored address.
// _handleUpdateBootstrap then works with the offered one.
std::optional<std::string> POSCommunicationService::_resolveTrustedBackendBaseUrl() const {
    if (!_backendBaseUrl) return std::nullopt;
    auto value = _backendBaseUrl();
    if (!value) return std::nullopt;
    const std::string trimmed(trimText(*value));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// The secret is fetched through the callback at each call and not kept here. Without one, the
// bootstrap ends before any exchange.
std::optional<std::string> POSCommunicationService::_resolveBootstrapVerifier() const {
    if (!_pairingSecret) return std::nullopt;
    const std::string trimmed(trimText(_pairingSecret()));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

// Ties the message to a verified handshake of the same client, exchanges its token, publishes the
// access token and then acknowledges. The message is taken by value because a coroutine can
// outlive its caller's argument.
Task<> POSCommunicationService::_handleUpdateBootstrap(Json message) {
    // Every unmet condition ends the handling without reply or log line.
    std::string address;
    std::int64_t port = 0;
    std::string stationId, challenge, offeredBaseUrl, bootstrapToken;
    try {
        // The client's address and port form the handshake key and are also the target of the
        // acknowledgement, so both must be present.
        const auto addressValue = optionalText(message, "_clientAddress");
        const auto portValue = optionalInteger(message, "_clientPort");
        if (!addressValue || !portValue) co_return;
        address = *addressValue;
        port = *portValue;
        // The clean-up comes before the lookup below, so it cannot remove the entry that the
        // iterator points to.
        _cleanupExpiredVerifiedHandshakes();
        const Json& payload = objectOrEmpty(message, "payload");
        // A missing field reads as empty text, and each of the four is refused further down when
        // empty.
        const auto read = [&](const char* key) { return std::string(trimText(optionalText(payload, key).value_or(""))); };
        stationId = read("station_id");
        challenge = read("handshake_challenge");
        offeredBaseUrl = read("backend_base_url");
        bootstrapToken = read("update_bootstrap_token");
    } catch (...) {
        co_return;
    }
    const std::string ownId = _ownStationId ? std::string(trimText(*_ownStationId)) : std::string();
    const auto trustedBaseUrl = _resolveTrustedBackendBaseUrl();
    const auto secret = _resolveBootstrapVerifier();

    const auto key = _handshakeKey(address, port);
    const auto handshake = _verifiedHandshakes.find(key);
    if (handshake == _verifiedHandshakes.end() || _isVerifiedHandshakeExpired(handshake->second)) co_return;
    if (ownId.empty() || stationId != ownId) co_return;
    // The challenge must be the one of this client's own handshake, and that handshake must have
    // been made for the same station. A valid challenge from another connection is not enough.
    if (challenge.empty() || challenge != handshake->second.challenge || handshake->second.stationId != stationId) {
        co_return;
    }
    if (offeredBaseUrl.empty()) co_return;
    if (trustedBaseUrl && !_matchesTrustedBackendBaseUrl(*trustedBaseUrl, offeredBaseUrl)) co_return;
    if (!secret || bootstrapToken.empty()) co_return;
    // When an address is stored, its own text is used, even if the offered one matched in a
    // different spelling.
    const auto baseUrl = trustedBaseUrl ? *trustedBaseUrl : offeredBaseUrl;
    if (!_mayReceivePairingSecret(baseUrl)) co_return;

    // The handshake iterator is not used after this point. The map can change while the exchange
    // is awaited, so the erase below goes by key.
    auto exchanging = _defaultBootstrapTokenExchange(baseUrl, bootstrapToken, *secret);
    const auto accessToken = co_await std::move(exchanging);
    if (!accessToken || trimText(*accessToken).empty()) co_return;

    // The handshake is used up only by a successful exchange. After a failed one it stays, and the
    // client can try again until it expires.
    _verifiedHandshakes.erase(key);
    _updateBootstrapStream.add(KdsUpdateBootstrapSync{baseUrl, std::string(trimText(*accessToken))});
    // The secret is fetched again, so the acknowledgement is built with the value that holds after
    // the wait.
    const auto ack = _outbound.buildUpdateBootstrapAck(_resolveBootstrapVerifier(), _ownStationId, challenge,
                                                       _ownStationName);
    _sendTargetedMessage(address, port, ack, "UPDATE_BOOTSTRAP_ACK");
}

// Returns the trimmed access token, or none for a refused address, a timeout, an HTTP error or an
// unusable reply. The texts are taken by value, so they stay alive in the coroutine while it
// waits.
Task<std::optional<std::string>> POSCommunicationService::_defaultBootstrapTokenExchange(std::string baseUrl,
                                                                                        std::string bootstrapToken,
                                                                                        std::string bootstrapVerifier) {
    // Nothing here is logged: the request carries the pairing secret.
    ++_runningExchanges;
    // The destructor lowers the count on every way out: each co_return, an exception, or the
    // destruction of the suspended coroutine.
    struct Running {
        int& count;
        ~Running() { --count; }
    } running{_runningExchanges};

    const QUrl url(QString::fromStdString(baseUrl + std::string(kExchangeRoute)), QUrl::StrictMode);
    // The address rule is tested here as well, so it holds for every call and not just for callers
    // that have tested it.
    if (!url.isValid() || !_mayReceivePairingSecret(baseUrl)) co_return std::nullopt;

    // The client is declared before the reply, so the reply is destroyed first. In the opposite
    // order the client would delete the reply as its child, and the reply's own pointer would
    // delete it again.
    auto client = std::make_unique<QNetworkAccessManager>();
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(bootstrapToken));
    request.setRawHeader("Content-Type", "application/json");
    // A redirect would carry the secret to an address nobody vouched for.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        auto ssl = QSslConfiguration::defaultConfiguration();
        // The extra certificates are added to the default ones and do not replace them. With peer
        // verification on, a certificate that fails the check ends the request with an error.
        if (!_extraCaCertificates.isEmpty()) ssl.addCaCertificates(_extraCaCertificates);
        ssl.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(ssl);
    }
    Json body = Json::object();
    body["bootstrapVerifier"] = bootstrapVerifier;
    const auto bodyText_ = body.dump();

    std::unique_ptr<QNetworkReply> reply(
        client->post(request, QByteArray(bodyText_.data(), static_cast<qsizetype>(bodyText_.size()))));
    auto waiting = qCoro(reply.get()).waitForFinished(kExchangeTimeout);
    const bool finished = co_await std::move(waiting);
    // The time limit ran out: the request is aborted so that it does not go on in the background.
    if (!finished) {
        reply->abort();
        co_return std::nullopt;
    }
    // No status at all means that no HTTP answer came, for example because the connection failed.
    const auto status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || status.toInt() >= 400) co_return std::nullopt;
    if (reply->error() != QNetworkReply::NoError) co_return std::nullopt;
    const auto text = bodyText(*reply, reply->readAll());
    if (trimText(text).empty()) co_return std::nullopt;
    const auto json = parseBoundedJson<Json>(text);
    if (json.is_discarded() || !json.is_object()) co_return std::nullopt;
    // The token may stand at the top level or inside "data": {"accessToken":"x"} and
    // {"data":{"accessToken":"x"}} both give "x". A null "data" counts as absent, any other
    // non-object ends without a token. When "data" is an object, only that object is searched.
    const Json* holder = &json;
    const auto data = json.find("data");
    if (data != json.end() && !data->is_null()) {
        if (!data->is_object()) co_return std::nullopt;
        holder = &*data;
    }
    const auto token = holder->find("accessToken");
    if (token == holder->end() || token->is_null()) co_return std::nullopt;
    if (!token->is_string()) co_return std::nullopt;
    const std::string trimmed(trimText(token->get<std::string>()));
    if (trimmed.empty()) co_return std::nullopt;
    co_return trimmed;
}

} // namespace kds
