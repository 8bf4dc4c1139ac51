/*
 * Checks that a registry builds its entries by running its sources on each read, in the order they
 * were added, and that the Lato source supplies one entry with its licence text intact.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/license_registry.h"

using namespace kds;

TEST(LicenseRegistry, ReadingYieldsThePackagedLatoLicence) {
    LicenseRegistry registry;
    registry.addSource(latoLicenseEntries);
    const auto entries = registry.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].packages, std::vector<std::string>{"Lato"});
    const auto& text = entries[0].text;
    // The bytes c5 81 are the UTF-8 form of U+0141, so the match fails if the text went through
    // another encoding.
    EXPECT_NE(text.find("Copyright (c) 2010-2011, \xc5\x81ukasz Dziedzic"), std::string::npos) << "read as UTF-8";
    EXPECT_NE(text.find("SIL Open Font License, Version 1.1"), std::string::npos);
    EXPECT_NE(text.find("OTHER DEALINGS IN THE FONT SOFTWARE."), std::string::npos) << "the whole text";
}

TEST(LicenseRegistry, SourcesRunAtEveryReadInTheOrderAdded) {
    LicenseRegistry registry;
    int reads = 0;
    // The counter is captured by reference, so the text tells which read made the entry.
    registry.addSource([&] { return std::vector<LicenseEntry>{{{"first"}, std::to_string(++reads)}}; });
    registry.addSource(latoLicenseEntries);
    EXPECT_EQ(registry.entries().front().text, "1");
    const auto again = registry.entries();
    EXPECT_EQ(again.front().text, "2") << "nothing is cached";
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[1].packages.front(), "Lato");
}
