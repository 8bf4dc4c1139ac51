#pragma once
// The station's link identity: its screen id, a self-signed certificate and
// the private key, made once per data folder and kept in "identity.json":
//   {"screenId": "...", "certificate": "<PEM, CR LF between lines>",
//    "privateKey": "<PKCS #8 PEM, LF between lines>"}
// The file holds a private key: it is written owner-readable only, through
// "identity.json.pending" (fsync'ed, then renamed into place).
#include <filesystem>
#include <string>

#include <QSslConfiguration>

#include "core/async/task.h"
#include "services/clover/clover_environment.h"

namespace kds {

class CloverLinkIdentity {
public:
    CloverLinkIdentity(CloverEnvironment profile, std::filesystem::path directory, std::string screenId,
                       std::string certificate, std::string privateKey);

    // Loads the identity from `directory`, or makes one (key and certificate
    // on a worker thread) when none is stored. Fails with CloverLinkException
    // "invalid_screen_identity" or "screen_identity_changed"; file and JSON
    // errors propagate.
    static Task<CloverLinkIdentity> loadOrCreate(std::filesystem::path directory, std::string screenId,
                                                 CloverEnvironment profile);

    // As loadOrCreate, but an identity stored for another screen id is
    // replaced by a new one for `screenId` (one log line names both ids), and
    // a stored file that cannot be read as an identity is moved aside as
    // "identity.damaged-<n>.json" and replaced by a new one (one log line).
    static Task<CloverLinkIdentity> loadOrRenew(std::filesystem::path directory, std::string screenId,
                                                CloverEnvironment profile);

    static bool isValidScreenId(const std::string& screenId);

    const CloverEnvironment& profile() const { return _profile; }
    const std::filesystem::path& directory() const { return _directory; }
    const std::string& screenId() const { return _screenId; }
    const std::string& certificate() const { return _certificate; }
    const std::string& privateKey() const { return _privateKey; }

    // Server-side TLS settings: TLS 1.2 or later with this certificate and key.
    QSslConfiguration securityContext() const;

    struct Record {
        std::string screenId;
        std::string certificate;
        std::string privateKey;
    };

private:
    friend class CloverLinkIdentityTestPeer;

    // Generates a record (RSA 3072, self-signed X.509); blocking, for a worker.
    static Record _generateRecord(const std::string& screenId);
    // The same on a worker thread, completing on the event loop.
    static Task<Record> _generateOnWorker(std::string screenId);
    // A new identity for `screenId`, stored in `directory` as "identity.json".
    static Task<CloverLinkIdentity> _createIdentity(std::filesystem::path directory, std::string screenId,
                                                    CloverEnvironment profile);

    CloverEnvironment _profile;
    std::filesystem::path _directory;
    std::string _screenId;
    std::string _certificate;
    std::string _privateKey;
};

} // namespace kds
