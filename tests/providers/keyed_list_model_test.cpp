// A keyed list brought to a wanted list: whatever the change (rows inserted,
// removed, moved, replaced or all at once), a view that follows the structural
// ends with the wanted rows, and only a changed row is replaced.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "providers/keyed_list_model.h"

namespace kds::test {
namespace {

// Equality covers the key and the value, so a row that keeps its key but gets another value counts
// as changed.
struct Row {
    std::string key;
    int value = 0;
    bool operator==(const Row&) const = default;
};

// Holds the list twice: rows is what syncRows edits, seen is rebuilt from the emitted signals
// alone. A signal with a wrong index, or one sent at the wrong time, leaves the two different even
// when rows itself is right.
class Model : public KeyedListModel {
public:
    Model() {
        // A view's copy, kept only from the structural.
        connect(this, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
            // The new content is read from rows while the signal runs, so rows must already hold
            // the inserted rows by then. Going upwards from first keeps them in order.
            for (int i = first; i <= last; ++i) seen.insert(seen.begin() + i, rows[static_cast<std::size_t>(i)]);
            ++structural;
        });
        connect(this, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
            seen.erase(seen.begin() + first, seen.begin() + last + 1);
            ++structural;
        });
        connect(this, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex&, int first, int last, const QModelIndex&, int to) {
                    std::vector<Row> moved(seen.begin() + first, seen.begin() + last + 1);
                    seen.erase(seen.begin() + first, seen.begin() + last + 1);
                    // Qt gives the destination as a row number from before the move, so a move
                    // down must subtract the rows just erased. Moving row 0 of "abcd" to 3 erases
                    // a, then inserts at 3 - 1 = 2, which gives "bcad".
                    const int at = to > first ? to - (last - first + 1) : to;
                    seen.insert(seen.begin() + at, moved.begin(), moved.end());
                    ++structural;
                });
        connect(this, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
            // Reads the new content from rows, so a replacement has to be stored before
            // dataChanged goes out.
            for (int i = from.row(); i <= to.row(); ++i) seen[static_cast<std::size_t>(i)] = rows[static_cast<std::size_t>(i)];
            ++replaced;
        });
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole) return {};
        return QString::fromStdString(rows[static_cast<std::size_t>(index.row())].key);
    }

    void set(std::vector<Row> wanted) {
        // The counters start again on each call, so after two calls they describe the second
        // change only.
        structural = 0;
        replaced = 0;
        replacedAt.clear();
        syncRows(
            rows, std::move(wanted), [](const Row& row) -> const std::string& { return row.key; },
            [this](std::size_t i, Row row) {
                // Recorded before the equality check, so kept rows that did not change are checked
                // for their index too. The key is copied here because the row may be moved from
                // below.
                replacedAt.emplace_back(i, row.key);
                // Without this return each kept row would send dataChanged, and the cases that
                // expect no replacement would fail.
                if (rows[i] == row) return;
                rows[i] = std::move(row);
                emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
            });
    }

    std::vector<Row> rows;
    std::vector<Row> seen;
    int structural = 0;
    int replaced = 0;
    // Where each kept row was replaced, by key.
    std::vector<std::pair<std::size_t, std::string>> replacedAt;

    // Whether every kept row was replaced at the index it ended at.
    bool replacedWhereTheyEnd() const {
        for (const auto& [at, key] : replacedAt) {
            // The bounds test comes first, so an index past the end gives false instead of a read
            // outside rows.
            if (at >= rows.size() || rows[at].key != key) return false;
        }
        return true;
    }
};

std::vector<Row> rowsOf(const std::string& keys, int value = 0) {
    std::vector<Row> out;
    for (char key : keys) out.push_back({std::string(1, key), value});
    return out;
}

TEST(KeyedListModelTest, EveryKindOfChangeEndsWithTheWantedRowsInTheViewToo) {
    struct Case {
        const char* before;
        const char* after;
        int structural; // inserts, removals and moves
    };
    // Insertions count one per row, while neighbouring rows removed together count once: "abcd" to
    // "xyz" is one removal and three insertions, so 4. A row that stays in order costs nothing:
    // "abcd" to "dcba" needs three moves, not four.
    const std::vector<Case> cases{
        {"", "abc", 3},         {"abc", "abc", 0},     {"abc", "abcde", 2},  {"abc", "xabc", 1},
        {"abcdef", "abxcdyef", 2}, {"abcdef", "acdf", 2}, {"abcdef", "abef", 1}, {"abcdef", "", 1},
        {"abc", "cab", 1},      {"abcd", "dcba", 3},   {"abcd", "axcd", 2},  {"abcd", "bxd", 3},
        {"abcd", "xyz", 4},     {"ab", "ba", 1},
    };
    for (const Case& c : cases) {
        Model model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.set(rowsOf(c.before));
        model.set(rowsOf(c.after));
        EXPECT_EQ(model.rows, rowsOf(c.after)) << c.before << " -> " << c.after;
        EXPECT_EQ(model.seen, rowsOf(c.after)) << c.before << " -> " << c.after;
        EXPECT_EQ(model.structural, c.structural) << c.before << " -> " << c.after;
        EXPECT_EQ(model.replaced, 0) << "an unchanged row was replaced: " << c.before << " -> " << c.after;
        EXPECT_TRUE(model.replacedWhereTheyEnd()) << c.before << " -> " << c.after;
    }
}

TEST(KeyedListModelTest, AKeptRowWithNewContentIsReplacedInPlace) {
    Model model;
    model.set(rowsOf("abcd"));
    std::vector<Row> wanted = rowsOf("abxcd");
    // c was at index 2 and ends at 3, so the replacement must use the index after x went in. The
    // one structural signal is x, the one replacement is c.
    wanted[3].value = 7; // c changes while x comes in before it
    model.set(wanted);
    EXPECT_EQ(model.seen, wanted);
    EXPECT_EQ(model.structural, 1);
    EXPECT_EQ(model.replaced, 1);
}

TEST(KeyedListModelTest, RandomChangesAlwaysEndWithTheWantedRows) {
    std::mt19937 random(12345);
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyz";
    Model model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (int round = 0; round < 400; ++round) {
        std::string keys = alphabet;
        std::shuffle(keys.begin(), keys.end(), random);
        // Leaves 0 to 11 different letters, so the empty list comes up as well.
        keys.resize(random() % 12);
        // Often a pure insertion or removal of the current rows, as a new order or a bump makes.
        std::string current;
        for (const Row& row : model.rows) current += row.key;
        // Tested first, so a round such as 7, which also fits the next branch, goes here. The kept
        // head is shorter than the current list unless that is empty.
        if (round % 4 == 3) {
            // The same first rows, then anything else.
            const std::string head = current.substr(0, current.empty() ? 0 : random() % current.size());
            std::string rest;
            for (char key : keys) {
                // Letters already in the head are skipped, which keeps the keys unique.
                if (head.find(key) == std::string::npos) rest += key;
            }
            keys = head + rest;
        } else if (round % 3 == 1 && !current.empty()) {
            keys = current;
            // Needs the check for an empty list above, as a remainder by zero is undefined.
            keys.erase(random() % keys.size(), 1);
        } else if (round % 3 == 2) {
            keys = current;
            for (char key : alphabet) {
                if (keys.find(key) == std::string::npos) {
                    // The + 1 lets the new letter also land after the last one.
                    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(random() % (keys.size() + 1)), key);
                    break;
                }
            }
        }
        // The value flips between 0 and 1 each round, so a row kept from the round before always
        // has new content and must be replaced.
        const std::vector<Row> wanted = rowsOf(keys, round % 2);
        model.set(wanted);
        ASSERT_EQ(model.rows, wanted) << "round " << round;
        ASSERT_EQ(model.seen, wanted) << "round " << round;
        ASSERT_TRUE(model.replacedWhereTheyEnd()) << "round " << round;
    }
}

} // namespace
} // namespace kds::test
