/*
 * Checks the local test a stored update token has to pass before it is used, and the reading of
 * the stored back end address that goes with it. The helpers turn readable JSON claims into a
 * three-part token, so a case shows the claims it is about; the first and last part are fixed
 * filler. Nearly all calls pass the current time in, which keeps the results the same on any day.
 */
#include <gtest/gtest.h>

#include <string>

#include "services/pos/pos_communication_service.h"
#include "services/pos/update_access_token.h"

using namespace kds;

namespace {

// In seconds, the unit of the "exp" claim. The tokens meant to be valid expire at 1700000100, 100
// seconds later.
constexpr std::int64_t kNow = 1'700'000'000;

std::string base64Url(const std::string& bytes, bool pad = false) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    // Takes three bytes at a time, 24 bits, and writes them as four characters of 6 bits. The
    // casts to unsigned char keep a byte above 0x7F from becoming negative and spoiling the bits
    // beside it.
    for (; i + 2 < bytes.size(); i += 3) {
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(n >> shift) & 63]);
    }
    // One byte left over gives two characters, two bytes give three. A lone "{" (0x7B) is split
    // into 30 and 48, which gives "ew", or "ew==" with padding.
    const auto rest = bytes.size() - i;
    if (rest > 0) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        if (rest == 2) out.push_back(kAlphabet[(n >> 6) & 63]);
        if (pad) out.append(rest == 1 ? "==" : "=");
    }
    return out;
}

std::string token(const std::string& claims, bool pad = false) { return "hdr." + base64Url(claims, pad) + ".sig"; }

KDSSettings settingsWith(std::string baseUrl, std::string deviceToken) {
    // Everything but the address and the token keeps its default value.
    return KDSSettings::defaults().copyWith([&](KDSSettings::Fields& f) {
        f.backendBaseUrl = std::move(baseUrl);
        f.updateDeviceToken = std::move(deviceToken);
    });
}

} // namespace

TEST(UpdateAccessToken, PreCheckTable) {
    const std::string valid = R"({"exp":1700000100,"tokenType":"device","deviceScope":"update"})";
    struct Case {
        std::string token;
        bool expected;
    };
    // The expiry may be a number, a number with a fraction or digits in a string, but it has to
    // lie after now; equal to now is too late. Type and scope must both fit, and exactly three
    // parts are needed. In the padded case the 62 bytes of claims leave two over, so one "=" is
    // added and has to be accepted.
    const Case cases[] = {
        {token(valid), true},
        {"  " + token(valid, true) + " ", true},
        {token(R"({"exp":"1700000100","tokenType":"device","deviceScope":"update"})"), true},
        {token(R"({"exp":1700000100.9,"tokenType":"device","deviceScope":"update"})"), true},
        {token(R"({"exp":1700000000,"tokenType":"device","deviceScope":"update"})"), false}, // expires now
        {token(R"({"exp":"soon","tokenType":"device","deviceScope":"update"})"), false},
        {token(R"({"tokenType":"device","deviceScope":"update"})"), false},
        {token(R"({"exp":1700000100,"tokenType":"user","deviceScope":"update"})"), false},
        {token(R"({"exp":1700000100,"tokenType":"device","deviceScope":"admin"})"), false},
        {token(R"(["exp"])"), false},
        {"hdr." + base64Url(valid), false},
        {token(valid) + ".extra", false},
        {"hdr.!!!.sig", false},
        {"hdr." + base64Url("not json") + ".sig", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(_isTrustedUpdateAccessToken(c.token, kNow), c.expected) << c.token;
}

TEST(UpdateAccessToken, StoredAccessNeedsABaseUrl) {
    const auto good = token(R"({"exp":1700000100,"tokenType":"device","deviceScope":"update"})");
    EXPECT_TRUE(_hasTrustedStoredUpdateAccess(settingsWith("https://u.example", good), kNow));
    // The token is good here, so the refusal comes from the blank address alone.
    EXPECT_FALSE(_hasTrustedStoredUpdateAccess(settingsWith("   ", good), kNow));
    EXPECT_FALSE(_hasTrustedStoredUpdateAccess(settingsWith("https://u.example", ""), kNow));
    // Against the real clock: an expiry far in the past never passes.
    EXPECT_FALSE(_hasTrustedStoredUpdateAccess(settingsWith("https://u.example", good)));

    // Only the spaces outside are removed; the last slash stays, so the address is passed on in
    // the form it was stored.
    EXPECT_EQ(resolveTrustedStoredBackendBaseUrl(settingsWith(" https://u.example/base/ ", "")),
              "https://u.example/base/");
    EXPECT_EQ(resolveTrustedStoredBackendBaseUrl(settingsWith(" \t", "")), std::nullopt);
}
