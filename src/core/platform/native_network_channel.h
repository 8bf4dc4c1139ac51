#pragma once
// The network question the application asks of its host platform: which local
// IPv4 address reaches a given peer. It keeps the shape of a method call on
// the channel "velkokds_clover/network" (a method name and an arguments map),
// answered synchronously:
//   method "localAddressForPeer", arguments {"peer": "<dotted-decimal IPv4>"}
//   success: the local address as dotted-decimal text
//   error "invalid_peer", message "A numeric IPv4 peer is required"
//   error "route_unavailable", message the socket error code in decimal
//   any other method: not implemented
// Nothing is kept between calls; the socket is opened and closed per call.
#include <QString>
#include <QVariant>

#include "core/errors.h"

namespace kds {

inline constexpr const char* kNetworkChannelName = "velkokds_clover/network";
inline constexpr const char* kLocalAddressForPeerMethod = "localAddressForPeer";

struct NativeMethodReply {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    QString value;   // success
    QString code;    // error
    QString message; // error

    static NativeMethodReply success(QString value) { return {Kind::success, std::move(value), {}, {}}; }
    static NativeMethodReply error(QString code, QString message) {
        return {Kind::error, {}, std::move(code), std::move(message)};
    }
};

// An error reply raised as an exception: what() is "<code>: <message>".
class NativeChannelError : public KdsError {
public:
    NativeChannelError(const QString& code, const QString& message)
        : KdsError((code + QStringLiteral(": ") + message).toStdString()), _code(code.toStdString()) {}
    const std::string& code() const { return _code; }

private:
    std::string _code;
};

// The channel's handler: answers exactly once for any method name.
NativeMethodReply handleNetworkMethodCall(const QString& method, const QVariant& arguments);

// The one method, called directly.
NativeMethodReply localAddressForPeer(const QVariant& arguments);

} // namespace kds
