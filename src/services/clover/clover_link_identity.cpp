/*
 * Makes, stores and reloads the station's self-signed certificate and RSA key, and turns them into
 * TLS settings. loadOrCreate checks the screen id, then either reads the stored file or hands over
 * to _createIdentity, which generates on a worker thread, writes the file and only then returns
 * the identity. loadOrRenew wraps loadOrCreate and remakes the identity when the stored file is
 * damaged or names another station. A new identity is completed through the application's event
 * loop, so that loop must run for the wait to end.
 */
#include "services/clover/clover_link_identity.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSslCertificate>
#include <QSslKey>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/async/completion.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/utils/bounded_json.h"
#include "data/datasources/local/box/box_file.h"
#include "services/clover/clover_link_exception.h"

namespace kds {

namespace {
constexpr const char* kIdentityFile = "identity.json";
constexpr const char* kPendingSuffix = ".pending";
constexpr int kKeyBits = 3072;
// The validity starts five minutes back, so a peer whose clock runs a little behind does not find
// the certificate not yet valid.
constexpr long kNotBeforeSlackSeconds = 300;
constexpr int kValidityDays = 3650;
// The second alternative name; the same on every station.
constexpr const char* kLocalHostName = "velkokds-clover.local";

[[noreturn]] void failOpenSsl(const std::string& what) { throw StateError("Link identity: " + what + " failed"); }

// The free function is a template argument, so the deleter holds no state and the aliases below
// need no deleter passed at construction.
template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;
using BnPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BIGNUM, BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Encodes to base64 in lines of 64 characters, with no break after the last. 50 bytes give 4 * (52
// / 3) = 68 characters: one line of 64 and one of 4. EVP_EncodeBlock also writes a closing zero,
// which lands on the string's own terminator.
std::string base64Lines(const unsigned char* data, int length, const char* lineBreak) {
    std::string encoded(static_cast<std::size_t>(4 * ((length + 2) / 3)), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()), data, length);
    encoded.resize(static_cast<std::size_t>(written));
    std::string out;
    for (std::size_t at = 0; at < encoded.size(); at += 64) {
        if (at) out += lineBreak;
        out += encoded.substr(at, 64);
    }
    return out;
}

std::string certificatePem(X509* certificate) {
    // A null pointer makes i2d_X509 allocate the buffer, which must then go back through
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_X509(certificate, &der);
    if (length <= 0) failOpenSsl("certificate encoding");
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(der, [](unsigned char* p) { OPENSSL_free(p); });
    return "-----BEGIN CERTIFICATE-----\r\n" + base64Lines(der, length, "\r\n") + "\r\n-----END CERTIFICATE-----\r\n";
}

std::string privateKeyPem(EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        failOpenSsl("key encoding");
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    // The bytes still belong to the BIO, so they are copied before it is freed on return.
    return std::string(data, static_cast<std::size_t>(length));
}

std::string readFile(const std::filesystem::path& path) {
    // Anything but a file in its place (a folder, a pipe that would block the
    // start for ever, a device) is no stored identity.
    std::error_code statError;
    if (!std::filesystem::is_regular_file(path, statError)) throw FormatError("Link identity: not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "Cannot read " + path.string());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes the pending file owner-only, forces it to disk, then moves it into place.
void writeIdentityFile(const std::filesystem::path& directory, const std::string& text) {
    // Both names lie in one folder, so the rename swaps the file in a single step: a reader finds
    // the old text or the new, not a half-written one.
    const auto target = directory / kIdentityFile;
    const auto pending = directory / (std::string(kIdentityFile) + kPendingSuffix);
    const int fd = ::open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot write " + pending.string());
    ::fchmod(fd, 0600); // an older pending file may have had wider rights
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked for; the loop goes on from `done`.
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            // Saved first, since close may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "Cannot write " + pending.string());
        }
        done += static_cast<std::size_t>(n);
    }
    // Without this flush before the rename, a power cut could leave the final name on a file whose
    // text never reached the disk.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "Cannot flush " + pending.string());
    }
    ::close(fd);
    std::filesystem::rename(pending, target);
    // Flushing the folder makes the rename itself last through a power cut. A folder that cannot
    // be opened is passed over, as the file is already in place.
    const int dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

} // namespace

// Runs the generation on a worker thread; the result comes back on the event loop.
Task<CloverLinkIdentity::Record> CloverLinkIdentity::_generateOnWorker(std::string screenId) {
    Completion<CloverLinkIdentity::Record> done;
    // The detached thread works on its own copies, not on the coroutine's variables. The copies of
    // `done` share one state, which is how the result reaches the co_await below.
    std::thread([done, screenId]() mutable {
        std::optional<CloverLinkIdentity::Record> record;
        std::exception_ptr error;
        try {
            record = _generateRecord(screenId);
        } catch (...) {
            // An exception that leaves a thread's function ends the program, so it is carried
            // across and fails the waiting coroutine instead.
            error = std::current_exception();
        }
        // Queued to the application object's thread, so the completion happens there and not on
        // the worker.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done, record = std::move(record), error]() mutable {
                if (error) done.fail(error);
                else done.complete(std::move(*record));
            },
            Qt::QueuedConnection);
    }).detach();
    co_return co_await done.result();
}

CloverLinkIdentity::CloverLinkIdentity(CloverEnvironment profile, std::filesystem::path directory, std::string screenId,
                                       std::string certificate, std::string privateKey)
    : _profile(std::move(profile)), _directory(std::move(directory)), _screenId(std::move(screenId)),
      _certificate(std::move(certificate)), _privateKey(std::move(privateKey)) {}

bool CloverLinkIdentity::isValidScreenId(const std::string& screenId) {
    // "KDS-7" passes; "KDS-" and "KDS-a_b" do not. The longest id has 4 + 64 = 68 characters. The
    // accepted characters also fit the PrintableString used for the certificate's name.
    static const std::regex pattern("^KDS-[A-Za-z0-9-]{1,64}$");
    return std::regex_match(screenId, pattern);
}

// Fills the certificate field by field and signs it last, because the signature covers the fields
// as they stand at that moment; one changed afterwards would make it invalid. A failing OpenSSL
// step throws StateError, and the owning pointers release what was made so far.
CloverLinkIdentity::Record CloverLinkIdentity::_generateRecord(const std::string& screenId) {
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(kKeyBits)));
    if (!key) failOpenSsl("key generation");

    X509Ptr certificate(X509_new());
    // X.509 counts versions from zero: 2 means version 3, the one that allows extensions.
    if (!certificate || X509_set_version(certificate.get(), 2) != 1) failOpenSsl("certificate");

    // 2^128 plus 128 random bits: sixteen random bytes behind a leading 01.
    unsigned char serial[17];
    // The leading 01 keeps the serial positive and its length fixed at 17 bytes.
    serial[0] = 0x01;
    if (RAND_bytes(serial + 1, 16) != 1) failOpenSsl("random serial");
    BnPtr serialNumber(BN_bin2bn(serial, sizeof(serial), nullptr));
    if (!serialNumber || !BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(certificate.get()))) {
        failOpenSsl("serial number");
    }

    // This name belongs to the certificate and is not freed here. Setting it as the issuer too is
    // what a self-signed certificate needs.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    const std::string commonName = "VelkoKDS-" + screenId;
    if (X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_PRINTABLESTRING,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), name) != 1) {
        failOpenSsl("certificate name");
    }

    // Both times count from now: the start is now - 300 s and the end is now + 3650 days - 300 s,
    // so the span is exactly 3650 days.
    if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -kNotBeforeSlackSeconds) ||
        !X509_time_adj_ex(X509_getm_notAfter(certificate.get()), kValidityDays, -kNotBeforeSlackSeconds, nullptr)) {
        failOpenSsl("certificate validity");
    }
    if (X509_set_pubkey(certificate.get(), key.get()) != 1) failOpenSsl("certificate key");

    const std::string altNames = std::string("DNS:127.0.0.1,DNS:") + kLocalHostName;
    ExtPtr extension(X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, altNames.c_str()));
    // X509_add_ext stores a copy, so `extension` still frees its own.
    if (!extension || X509_add_ext(certificate.get(), extension.get(), -1) != 1) failOpenSsl("alternative names");

    // X509_sign returns the signature's length, not 1, on success.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) failOpenSsl("certificate signature");

    return Record{screenId, certificatePem(certificate.get()), privateKeyPem(key.get())};
}

// Generates a new identity on a worker and stores it as "identity.json".
Task<CloverLinkIdentity> CloverLinkIdentity::_createIdentity(std::filesystem::path directory, std::string screenId,
                                                             CloverEnvironment profile) {
    auto generating = _generateOnWorker(screenId);
    const CloverLinkIdentity::Record record = co_await std::move(generating);
    nlohmann::ordered_json json = {
        {"screenId", record.screenId}, {"certificate", record.certificate}, {"privateKey", record.privateKey}};
    // Stored before the identity is handed out: if the write fails, the caller gets the error and
    // not a key that the next start could not find.
    writeIdentityFile(directory, json.dump());
    co_return CloverLinkIdentity(std::move(profile), std::move(directory), std::move(screenId), record.certificate,
                                 record.privateKey);
}

Task<CloverLinkIdentity> CloverLinkIdentity::loadOrCreate(std::filesystem::path directory, std::string screenId,
                                                          CloverEnvironment profile) {
    if (!isValidScreenId(screenId)) throw CloverLinkException("invalid_screen_identity");
    // A file in the folder's place is moved aside: the station still starts.
    box::ensureFolder(directory);
    const auto path = directory / kIdentityFile;
    if (std::filesystem::exists(path)) {
        const auto json = parseBoundedJsonOrThrow(readFile(path)); // a parse error propagates
        if (!json.is_object()) throw FormatError("Link identity: identity.json is not a JSON object");
        // The id is compared before the other fields are read, so another station's file reports
        // the changed id even when its certificate is missing.
        const auto stored = json.find("screenId");
        if (stored == json.end() || !stored->is_string() || stored->get<std::string>() != screenId) {
            throw CloverLinkException("screen_identity_changed");
        }
        const auto text = [&](const char* key) {
            const auto it = json.find(key);
            if (it == json.end() || !it->is_string()) throw FormatError(std::string("Link identity: missing ") + key);
            return it->get<std::string>();
        };
        co_return CloverLinkIdentity(std::move(profile), std::move(directory), screenId, text("certificate"),
                                     text("privateKey"));
    }
    auto creating = _createIdentity(std::move(directory), std::move(screenId), std::move(profile));
    co_return co_await std::move(creating);
}

Task<CloverLinkIdentity> CloverLinkIdentity::loadOrRenew(std::filesystem::path directory, std::string screenId,
                                                         CloverEnvironment profile) {
    const auto path = directory / kIdentityFile;
    // Only a stored file can be damaged; a failure to make a new one propagates.
    std::error_code statError;
    // Asked before loadOrCreate, which may itself put a file there. symlink_status does not follow
    // links, so a broken link counts as stored too.
    const bool stored = std::filesystem::exists(std::filesystem::symlink_status(path, statError));
    // A handler cannot co_await, so the handlers below only record what happened and the new
    // identity is made after them. Past the try block exactly one of these two is set.
    std::optional<std::string> storedId;
    std::optional<std::string> damage;
    try {
        // Passes copies, as all three are needed again if the identity has to be remade.
        auto loading = loadOrCreate(directory, screenId, profile);
        co_return co_await std::move(loading);
    } catch (const CloverLinkException& error) {
        // An invalid screen id is the caller's error, and a new identity would not cure it.
        if (error.reason() != "screen_identity_changed") throw;
        const auto json = parseBoundedJson(readFile(path));
        const auto it = json.is_object() ? json.find("screenId") : json.end();
        // A value is set even when the file names no id, because the log line at the end reads it
        // unchecked.
        storedId = it != json.end() && it->is_string() ? it->get<std::string>() : std::string("(none)");
    } catch (const nlohmann::json::parse_error& error) {
        // parse_error derives from std::exception, so this handler must stay ahead of the general
        // one, which records the full message.
        if (!stored) throw;
        // The parser's message quotes the text it read, which may be the key.
        damage = "not valid JSON at byte " + std::to_string(error.byte);
    } catch (const std::exception& error) {
        if (!stored) throw;
        damage = error.what();
    }
    if (damage) {
        // A damaged identity must not keep the kitchen from starting: it is
        // moved aside (kept for a look) and a new one made; the companion app
        // pairs again. The orders are not in it.
        std::filesystem::path aside;
        // Takes the first free number: with 1 and 2 in use, the file becomes
        // "identity.damaged-3.json". A rename onto a used name could replace an earlier damaged
        // file.
        for (int n = 1;; ++n) {
            aside = directory / ("identity.damaged-" + std::to_string(n) + ".json");
            std::error_code taken;
            if (!std::filesystem::exists(std::filesystem::symlink_status(aside, taken))) break;
        }
        // If this fails, the error propagates and no new identity is made, so the damaged file is
        // not overwritten.
        std::filesystem::rename(path, aside);
        logError("CloverLinkIdentity: stored link identity unreadable (" + *damage + "); moved it to " +
                 aside.string() + " and making a new link identity");
        auto creating = _createIdentity(std::move(directory), std::move(screenId), std::move(profile));
        co_return co_await std::move(creating);
    }
    // The settings name the station; an identity made for another id (an id
    // adopted from the point of sale, or settings that lost theirs) is replaced
    // rather than keeping the station from starting. The companion app pairs again.
    logLine("CloverLinkIdentity: station id " + screenId + " differs from the link identity's " + *storedId +
            "; making a new link identity");
    // Unlike a damaged file, the other station's identity is not kept: the rename in
    // writeIdentityFile replaces it.
    auto creating = _createIdentity(std::move(directory), std::move(screenId), std::move(profile));
    co_return co_await std::move(creating);
}

QSslConfiguration CloverLinkIdentity::securityContext() const {
    // Starts from a copy of Qt's defaults, so the changes below leave the application's other
    // connections alone.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    configuration.setLocalCertificateChain(QSslCertificate::fromData(QByteArray::fromStdString(_certificate), QSsl::Pem));
    // The algorithm named here must match the key type made in _generateRecord.
    configuration.setPrivateKey(QSslKey(QByteArray::fromStdString(_privateKey), QSsl::Rsa, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

} // namespace kds
