// The quantity keypad's entry rules: each row presses keys on a fresh state
// and checks what the entry box shows after every key, then what Save would
// take; and the dialog's size and compact layout by window size.
#include "ui/dialogs/quantity_override_state.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace kds {
namespace {

// A key: "0".."9", "<" for backspace, "C" for clear.
void press(QuantityOverrideState& state, char key) {
    if (key == '<') {
        state.backspace();
    } else if (key == 'C') {
        state.clear();
    } else {
        state.pressDigit(key - '0');
    }
}

struct KeyCase {
    const char* name;
    qint64 initial;
    qint64 max;
    std::string keys;
    // The entry box after each key.
    std::vector<std::string> shown;
    qint64 saved;
    bool valid;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class QuantityOverrideKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(QuantityOverrideKeys, EntryAfterEachKeyAndSavedValue) {
    const KeyCase& c = GetParam();
    QuantityOverrideState state;
    state.setMaxQuantity(c.max);
    state.setInitialQuantity(c.initial);
    EXPECT_EQ(state.displayText().toStdString(), std::to_string(c.initial));
    EXPECT_FALSE(state.edited());

    ASSERT_EQ(c.keys.size(), c.shown.size());
    for (std::size_t i = 0; i < c.keys.size(); ++i) {
        press(state, c.keys[i]);
        EXPECT_EQ(state.displayText().toStdString(), c.shown[i]) << "after key " << i << " '" << c.keys[i] << "'";
    }
    EXPECT_EQ(state.value(), c.saved);
    EXPECT_EQ(state.isValid(), c.valid);
}

INSTANTIATE_TEST_SUITE_P(
    Keypad, QuantityOverrideKeys,
    ::testing::Values(
        // The first digit replaces the starting value; 42 exceeds 5.
        KeyCase{"ThreeOfFive", 3, 5, "42", {"4", "4"}, 4, true},
        KeyCase{"TwoOfTwelve", 2, 12, "123", {"1", "12", "12"}, 12, true},
        // A lone "0" is replaced, never extended to "05".
        KeyCase{"ZeroOfNine", 0, 9, "05", {"0", "5"}, 5, true},
        KeyCase{"ZeroThenZero", 4, 9, "00", {"0", "0"}, 0, true},
        // An empty entry shows "0" and is worth 0.
        KeyCase{"ClearIsZero", 3, 5, "C", {"0"}, 0, true},
        KeyCase{"ClearThenDigit", 3, 50, "C4", {"0", "4"}, 4, true},
        // Backspace counts as editing: the next digit extends.
        KeyCase{"BackspaceThenAppend", 12, 12, "<0", {"1", "10"}, 10, true},
        KeyCase{"BackspaceToEmpty", 7, 9, "<<<", {"0", "0", "0"}, 0, true},
        KeyCase{"BackspaceThenRefused", 12, 12, "<3", {"1", "1"}, 1, true},
        KeyCase{"MaxZeroAcceptsOnlyZero", 0, 0, "1590", {"0", "0", "0", "0"}, 0, true},
        KeyCase{"MaxZeroStartingEmpty", 0, 0, "C1", {"0", "0"}, 0, true},
        // A refused first digit leaves the entry unedited: the next digit
        // still replaces.
        KeyCase{"RefusedFirstDigit", 3, 5, "92", {"3", "2"}, 2, true},
        // A starting value above the maximum (the line shrank) cannot be saved
        // until it is changed.
        KeyCase{"StartAboveMax", 8, 5, "", {}, 8, false},
        KeyCase{"StartAboveMaxThenDigit", 8, 5, "5", {"5"}, 5, true},
        KeyCase{"LargeMax", 1, 1000000, "9999999", {"9", "99", "999", "9999", "99999", "999999", "999999"}, 999999,
                true}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST(QuantityOverrideState, DigitsBeyondTheLargestNumberAreRefused) {
    QuantityOverrideState state;
    state.setMaxQuantity(std::numeric_limits<qint64>::max());
    state.setInitialQuantity(0);
    for (int i = 0; i < 25; ++i) state.pressDigit(9);
    EXPECT_EQ(state.input().size(), 18) << "a 19th nine would overflow";
    EXPECT_TRUE(state.isValid());
}

TEST(QuantityOverrideState, SignalsOnlyOnRealChanges) {
    QuantityOverrideState state;
    state.setMaxQuantity(5);
    state.setInitialQuantity(3);
    QSignalSpy entry(&state, &QuantityOverrideState::entryChanged);
    QSignalSpy validity(&state, &QuantityOverrideState::validityChanged);

    state.pressDigit(9); // refused
    state.pressDigit(12); // not a digit
    EXPECT_EQ(entry.count(), 0);
    state.pressDigit(4);
    EXPECT_EQ(entry.count(), 1);
    state.clear();
    state.clear(); // already empty and edited
    EXPECT_EQ(entry.count(), 2);
    state.backspace(); // nothing to remove
    EXPECT_EQ(entry.count(), 2);
    EXPECT_EQ(validity.count(), 0);

    state.setMaxQuantity(-1); // nothing is valid any more
    EXPECT_EQ(validity.count(), 1);
    EXPECT_FALSE(state.isValid());

    // Setting the starting value starts the entry over.
    state.setMaxQuantity(9);
    state.setInitialQuantity(6);
    EXPECT_EQ(state.displayText(), "6");
    EXPECT_FALSE(state.edited());
}

TEST(QuantityOverrideState, DialogSizeAndCompactLayout) {
    struct Case {
        QSizeF window;
        QSizeF dialog;
        bool compact;
    };
    const Case cases[] = {
        {{1280, 700}, {430, 640}, false},
        {{1280, 600}, {430, 552}, true},  // content 512
        {{400, 628}, {352, 580}, false},  // content 540: not below
        {{400, 627}, {352, 579}, true},
        {{1920, 1080}, {430, 640}, false},
        {{30, 30}, {0, 0}, true},
    };
    for (const Case& c : cases) {
        const QSizeF size = QuantityOverrideState::dialogSize(c.window);
        EXPECT_EQ(size, c.dialog) << c.window.width() << "x" << c.window.height();
        EXPECT_EQ(QuantityOverrideState::isCompact(size.height() - 40), c.compact) << c.window.height();
    }
}

} // namespace
} // namespace kds
