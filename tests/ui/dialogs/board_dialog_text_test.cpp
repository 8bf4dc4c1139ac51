// The recall list's completion times and subtitles, and the names the filter
// and recall dialogs give to order types and printed labels.
#include "ui/dialogs/board_dialog_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace kds {
namespace {

using namespace std::chrono_literals;

// Every age in these tests is measured from this fixed instant, so no expected text depends on
// when or how fast the test runs.
const KdsDateTime kNow = *KdsDateTime::parse("2024-03-05T12:00:00.000");

// Ages are cut down to whole units, not rounded: 5 min 59 s stays "5m ago" and 119 min 59 s stays
// "1h ago". Hours are the largest unit, so 26 h does not turn into a day.
TEST(RecallCompletionTimeText, WholeUnitsTowardZero) {
    struct Case {
        std::chrono::microseconds ago;
        const char* english;
    };
    const Case cases[] = {
        {0s, "just now"},
        {30s, "just now"},
        {59s + 999ms, "just now"},
        {60s, "1m ago"},
        {5min + 59s, "5m ago"},
        {59min, "59m ago"},
        {59min + 59s, "59m ago"},
        {60min, "1h ago"},
        {119min + 59s, "1h ago"},
        {120min, "2h ago"},
        {26h, "26h ago"},
        // Completed "in the future" by another station's clock.
        {-30s, "just now"},
        {-5min, "just now"},
    };
    for (const Case& c : cases) {
        // The age is subtracted, so a negative one puts the completion after kNow: -5 min
        // completes at 12:05 and must still read "just now".
        EXPECT_EQ(recallCompletionTimeText(kNow.add(-c.ago), kNow, "en"), c.english) << c.ago.count() << " us";
    }
    // An order without a completion time gets an empty text, not "just now".
    EXPECT_EQ(recallCompletionTimeText(std::nullopt, kNow, "en"), "");
}

TEST(RecallCompletionTimeText, InTheDialogsLanguage) {
    EXPECT_EQ(recallCompletionTimeText(kNow.add(-30s), kNow, "zh"), "刚刚");
    EXPECT_EQ(recallCompletionTimeText(kNow.add(-3h), kNow, "fr"), "il y a 3 h");
    EXPECT_EQ(recallCompletionTimeText(kNow.add(-7min), kNow, "ja"), "7分前");
}

// The three lines add up to a quantity of 2 + 1 + 4 = 7, so a subtitle that summed quantities
// could not pass for the expected 3.
TEST(BoardDialogText, SubtitleCountsLinesNotQuantities) {
    const BoardDialogText text;
    // The recall model's items role: one map per line.
    const QVariantList items{QVariantMap{{"quantity", 2}}, QVariantMap{{"quantity", 1}},
                             QVariantMap{{"quantity", 4}}};
    const qint64 now = kNow.millisSinceEpoch();
    EXPECT_EQ(text.recallSubtitle(items, QVariant(now - 5 * 60 * 1000), now, "en"),
              QString::fromUtf8("3 items • Completed 5m ago"));
    // QML hands numbers over as doubles.
    EXPECT_EQ(text.completionTimeText(QVariant(double(now - 60 * 60 * 1000)), now, "en"), "1h ago");
    // Without a completion time the time is empty.
    EXPECT_EQ(text.recallSubtitle({}, QVariant(), now, "en"), QString::fromUtf8("0 items • Completed "));
    // The time text is inserted as given: the English words stay inside the Spanish sentence. The
    // noun keeps its plural form for a count of 1.
    EXPECT_EQ(recallOrderSubtitle(1, "just now", "es"), "1 artículos • Completado just now");
}

TEST(BoardDialogText, TypeNamesAndPrintedLabels) {
    const BoardDialogText text;
    struct Case {
        QVariantMap option;
        QString english;
    };
    const Case filterCases[] = {
        {{{"type", QVariant()}, {"label", QVariant()}, {"isAll", true}}, "All Orders"},
        {{{"type", "dine_in"}}, "Dine-In"},
        {{{"type", "pickup"}}, "Pickup"},
        {{{"type", "delivery"}}, "Delivery"},
        {{{"type", "curbside"}}, "Curbside"},
        {{{"type", "drive_thru"}}, "Drive-Thru"},
        {{{"type", "unspecified"}}, "Unspecified"},
        // A printed label as printed: not translated, not recased.
        {{{"type", QVariant()}, {"label", "TO GO"}}, "TO GO"},
        {{{"label", QString::fromUtf8("外卖")}}, QString::fromUtf8("外卖")},
    };
    for (const Case& c : filterCases) EXPECT_EQ(text.filterOptionLabel(c.option, "en"), c.english);
    // The same kind of option in another language: a known type is translated, a printed label is
    // left alone.
    EXPECT_EQ(text.filterOptionLabel({{"type", "dine_in"}}, "zh"), QString::fromUtf8("堂食"));
    EXPECT_EQ(text.filterOptionLabel({{"label", "TO GO"}}, "zh"), "TO GO");

    // The printed label wins when it has text. A null or empty one falls back to the type's name,
    // and a type that is not known gives an empty title.
    EXPECT_EQ(text.recallTitle(QVariant(), "drive_thru", "en"), "Drive-Thru");
    EXPECT_EQ(text.recallTitle(QVariant(""), "pickup", "en"), "Pickup");
    EXPECT_EQ(text.recallTitle(QVariant("Uber Eats"), "pickup", "en"), "Uber Eats");
    EXPECT_EQ(text.recallTitle(QVariant(), "no_such_type", "en"), "");
}

} // namespace
} // namespace kds
