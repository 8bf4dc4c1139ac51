#pragma once
// An error of the pairing link and the link identity, carrying a reason code
// ("invalid_screen_identity", "screen_identity_changed", ...).
#include <string>

#include "core/errors.h"

namespace kds {

class CloverLinkException : public KdsError {
public:
    explicit CloverLinkException(std::string reason)
        : KdsError("CloverLinkException(" + reason + ")"), _reason(std::move(reason)) {}
    const std::string& reason() const { return _reason; }

private:
    std::string _reason;
};

} // namespace kds
