// The handshake of the point-of-sale link: the station identity and name a
// point of sale may give, the business languages it carries, and the
// verified handshakes an update bootstrap may use.
#include <regex>
#include <string>

#include "core/utils/text_normalize.h"
#include "services/clover/clover_link_identity.h"
#include "services/pos/pos_communication_service.h"
#include "services/pos/pos_message_fields.h"

namespace kds {

using namespace pos_fields;

// Decides whether a complete offer, id and name, may replace the station's own identity. The own
// id must still have the generated form, and the own name must be empty, equal to the offered one,
// or one of four stock names. So "KDS-7F3A91BC" named "Kitchen" yields to an offer named "Grill",
// while the same id named "Bar" does not.
bool POSCommunicationService::_shouldAdoptStationIdentity(const std::optional<std::string>& ownId,
                                                          const std::optional<std::string>& ownName,
                                                          const std::optional<std::string>& offeredId,
                                                          const std::optional<std::string>& offeredName) {
    if (!offeredId || offeredId->empty() || !offeredName || offeredName->empty() || !ownId || ownId->empty()) {
        return false;
    }
    static const std::regex generatedId("^KDS-[A-Z0-9]{8}$");
    // An id in any other form counts as assigned and stays: "grill-1" or "KDS-12" fails the match.
    if (!std::regex_match(*ownId, generatedId)) return false;
    // The station keeps ids the settings and the link identity would refuse.
    if (!CloverLinkIdentity::isValidScreenId(std::string(trimText(*offeredId)))) return false;
    const auto own = toLowerAscii(ownName ? trimText(*ownName) : std::string_view());
    // Names compare trimmed and without regard to ASCII case, so "grill " and "Grill" agree.
    if (!own.empty() && own != toLowerAscii(trimText(*offeredName))) {
        return own == "kitchen" || own == "kds" || own == "velkokds" || own == "velko kds";
    }
    return true;
}

// Sets id and name as a pair. A blank half drops the whole call, and an unchanged pair publishes
// nothing; both fields are set before the event goes out, so a listener that reads them finds the
// new pair.
void POSCommunicationService::_applyStationIdentity(const std::string& id, const std::string& name) {
    const std::string trimmedId(trimText(id));
    const std::string trimmedName(trimText(name));
    if (trimmedId.empty() || trimmedName.empty()) return;
    const bool changed = _ownStationId != trimmedId || _ownStationName != trimmedName;
    _ownStationId = trimmedId;
    _ownStationName = trimmedName;
    if (changed) _stationIdentityUpdateStream.add(StationIdentityUpdate{trimmedId, trimmedName});
}

void POSCommunicationService::_applyStationName(const std::string& name) {
    const std::string trimmed(trimText(name));
    if (trimmed.empty() || _ownStationName == trimmed) return;
    _ownStationName = trimmed;
    _stationNameUpdateStream.add(trimmed);
}

void POSCommunicationService::_syncStationNameFromOrderPayload(const Json& orderObject) {
    const auto name = optionalText(orderObject, "station_name");
    if (name) _applyStationName(*name);
}

// Absent languages keep the last known ones, and a repeated handshake with equal settings
// publishes nothing.
void POSCommunicationService::_applyBusinessLanguages(const std::optional<AppLanguageSettings>& languages) {
    if (!languages) return;
    if (_lastBusinessLanguages == languages) return;
    _lastBusinessLanguages = languages;
    _businessLanguagesUpdateStream.add(*languages);
}

// The port is part of the key, so two links from one host hold separate handshakes.
std::string POSCommunicationService::_handshakeKey(const std::string& address, std::int64_t port) {
    return address + ":" + std::to_string(port);
}

// The comparison is strict: a handshake whose expiry equals the current time still counts.
bool POSCommunicationService::_isVerifiedHandshakeExpired(const _VerifiedHandshake& handshake) const {
    return handshake.expiresAt.isBefore(_clock.now());
}

void POSCommunicationService::_cleanupExpiredVerifiedHandshakes() {
    std::erase_if(_verifiedHandshakes, [this](const auto& entry) { return _isVerifiedHandshakeExpired(entry.second); });
}

// Reads every field first, then settles the identity, and for a handshake that names this station
// takes the languages, records the challenge and answers.
void POSCommunicationService::_handleHandshake(const Json& message) {
    _cleanupExpiredVerifiedHandshakes();
    std::optional<std::string> address;
    std::optional<std::int64_t> port;
    std::optional<std::string> offeredId, offeredName, challenge;
    std::optional<AppLanguageSettings> languages;
    // Nothing is applied inside this block, so a wrongly typed field leaves name, id and languages
    // as they were.
    try {
        address = optionalText(message, "_clientAddress");
        port = optionalInteger(message, "_clientPort");
        const Json& payload = objectOrEmpty(message, "payload");
        const auto trimmedText = [&](const char* key) -> std::optional<std::string> {
            const auto value = optionalText(payload, key);
            if (!value) return std::nullopt;
            return std::string(trimText(*value));
        };
        offeredId = trimmedText("station_id");
        offeredName = trimmedText("station_name");
        challenge = trimmedText("handshake_challenge");
        const auto found = payload.find("languages");
        if (found != payload.end()) languages = AppLanguageSettings::fromPayload(*found);
    } catch (...) {
        // A wrongly typed handshake is answered by nobody.
        return;
    }
    const std::string ownId = _ownStationId ? std::string(trimText(*_ownStationId)) : std::string();
    // Compared before adoption, which overwrites the own id.
    const bool sameId = offeredId && !offeredId->empty() && !ownId.empty() && *offeredId == ownId;
    const bool adopt = _shouldAdoptStationIdentity(ownId, _ownStationName, offeredId, offeredName);
    if (adopt) {
        _applyStationIdentity(*offeredId, *offeredName);
    } else if (sameId && offeredName && !offeredName->empty()) {
        _applyStationName(*offeredName);
    }
    // Without a return address there is no answer, though an identity or name applied above stays.
    // Past this line the offered id is known to be non-empty, which the dereference below relies
    // on.
    if (!address || !port || (!sameId && !adopt)) return;

    _applyBusinessLanguages(languages);
    if (challenge && !challenge->empty()) {
        // A new challenge from the same address and port replaces the earlier one and restarts its
        // lifetime.
        _verifiedHandshakes[_handshakeKey(*address, *port)] = _VerifiedHandshake{
            *offeredId, *challenge, _clock.now().add(std::chrono::duration_cast<std::chrono::microseconds>(
                                        kVerifiedHandshakeLifetime))};
    }
    // Built after adoption, so the answer carries the id and name just taken over. An unset
    // update-access callback counts as no access.
    const auto ack = _outbound.buildHandshakeAck(_activeOrderCount, _resolveBootstrapVerifier(), _ownStationId,
                                                 challenge, _hasUpdateAccess ? _hasUpdateAccess() : false,
                                                 _ownStationName);
    _sendTargetedMessage(*address, *port, ack, "HANDSHAKE_ACK");
    _peerLog.logLine(*address, "handshake",
                     std::string(kLogPrefix) + "Handshake completed with " + *address + ":" + std::to_string(*port));
}

} // namespace kds
