#include "services/screen_comm/screen_comm_delivery_pass.h"

#include <algorithm>
#include <climits>
#include <set>
#include <utility>

#include "core/log.h"

namespace kds {
namespace {

using Json = nlohmann::ordered_json;

std::string describe(std::exception_ptr error) { return detail::describeException(error); }

// The identity of a pending message within one delivery run.
std::string messageIdOf(const Json& message) {
    const auto it = message.find("message_id");
    if (it == message.end()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// What a command is about: the order whose commands must keep their order.
// "order_id" of the payload, or the forwarded order's "id"; empty when neither.
std::string orderKeyOf(const Json& message) {
    const auto payload = message.find("payload");
    if (payload == message.end() || !payload->is_object()) return {};
    if (const auto id = payload->find("order_id"); id != payload->end() && id->is_string()) return id->get<std::string>();
    if (const auto order = payload->find("order"); order != payload->end() && order->is_object()) {
        if (const auto id = order->find("id"); id != order->end() && id->is_string()) return id->get<std::string>();
    }
    return {};
}

std::int64_t sequenceOf(const Json& message) {
    const auto it = message.find("delivery_sequence");
    return it != message.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

std::string deviceOf(const Json& entry) {
    const auto target = entry.find("target");
    if (target == entry.end() || !target->is_object()) return std::string();
    const auto id = target->find("deviceId");
    return id != target->end() && id->is_string() ? id->get<std::string>() : std::string();
}

// Whether the stored target record holds an address (it was found once).
bool hasAddress(const Json& entry) {
    const auto target = entry.find("target");
    if (target == entry.end() || !target->is_object()) return false;
    const auto address = target->find("ipAddress");
    return address != target->end() && address->is_string() && !address->get_ref<const std::string&>().empty();
}

const Json& messageOf(const Json& entry) {
    static const Json empty = Json::object();
    const auto message = entry.find("message");
    return message != entry.end() ? *message : empty;
}

// The key of the commands that keep their order: device id, "\n", order key.
std::string orderOf(const Json& entry) { return deviceOf(entry) + '\n' + orderKeyOf(messageOf(entry)); }

} // namespace

ScreenCommDeliveryPass::ScreenCommDeliveryPass(ScreenCommOutbox& outbox, const Clock& clock, Lookup discovered,
                                               Dispatch dispatch, FailedAttempts& failedAttempts,
                                               LastHeard* lastHeard)
    : _outbox(outbox), _clock(clock), _discovered(std::move(discovered)), _dispatch(std::move(dispatch)),
      _failedAttempts(failedAttempts), _lastHeard(lastHeard ? *lastHeard : _ownLastHeard) {}

std::optional<KDSScreen> ScreenCommDeliveryPass::_listed(const std::string& deviceId) const {
    if (!_stations) return _discovered(deviceId);
    for (const auto& station : *_stations) {
        if (station.deviceId() == deviceId) return station;
    }
    return std::nullopt;
}

bool ScreenCommDeliveryPass::_isAnnouncing(const std::string& deviceId) const {
    const auto listed = _listed(deviceId);
    return listed && listed->isOnline();
}

Task<> ScreenCommDeliveryPass::run(std::optional<std::vector<KDSScreen>> stations) {
    _stations = std::move(stations);
    co_await _setAsideForSilentTargets();
    // A station that cannot be reached holds back all of its commands in
    // this pass; a command that an announcing station refused holds back
    // only the later commands about the same order.
    std::set<std::string> failedStations;
    std::set<std::string> heldOrders; // orderOf
    std::set<std::string> triedMessages;
    const auto isEligible = [&](const Json& entry) {
        if (!entry.is_object() || ScreenCommOutbox::isSetAside(entry)) return false;
        if (triedMessages.count(messageIdOf(messageOf(entry)))) return false;
        const std::string deviceId = deviceOf(entry);
        if (failedStations.count(deviceId) || heldOrders.count(orderOf(entry))) return false;
        return !_stations || _isAnnouncing(deviceId);
    };
    // Without a dispatcher nothing can be delivered; everything stays pending.
    while (_dispatch) {
        // Read in place: the committed entries are immutable and held
        // across the awaits below; only tried messages are copied.
        const auto pendingList = _outbox.pendingSnapshot();
        std::vector<const Json*> kept;
        std::set<std::string> inSweep;
        for (const auto& held : pendingList) {
            if (!isEligible(*held)) continue;
            kept.push_back(held.get());
            inSweep.insert(messageIdOf(messageOf(*held)));
        }
        if (kept.empty()) break;
        // Commands refused before are tried after the others, and the
        // commands behind them about the same order wait for them.
        std::vector<const Json*> refusedBefore;
        std::set<std::string> waitingOrders;
        std::vector<const Json*> attempts;
        for (const Json* entry : kept) {
            if (_failedAttempts.count(messageIdOf(messageOf(*entry)))) {
                refusedBefore.push_back(entry);
                waitingOrders.insert(orderOf(*entry));
            } else if (!waitingOrders.count(orderOf(*entry))) {
                attempts.push_back(entry);
            }
        }
        attempts.insert(attempts.end(), refusedBefore.begin(), refusedBefore.end());

        for (const Json* keptEntry : attempts) {
            const Json& entry = *keptEntry;
            // A later entry held back in this pass is not even read.
            if (!isEligible(entry)) continue;
            const Json message = messageOf(entry);
            const std::string messageId = messageIdOf(message);
            if (_failedAttempts.count(messageId)) {
                // A command stored meanwhile goes before another wait on a refused one.
                const auto latest = _outbox.pendingSnapshot();
                const bool arrived = std::any_of(latest.begin(), latest.end(), [&](const auto& held) {
                    return !inSweep.count(messageIdOf(messageOf(*held))) && isEligible(*held);
                });
                if (arrived) break;
            }
            std::optional<KDSScreen> target;
            try {
                target = KDSScreen::fromJson(entry.value("target", Json()));
            } catch (...) {
                // A broken entry must not hold back every command behind it.
                triedMessages.insert(messageId);
                logError("ScreenCommunicationService: Skipping unreadable outbox entry: " +
                         describe(std::current_exception()));
                continue;
            }
            const std::string deviceId = target->deviceId();
            if (failedStations.count(deviceId)) continue;
            triedMessages.insert(messageId);
            const std::optional<KDSScreen> listed = _listed(deviceId);
            KDSScreen destination = listed ? *listed : *target;
            // Stored for a target chosen by id before it was heard of:
            // nowhere to send it until discovery finds the station.
            if (destination.ipAddress().empty()) {
                failedStations.insert(deviceId);
                continue;
            }
            auto channel = ScreenCommSendChannel::sendToNext;
            if (const auto name = entry.find("channel"); name != entry.end() && name->is_string()) {
                channel = screenCommSendChannelFromName(name->get<std::string>()).value_or(channel);
            }
            auto dispatching = _dispatch(destination, channel, message);
            const Outcome outcome = co_await std::move(dispatching);
            if (outcome.delivered) {
                _failedAttempts.erase(messageId);
                _lastHeard[deviceId] = _clock.now();
                auto removing = _outbox.acknowledge(messageId);
                co_await std::move(removing);
                // Held-back commands of this station behind it got new
                // numbers: the next sweep reads them as stored now.
                const auto sequence = sequenceOf(message);
                const bool renumbered = std::any_of(attempts.begin(), attempts.end(), [&](const Json* other) {
                    const Json& otherMessage = messageOf(*other);
                    return !triedMessages.count(messageIdOf(otherMessage)) && deviceOf(*other) == deviceId &&
                           sequenceOf(otherMessage) < sequence;
                });
                if (renumbered) break;
            } else if (!outcome.connected) {
                // No connection at all: the station, not this command, is
                // the trouble, so its later commands would only fail the
                // same way, and the command keeps its place as a silent
                // station's does (no set-aside count).
                failedStations.insert(deviceId);
            } else {
                if (_isAnnouncing(deviceId)) heldOrders.insert(orderOf(entry));
                else failedStations.insert(deviceId);
                co_await _noteFailedAttempt(messageId, entry, deviceId);
            }
        }
    }
}

Task<> ScreenCommDeliveryPass::_setAsideForSilentTargets() {
    // Commands wait for a station that is not announcing (off, moved, retired,
    // reinstalled under a new id, or chosen by an id never heard of), but not
    // without end: the document holding them is rewritten by every change.
    std::map<std::string, std::vector<std::pair<std::string, std::int64_t>>> byTarget; // message id, timestamp
    const KdsDateTime now = _clock.now();
    for (const auto& held : _outbox.pendingSnapshot()) {
        const Json& entry = *held;
        if (!entry.is_object() || ScreenCommOutbox::isSetAside(entry)) continue;
        const std::string deviceId = deviceOf(entry);
        if (deviceId.empty()) continue;
        if (_isAnnouncing(deviceId)) {
            _lastHeard[deviceId] = now;
            continue;
        }
        // A station found before may have answered until this program
        // started: its silence is counted from the first look in this run.
        // A target chosen by id alone was never heard from at all.
        if (hasAddress(entry)) _lastHeard.try_emplace(deviceId, now);
        const auto message = entry.find("message");
        if (message == entry.end() || !message->is_object()) continue;
        const auto messageId = message->find("message_id");
        if (messageId == message->end() || !messageId->is_string()) continue;
        const auto stamp = message->find("timestamp");
        const std::int64_t at = stamp != message->end() && stamp->is_number_integer() ? stamp->get<std::int64_t>()
                                                                                        : INT64_MAX;
        byTarget[deviceId].emplace_back(messageId->get<std::string>(), at);
    }
    const std::int64_t oldest = now.millisSinceEpoch() -
                                std::chrono::duration_cast<std::chrono::milliseconds>(kSilentTargetCommandAge).count();
    std::set<std::string> setAside;
    for (const auto& [deviceId, waiting] : byTarget) {
        // A command waits a day from when it was stored or from when its
        // station was last heard from, whichever is later.
        std::int64_t heard = INT64_MIN;
        if (const auto it = _lastHeard.find(deviceId); it != _lastHeard.end()) heard = it->second.millisSinceEpoch();
        const std::size_t beyond =
            waiting.size() > kMaxSilentTargetCommands ? waiting.size() - kMaxSilentTargetCommands : 0;
        std::size_t count = 0;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            const auto& [messageId, at] = waiting[i];
            if (i >= beyond && std::max(at, heard) >= oldest) continue;
            setAside.insert(messageId);
            ++count;
        }
        if (count > 0) {
            logError("ScreenCommunicationService: Setting aside " + std::to_string(count) + " commands for " +
                     deviceId + ", which is not announcing (more than " + std::to_string(kMaxSilentTargetCommands) +
                     " waiting, or " + std::to_string(kSilentTargetCommandAge.count()) + " hours unheard)");
        }
    }
    if (setAside.empty()) co_return;
    for (const auto& messageId : setAside) _failedAttempts.erase(messageId);
    try {
        auto marking = _outbox.setAside(std::move(setAside));
        co_await std::move(marking);
    } catch (...) {
        logError("ScreenCommunicationService: Failed to set aside commands: " + describe(std::current_exception()));
    }
}

Task<> ScreenCommDeliveryPass::_noteFailedAttempt(const std::string& messageId, const Json& entry,
                                                  const std::string& deviceId) {
    // Only a target that keeps announcing can be told apart from one that is
    // switched off; a silent target keeps its commands pending for ever.
    const auto announcing = _discovered(deviceId);
    if (!announcing || !announcing->isOnline()) co_return;
    const KdsDateTime now = _clock.now();
    auto [it, inserted] = _failedAttempts.try_emplace(messageId, FailedAttempt{0, now});
    FailedAttempt& attempts = it->second;
    ++attempts.count;
    if (attempts.count < kSetAsideAttempts || now - attempts.first < kSetAsideSpan) co_return;
    std::string type = "command";
    if (const auto message = entry.find("message"); message != entry.end() && message->is_object()) {
        if (const auto t = message->find("type"); t != message->end() && t->is_string()) type = t->get<std::string>();
    }
    logError("ScreenCommunicationService: Setting aside " + type + " " + messageId + " for " + deviceId + " after " +
             std::to_string(attempts.count) + " failed attempts");
    _failedAttempts.erase(it);
    try {
        auto marking = _outbox.setAside(messageId);
        co_await std::move(marking);
    } catch (...) {
        logError("ScreenCommunicationService: Failed to set aside " + messageId + ": " +
                 describe(std::current_exception()));
    }
}

} // namespace kds
