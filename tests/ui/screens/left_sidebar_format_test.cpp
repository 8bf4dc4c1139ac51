// The rail's two text rules: the average item time's minutes and seconds,
// and the labels' font size by script.
#include <gtest/gtest.h>

#include <chrono>

#include "ui/screens/left_sidebar_format.h"

namespace kds {
namespace {

using namespace std::chrono;

TEST(LeftSidebarFormatTest, FormatRailDuration_MinutesUncappedAndSecondsOfTheMinute) {
    struct Case {
        microseconds duration;
        const char* expected;
    };
    const Case cases[] = {
        {microseconds(0), "00:00"},
        {seconds(59), "00:59"},
        {minutes(59) + seconds(59), "59:59"},
        {minutes(100), "100:00"},
        {hours(2) + minutes(5) + seconds(7), "125:07"},
        {seconds(61) + milliseconds(999), "01:01"}, // toward zero, never rounded up
        {microseconds(-5'000'000), "00:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatRailDuration(c.duration), c.expected) << c.duration.count();
}

TEST(LeftSidebarFormatTest, RailLabelFontSize_CjkAnywhereIsAQuarterLarger) {
    struct Case {
        std::u16string label;
        double expected;
    };
    const Case cases[] = {
        {u"FILTER", 10},
        {u"HIDE\nSUMMARY", 10},
        {u"", 10},
        {u"\u7b5b\u9009", 11.25},       // Chinese
        {u"RECALL \u5c65\u6b74", 11.25}, // one CJK word among Latin
        {u"\u3000", 11.25},              // first of the range
        {u"\u9fff", 11.25},              // last of the range
        {u"\uf900", 11.25},              // compatibility ideographs
        {u"\u2fff", 10},                 // just below the range
        {u"\ufb00", 10},                 // just above the compatibility range
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(railLabelFontSize(c.label, 9), c.expected);
}

} // namespace
} // namespace kds
