#pragma once
// One delivery run over the station outbox. It sweeps the outbox in order,
// hands each pending command to the dispatch and removes it when
// acknowledged, sweeping again until nothing is left to try.
//
// A failure of a station that is not announcing holds back all its later
// commands in the run; a command refused by an announcing station holds back
// only its later commands about the same order ("order_id" of the payload, or
// the forwarded order's "id"), and commands refused before are tried after
// the others of a sweep. A station that takes no connection at all (refused,
// unreachable) holds back all its later commands in the run, whether it
// announces or not, and such a failure is not counted. A command that keeps
// failing while its target keeps announcing (kSetAsideAttempts failed
// attempts over at least kSetAsideSpan) is set aside in the outbox, so the
// commands behind it are delivered; a target that is silent or takes no
// connection keeps its commands pending. Of the commands of a target that
// is not announcing (whether it ever had an address or not), at most the
// newest kMaxSilentTargetCommands wait, and only while they were stored or
// the target was last heard from (see LastHeard) within
// kSilentTargetCommandAge: the run first sets aside the others, with one log
// line per target.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/async/task.h"
#include "core/time/clock.h"
#include "data/models/kds_screen.h"
#include "services/screen_comm/screen_comm_outbox.h"
#include "services/screen_comm/screen_command_messages.h"

namespace kds {

class ScreenCommDeliveryPass {
public:
    using Json = nlohmann::ordered_json;

    static constexpr int kSetAsideAttempts = 50;
    static constexpr std::chrono::minutes kSetAsideSpan{10};
    static constexpr std::size_t kMaxSilentTargetCommands = 1000;
    static constexpr std::chrono::hours kSilentTargetCommandAge{24};

    // What the dispatch of one message came to: acknowledged or not, and
    // whether any connection to the station was made.
    struct Outcome {
        bool delivered = false;
        bool connected = true;
    };
    // Delivers one message to one station. Must not fail.
    using Dispatch = std::function<Task<Outcome>(KDSScreen destination, ScreenCommSendChannel channel, Json message)>;
    // The station discovery lists under an id now, or none.
    using Lookup = std::function<std::optional<KDSScreen>(const std::string& deviceId)>;
    // The failed attempts of each command (by message id) while its target
    // announced; kept from run to run by the owner.
    struct FailedAttempt {
        int count = 0;
        KdsDateTime first;
    };
    using FailedAttempts = std::map<std::string, FailedAttempt>;
    // When each station (by device id) was last heard from: it acknowledged
    // a command, or a run found it announcing, or (found before, silent
    // since this program started) a run first looked at its commands; kept
    // from run to run by the owner.
    using LastHeard = std::map<std::string, KdsDateTime>;

    // Every reference must outlive the pass. Without a dispatch nothing is
    // delivered and everything stays pending. Without `lastHeard` the run
    // keeps its own.
    ScreenCommDeliveryPass(ScreenCommOutbox& outbox, const Clock& clock, Lookup discovered, Dispatch dispatch,
                           FailedAttempts& failedAttempts, LastHeard* lastHeard = nullptr);

    // One run. With `stations` (the list discovery just published) only the
    // commands of its announcing stations are tried, at the addresses it
    // gives; without, every command, at the addresses `discovered` gives (else
    // the stored one). Fails when an outbox change fails (an acknowledgement).
    Task<> run(std::optional<std::vector<KDSScreen>> stations);

private:
    // The station listed under `deviceId` for this run.
    std::optional<KDSScreen> _listed(const std::string& deviceId) const;
    bool _isAnnouncing(const std::string& deviceId) const;
    Task<> _setAsideForSilentTargets();
    // Counts a failed delivery; sets the command aside once the rule says so.
    Task<> _noteFailedAttempt(const std::string& messageId, const Json& entry, const std::string& deviceId);

    ScreenCommOutbox& _outbox;
    const Clock& _clock;
    Lookup _discovered;
    Dispatch _dispatch;
    FailedAttempts& _failedAttempts;
    LastHeard _ownLastHeard;
    LastHeard& _lastHeard;
    std::optional<std::vector<KDSScreen>> _stations;
};

} // namespace kds
