#pragma once
// A flat list model whose rows carry unique keys. syncRows brings the rows to
// a wanted list with row removals, moves and insertions and a replace of each
// kept row, never a reset, so views keep their delegates and scroll position.
#include <QAbstractListModel>

#include <algorithm>
#include <cstddef>
#include <set>
#include <unordered_set>
#include <type_traits>
#include <utility>
#include <vector>

namespace kds {

class KeyedListModel : public QAbstractListModel {
protected:
    using QAbstractListModel::QAbstractListModel;

    // keyOf(row) gives a row's key; replace(index, row) stores a kept row (and
    // signals dataChanged when it differs). A kept row is replaced at the index
    // it ends at: every later move, insertion or removal lies behind it.
    template <class Row, class KeyOf, class Replace>
    void syncRows(std::vector<Row>& rows, std::vector<Row> wanted, KeyOf keyOf, Replace replace) {
        using Key = std::decay_t<decltype(keyOf(std::declval<const Row&>()))>;

        // 0. The common pass: the rows are the wanted ones in the same order,
        // perhaps with more at the end. The same signals as below, without
        // hashing every key.
        std::size_t same = 0;
        const std::size_t common = std::min(rows.size(), wanted.size());
        while (same < common && keyOf(rows[same]) == keyOf(wanted[same])) ++same;
        if (same == rows.size()) {
            for (std::size_t i = 0; i < same; ++i) replace(i, std::move(wanted[i]));
            for (std::size_t i = same; i < wanted.size(); ++i) {
                beginInsertRows(QModelIndex(), static_cast<int>(i), static_cast<int>(i));
                rows.push_back(std::move(wanted[i]));
                endInsertRows();
            }
            return;
        }

        // 1. Rows whose key is gone, in contiguous runs from the back. A new
        // order or a bump only inserts or only removes rows, and keys are
        // unique: an ordered walk of both lists then tells which rows stay,
        // without hashing every key.
        std::vector<bool> kept;
        if (!_keptInOrder(rows, wanted, same, keyOf, kept)) {
            // The first `same` rows stay; only the rest is looked up.
            std::unordered_set<Key> wantedKeys;
            wantedKeys.reserve(wanted.size() - same);
            for (std::size_t i = same; i < wanted.size(); ++i) wantedKeys.insert(keyOf(wanted[i]));
            kept.assign(rows.size(), true);
            for (std::size_t i = same; i < rows.size(); ++i) kept[i] = wantedKeys.count(keyOf(rows[i])) > 0;
        }
        for (std::size_t end = rows.size(); end > 0;) {
            if (kept[end - 1]) {
                --end;
                continue;
            }
            std::size_t begin = end - 1;
            while (begin > 0 && !kept[begin - 1]) --begin;
            beginRemoveRows(QModelIndex(), static_cast<int>(begin), static_cast<int>(end - 1));
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(begin),
                       rows.begin() + static_cast<std::ptrdiff_t>(end));
            endRemoveRows();
            end = begin;
        }

        // 2. Walk the wanted order: keep, move up or insert each row in place.
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const Key key = keyOf(wanted[i]);
            if (i < rows.size() && keyOf(rows[i]) == key) {
                replace(i, std::move(wanted[i]));
                continue;
            }
            std::size_t found = rows.size();
            for (std::size_t j = i + 1; j < rows.size(); ++j) {
                if (keyOf(rows[j]) == key) {
                    found = j;
                    break;
                }
            }
            if (found < rows.size()) {
                beginMoveRows(QModelIndex(), static_cast<int>(found), static_cast<int>(found), QModelIndex(),
                              static_cast<int>(i));
                Row moved = std::move(rows[found]);
                rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(found));
                rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i), std::move(moved));
                endMoveRows();
                replace(i, std::move(wanted[i]));
            } else {
                beginInsertRows(QModelIndex(), static_cast<int>(i), static_cast<int>(i));
                rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(i), std::move(wanted[i]));
                endInsertRows();
            }
        }

        // 3. Left-overs (only when a key came twice in the old rows).
        if (rows.size() > wanted.size()) {
            beginRemoveRows(QModelIndex(), static_cast<int>(wanted.size()), static_cast<int>(rows.size() - 1));
            rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(wanted.size()), rows.end());
            endRemoveRows();
        }
    }

private:
    // Whether one list is the other with rows only left out (the first `same`
    // rows agree); if so, kept[i] says whether rows[i] is among the wanted.
    template <class Row, class KeyOf>
    static bool _keptInOrder(const std::vector<Row>& rows, const std::vector<Row>& wanted, std::size_t same,
                             KeyOf keyOf, std::vector<bool>& kept) {
        if (wanted.size() >= rows.size()) {
            // Only insertions: every row turns up in the wanted order.
            std::size_t at = same;
            for (std::size_t w = same; w < wanted.size() && at < rows.size(); ++w) {
                if (keyOf(wanted[w]) == keyOf(rows[at])) ++at;
            }
            if (at < rows.size()) return false;
            kept.assign(rows.size(), true);
            return true;
        }
        // Only removals: every wanted row turns up in the rows' order.
        kept.assign(rows.size(), false);
        std::size_t w = same;
        for (std::size_t i = 0; i < same; ++i) kept[i] = true;
        for (std::size_t i = same; i < rows.size() && w < wanted.size(); ++i) {
            if (keyOf(rows[i]) == keyOf(wanted[w])) {
                kept[i] = true;
                ++w;
            }
        }
        return w == wanted.size();
    }
};

} // namespace kds
