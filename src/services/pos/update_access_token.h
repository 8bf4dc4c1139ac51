#pragma once
// The pre-check of a stored update access token. The token is three parts
// joined by "."; the middle one is a base64url (padding optional) UTF-8 JSON
// object of claims. It passes when its "exp" (whole seconds since the epoch,
// a number or a text holding an integer) lies after now, "tokenType" is
// "device" and "deviceScope" is "update". The signature is not checked here;
// the update back end does that. Never fails: a malformed token is false.
#include <cstdint>
#include <string_view>

namespace kds {

bool _isTrustedUpdateAccessToken(std::string_view token);
// With the current time given, in whole seconds since the epoch.
bool _isTrustedUpdateAccessToken(std::string_view token, std::int64_t nowEpochSeconds);

} // namespace kds
