/*
 * Forwards calls from tests to members of two services that start with an underscore, so a test
 * runs the link's own code rather than a copy of its rules. The wrappers are static, hold no state
 * and pass their arguments on unchanged. Three of the rules and the proof are static in the
 * services too and need no service object; handling a message and running the token exchange work
 * on the service the test passes in, and so on its current state.
 */
#pragma once
// Test peers of the point-of-sale link: what its tests check directly and the
// link keeps to itself (a received message handed in without a socket, the
// pure rules of the handshake and the update bootstrap, the bootstrap proof).
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/async/task.h"
#include "services/pos/pos_communication_service.h"
#include "services/pos/pos_outbound_message_service.h"

namespace kds {

class POSCommunicationServiceTestPeer {
public:
    using Json = nlohmann::ordered_json;

    // The message comes in already parsed, so splitting the stream into lines and parse errors
    // stay outside what this call can exercise.
    static void handleMessage(POSCommunicationService& service, const Json& message) {
        service._handleMessage(message);
    }
    static std::string ackMessageId(const Json& message) { return POSCommunicationService::_ackMessageId(message); }
    // The optionals let a test tell an absent id or name from an empty one.
    static bool shouldAdoptStationIdentity(const std::optional<std::string>& ownId,
                                           const std::optional<std::string>& ownName,
                                           const std::optional<std::string>& offeredId,
                                           const std::optional<std::string>& offeredName) {
        return POSCommunicationService::_shouldAdoptStationIdentity(ownId, ownName, offeredId, offeredName);
    }
    static bool matchesTrustedBackendBaseUrl(const std::string& stored, const std::string& offered) {
        return POSCommunicationService::_matchesTrustedBackendBaseUrl(stored, offered);
    }
    static bool mayReceivePairingSecret(const std::string& url) {
        return POSCommunicationService::_mayReceivePairingSecret(url);
    }
    // Not a coroutine itself: it returns the service's task as it is, so the service must outlive
    // that task.
    static Task<std::optional<std::string>> defaultBootstrapTokenExchange(POSCommunicationService& service,
                                                                          std::string baseUrl,
                                                                          std::string bootstrapToken,
                                                                          std::string bootstrapVerifier) {
        return service._defaultBootstrapTokenExchange(std::move(baseUrl), std::move(bootstrapToken),
                                                      std::move(bootstrapVerifier));
    }
};

class PosOutboundMessageServiceTestPeer {
public:
    static std::optional<std::string> buildBootstrapProof(const std::optional<std::string>& pairingSecret,
                                                          const std::optional<std::string>& challenge) {
        return PosOutboundMessageService::_buildBootstrapProof(pairingSecret, challenge);
    }
};

} // namespace kds
