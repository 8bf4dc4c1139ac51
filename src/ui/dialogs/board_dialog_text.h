#pragma once
// The texts of the board dialogs that depend on data: option labels of the
// filter dialog and the titles and "3 items • Completed 5m ago" subtitles of
// the recall list. The C++ functions take the language code; BoardDialogText
// offers them to QML (singleton "BoardDialogText" in Kds.Dialogs), taking
// times as milliseconds since the epoch.
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/utils/kds_date_time.h"
#include "data/models/order_enums.h"
#include "services/orders/order_filter.h"

namespace kds {

// How long ago an order was completed, in whole units rounded toward zero:
// "just now" under a minute, "{minutes}m ago" up to 59 minutes, "{hours}h ago"
// beyond; empty without a completion time.
std::string recallCompletionTimeText(const std::optional<KdsDateTime>& completedAt, const KdsDateTime& now,
                                     std::string_view languageCode);

// "{count} items • Completed {time}"; count is the number of lines, not the
// sum of their quantities.
std::string recallOrderSubtitle(std::size_t lineCount, std::string_view completionTimeText,
                                std::string_view languageCode);

// The name of an order type ("Dine-In", ...).
std::string orderTypeText(OrderType type, std::string_view languageCode);

// A filter choice as the filter dialog names it: a printed label as printed
// (untranslated), else the order type's name, else "All Orders".
std::string filterOptionText(const OrderFilter& filter, std::string_view languageCode);

class BoardDialogText : public QObject {
    Q_OBJECT

public:
    explicit BoardDialogText(QObject* parent = nullptr);

    // completedAtMs: a number, or null/undefined for none.
    Q_INVOKABLE QString completionTimeText(const QVariant& completedAtMs, qint64 nowMs,
                                           const QString& languageCode) const;
    // items: the order's lines (the recall model's items role).
    Q_INVOKABLE QString recallSubtitle(const QVariantList& items, const QVariant& completedAtMs, qint64 nowMs,
                                       const QString& languageCode) const;
    // The printed type label when it is set and not empty, else the name of
    // the stored type ("dine_in", ...); empty for an unknown type name.
    Q_INVOKABLE QString recallTitle(const QVariant& cloverTypeLabel, const QString& orderType,
                                    const QString& languageCode) const;
    // option: a map of the orders state's filter choices (type, label).
    Q_INVOKABLE QString filterOptionLabel(const QVariantMap& option, const QString& languageCode) const;
    // The text of key in the language, for QML that has no language scope.
    Q_INVOKABLE QString lookup(const QString& languageCode, const QString& key, const QString& fallback,
                               const QVariantMap& params = QVariantMap()) const;
};

} // namespace kds
