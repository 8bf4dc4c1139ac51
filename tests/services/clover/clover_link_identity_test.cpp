#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include <QSslKey>

#include <nlohmann/json.hpp>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "core/errors.h"
#include "services/clover/clover_environment.h"
#include "services/clover/clover_link_exception.h"
#include "services/clover/clover_link_identity.h"
#include "support/log_capture.h"
#include "support/run_task.h"
#include "support/temp_dir.h"

using namespace kds;
using kds::test::runTask;

namespace {
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string reasonOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CloverLinkException& e) {
        return e.reason();
    }
    return "no error";
}
} // namespace

TEST(CloverEnvironment, ValidatesAndNamesTheDataFolder) {
    EXPECT_EQ(CloverEnvironment::current().dataDirectoryName(), "velkokds_clover_production_na_qm7b2rw9kt3pd");
    EXPECT_THROW(CloverEnvironment("staging", "QM7B2RW9KT3PD"), ArgumentError);
    EXPECT_THROW(CloverEnvironment("sandbox", "qm7b2rw9kt3pd"), ArgumentError);
    EXPECT_THROW(CloverEnvironment("sandbox", "QM7B2RW9KT3P"), ArgumentError);
    const auto& env = CloverEnvironment::current();
    EXPECT_TRUE(env.matchesIdentity({{"appId", "QM7B2RW9KT3PD"}, {"environment", "production-na"}}));
    EXPECT_FALSE(env.matchesIdentity({{"appId", "QM7B2RW9KT3PD"}}));
    EXPECT_FALSE(env.matchesIdentity({{"appId", "qm7b2rw9kt3pd"}, {"environment", "production-na"}}));
}

TEST(CloverLinkIdentity, RefusesInvalidScreenIdsBeforeWritingAnything) {
    test::TempDir dir;
    for (const std::string& bad : {"KDS-" + std::string(65, 'A'), std::string("KDS-AB_CD"), std::string("KDS-"),
                                  std::string("kds-ABCD"), std::string("KDS-ABCD\n")}) {
        EXPECT_EQ(reasonOf([&] {
                      runTask(CloverLinkIdentity::loadOrCreate(dir.path() / "link", bad, CloverEnvironment::current()));
                  }),
                  "invalid_screen_identity")
            << bad;
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "link"));
    EXPECT_TRUE(CloverLinkIdentity::isValidScreenId("KDS-" + std::string(64, 'a')));
}

TEST(CloverLinkIdentity, CreatesOnceThenLoadsAndRefusesAnotherScreenId) {
    test::TempDir dir;
    const auto folder = dir.path() / "clover-link";
    std::filesystem::create_directories(folder);
    { std::ofstream(folder / "identity.json.pending") << "half written"; } // left by an interrupted start

    const std::time_t createdFrom = std::time(nullptr);
    const auto created = runTask(CloverLinkIdentity::loadOrCreate(folder, "KDS-1A2B3C4D", CloverEnvironment::current()));
    const std::time_t createdBy = std::time(nullptr);
    const auto file = folder / "identity.json";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(folder / "identity.json.pending"));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds a private key";

    const auto json = nlohmann::ordered_json::parse(readAll(file));
    EXPECT_EQ(json["screenId"], "KDS-1A2B3C4D");
    EXPECT_EQ(created.privateKey().rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    EXPECT_NE(created.certificate().find("\r\n"), std::string::npos);

    // The certificate says what it must.
    BIO* bio = BIO_new_mem_buf(created.certificate().data(), static_cast<int>(created.certificate().size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(cert, nullptr);
    char cn[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof(cn));
    EXPECT_STREQ(cn, "VelkoKDS-KDS-1A2B3C4D");
    EXPECT_EQ(X509_get_version(cert), 2);
    int days = 0, seconds = 0;
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(cert), X509_get0_notAfter(cert)), 1);
    EXPECT_EQ(days, 3650);
    EXPECT_EQ(seconds, 0);
    // Valid from 300 seconds before its creation, which lies between the two
    // readings of the clock around it.
    std::tm notBefore{};
    ASSERT_EQ(ASN1_TIME_to_tm(X509_get0_notBefore(cert), &notBefore), 1);
    const std::time_t validFrom = ::timegm(&notBefore);
    EXPECT_GE(validFrom, createdFrom - 300);
    EXPECT_LE(validFrom, createdBy - 300);
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(sk_GENERAL_NAME_num(names), 2);
    GENERAL_NAMES_free(names);
    EVP_PKEY* key = X509_get0_pubkey(cert);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 3072);
    X509_free(cert);

    const auto before = readAll(file);
    const auto loaded = runTask(CloverLinkIdentity::loadOrCreate(folder, "KDS-1A2B3C4D", CloverEnvironment::current()));
    EXPECT_EQ(loaded.certificate(), created.certificate()) << "a second start loads, never regenerates";
    EXPECT_EQ(reasonOf([&] {
                  runTask(CloverLinkIdentity::loadOrCreate(folder, "KDS-99999999", CloverEnvironment::current()));
              }),
              "screen_identity_changed");
    EXPECT_EQ(readAll(file), before);
    EXPECT_FALSE(loaded.securityContext().localCertificateChain().isEmpty());
    EXPECT_FALSE(loaded.securityContext().privateKey().isNull());
}

TEST(CloverLinkIdentity, RenewReplacesAnIdentityMadeForAnotherStationId) {
    test::TempDir dir;
    const auto folder = dir.path() / "clover-link";
    const auto file = folder / "identity.json";
    const auto first = runTask(CloverLinkIdentity::loadOrRenew(folder, "KDS-1A2B3C4D", CloverEnvironment::current()));
    const auto again = runTask(CloverLinkIdentity::loadOrRenew(folder, "KDS-1A2B3C4D", CloverEnvironment::current()));
    EXPECT_EQ(again.certificate(), first.certificate()) << "the same id loads the stored identity";

    // The settings now hold an id adopted from the point of sale.
    test::LogCapture log;
    const auto renewed = runTask(CloverLinkIdentity::loadOrRenew(folder, "KDS-POS-7", CloverEnvironment::current()));
    log.stop();
    EXPECT_EQ(renewed.screenId(), "KDS-POS-7");
    EXPECT_NE(renewed.certificate(), first.certificate());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("KDS-POS-7"), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("KDS-1A2B3C4D"), std::string::npos) << log.lines()[0];

    const auto stored = nlohmann::ordered_json::parse(readAll(file));
    EXPECT_EQ(stored["screenId"], "KDS-POS-7");
    EXPECT_EQ(stored["certificate"], renewed.certificate());
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(folder / "identity.json.pending"));
    EXPECT_FALSE(renewed.securityContext().privateKey().isNull());
    // The next start loads the new identity.
    const auto next = runTask(CloverLinkIdentity::loadOrRenew(folder, "KDS-POS-7", CloverEnvironment::current()));
    EXPECT_EQ(next.certificate(), renewed.certificate());
    // An invalid id is still refused and leaves the file alone.
    EXPECT_EQ(reasonOf([&] { runTask(CloverLinkIdentity::loadOrRenew(folder, "KDS_bad", CloverEnvironment::current())); }),
              "invalid_screen_identity");
    EXPECT_EQ(nlohmann::ordered_json::parse(readAll(file))["screenId"], "KDS-POS-7");
}

TEST(CloverLinkIdentity, RenewReplacesADamagedIdentityFileAndKeepsIt) {
    const std::string screenId = "KDS-1A2B3C4D";
    const std::vector<std::pair<std::string, std::function<void(const std::filesystem::path&)>>> damages = {
        {"truncated", [](const auto& file) { std::filesystem::resize_file(file, 100); }},
        {"empty", [](const auto& file) { std::filesystem::resize_file(file, 0); }},
        {"not an object", [](const auto& file) { std::ofstream(file, std::ios::trunc) << "[1,2]"; }},
        {"no key", [&](const auto& file) { std::ofstream(file, std::ios::trunc) << R"({"screenId":"KDS-1A2B3C4D","certificate":"x"})"; }},
        {"a folder", [](const auto& file) {
             std::filesystem::remove(file);
             std::filesystem::create_directory(file);
         }},
        {"a pipe", [](const auto& file) {
             std::filesystem::remove(file);
             ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
         }},
    };
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        test::TempDir dir;
        const auto folder = dir.path() / "clover-link";
        const auto file = folder / "identity.json";
        const auto first = runTask(CloverLinkIdentity::loadOrRenew(folder, screenId, CloverEnvironment::current()));
        damage(file);
        std::error_code unused;
        const auto damagedSize = std::filesystem::is_regular_file(file) ? std::filesystem::file_size(file, unused) : 0;

        test::LogCapture log;
        std::optional<CloverLinkIdentity> renewed;
        try {
            renewed = runTask(CloverLinkIdentity::loadOrRenew(folder, screenId, CloverEnvironment::current()));
        } catch (const std::exception& error) {
            ADD_FAILURE() << "the start failed: " << error.what();
        }
        log.stop();
        if (!renewed) continue;
        EXPECT_EQ(renewed->screenId(), screenId);
        EXPECT_NE(renewed->certificate(), first.certificate());
        EXPECT_FALSE(renewed->securityContext().privateKey().isNull());
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_NE(log.lines()[0].find("identity.damaged-1.json"), std::string::npos) << log.lines()[0];
        EXPECT_EQ(log.lines()[0].find("BEGIN"), std::string::npos) << "no part of the stored key is logged: " << log.lines()[0];
        // The damaged one is kept aside; the new one is stored and loads next time.
        const auto aside = folder / "identity.damaged-1.json";
        ASSERT_TRUE(std::filesystem::exists(aside));
        if (std::filesystem::is_regular_file(aside)) {
            EXPECT_EQ(std::filesystem::file_size(aside), damagedSize);
        }
        EXPECT_EQ(nlohmann::ordered_json::parse(readAll(file))["certificate"], renewed->certificate());
        const auto next = runTask(CloverLinkIdentity::loadOrRenew(folder, screenId, CloverEnvironment::current()));
        EXPECT_EQ(next.certificate(), renewed->certificate());
        if (name != "truncated") continue;
        // A second damage keeps the first copy.
        std::filesystem::resize_file(file, 10);
        runTask(CloverLinkIdentity::loadOrRenew(folder, screenId, CloverEnvironment::current()));
        EXPECT_TRUE(std::filesystem::exists(folder / "identity.damaged-2.json"));
        EXPECT_TRUE(std::filesystem::exists(aside));
    }
}

TEST(CloverLinkIdentity, AFileInTheFolderPlaceIsMovedAsideAndTheStationStillStarts) {
    test::TempDir dir;
    const auto folder = dir.path() / "clover-link";
    { std::ofstream(folder) << "not a folder"; }
    const auto identity = runTask(CloverLinkIdentity::loadOrRenew(folder, "KDS-1A2B3C4D", CloverEnvironment::current()));
    EXPECT_EQ(identity.screenId(), "KDS-1A2B3C4D");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / "identity.json"));
    int moved = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        moved += entry.path().filename().string().rfind("clover-link.moved-", 0) == 0 ? 1 : 0;
    EXPECT_EQ(moved, 1);
}
