/*
 * Builds the dialogs' localized strings. The BoardDialogText methods first turn loose QML values
 * into optional times and texts, where null, undefined and unusable values become none. They then
 * call the free functions, which choose a key with its English fallback and fetch the text through
 * AppStrings::lookup. No state is kept and no clock is read: the age of an order depends wholly on
 * the nowMs passed in, so a text ages only when QML asks again with a later time.
 */
#include "ui/dialogs/board_dialog_text.h"

#include <chrono>

#include "l10n/app_language_scope.h"
#include "l10n/app_strings.h"

namespace kds {

namespace {

struct TypeText {
    OrderType type;
    const char* key;
    const char* english;
};

// orderTypeText searches this table and returns empty text for a type without a row, so a new
// order type needs an entry here to be named.
constexpr TypeText kTypeTexts[] = {
    {OrderType::dineIn, "kitchen.dineIn", "Dine-In"},
    {OrderType::pickup, "kitchen.pickup", "Pickup"},
    {OrderType::delivery, "kitchen.delivery", "Delivery"},
    {OrderType::curbside, "kitchen.curbside", "Curbside"},
    {OrderType::driveThru, "kitchen.driveThru", "Drive-Thru"},
    {OrderType::unspecified, "clover.unspecifiedType", "Unspecified"},
};

QString qs(const std::string& text) { return QString::fromStdString(text); }

// A time in milliseconds from QML; none for null, undefined or a non-number.
std::optional<KdsDateTime> timeFromMs(const QVariant& ms) {
    // Tested before the conversion so that a missing time stays distinct from 0, which is a real
    // time, the epoch itself.
    if (!ms.isValid() || ms.isNull()) return std::nullopt;
    bool ok = false;
    // JavaScript numbers arrive as doubles, which hold whole milliseconds exactly up to 2^53; the
    // cast below drops a fraction.
    const double value = ms.toDouble(&ok);
    if (!ok) return std::nullopt;
    return KdsDateTime::fromMillisSinceEpoch(static_cast<std::int64_t>(value));
}

// Empty text counts as absent, which lets callers fall through to their next choice instead of
// showing a blank label.
std::optional<std::string> textOf(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    std::string text = value.toString().toStdString();
    if (text.empty()) return std::nullopt;
    return text;
}

} // namespace

std::string recallCompletionTimeText(const std::optional<KdsDateTime>& completedAt, const KdsDateTime& now,
                                     std::string_view languageCode) {
    if (!completedAt) return std::string();
    // duration_cast rounds toward zero, so a completion a little in the
    // future (another station's clock) reads as just now.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(now - *completedAt).count();
    if (minutes < 1) return AppStrings::lookup(languageCode, "kitchen.justNow", "just now");
    // From here on the unit is hours: 60 minutes give 1h and 119 give 119 / 60 = 1h. There is no
    // larger unit, so two days read as 48h.
    if (minutes > 59) {
        return AppStrings::lookup(languageCode, "kitchen.hoursAgo", "{hours}h ago", {{"hours", minutes / 60}});
    }
    return AppStrings::lookup(languageCode, "kitchen.minutesAgo", "{minutes}m ago", {{"minutes", minutes}});
}

std::string recallOrderSubtitle(std::size_t lineCount, std::string_view completionTimeText,
                                std::string_view languageCode) {
    return AppStrings::lookup(languageCode, "kitchen.recallOrderSubtitle", "{count} items • Completed {time}",
                              {{"count", lineCount}, {"time", completionTimeText}});
}

std::string orderTypeText(OrderType type, std::string_view languageCode) {
    for (const TypeText& entry : kTypeTexts) {
        if (entry.type == type) return AppStrings::lookup(languageCode, entry.key, entry.english);
    }
    return std::string();
}

std::string filterOptionText(const OrderFilter& filter, std::string_view languageCode) {
    // The label is returned even if it is empty; filterOptionLabel avoids that case because textOf
    // turns empty text into none.
    if (filter.label()) return *filter.label();
    if (filter.type()) return orderTypeText(*filter.type(), languageCode);
    return AppStrings::lookup(languageCode, "kitchen.allOrders", "All Orders");
}

BoardDialogText::BoardDialogText(QObject* parent) : QObject(parent) {}

QString BoardDialogText::completionTimeText(const QVariant& completedAtMs, qint64 nowMs,
                                            const QString& languageCode) const {
    return qs(recallCompletionTimeText(timeFromMs(completedAtMs), KdsDateTime::fromMillisSinceEpoch(nowMs),
                                       languageCode.toStdString()));
}

QString BoardDialogText::recallSubtitle(const QVariantList& items, const QVariant& completedAtMs, qint64 nowMs,
                                        const QString& languageCode) const {
    const std::string language = languageCode.toStdString();
    const std::string time =
        recallCompletionTimeText(timeFromMs(completedAtMs), KdsDateTime::fromMillisSinceEpoch(nowMs), language);
    return qs(recallOrderSubtitle(static_cast<std::size_t>(items.size()), time, language));
}

QString BoardDialogText::recallTitle(const QVariant& cloverTypeLabel, const QString& orderType,
                                     const QString& languageCode) const {
    if (auto label = textOf(cloverTypeLabel)) return qs(*label);
    // The type name is parsed only when there is no printed label, so an unknown name does no harm
    // beside a label.
    const auto type = orderTypeFromJsonName(orderType.toStdString());
    return type ? qs(orderTypeText(*type, languageCode.toStdString())) : QString();
}

QString BoardDialogText::filterOptionLabel(const QVariantMap& option, const QString& languageCode) const {
    std::optional<OrderType> type;
    // A name that yields no type leaves the filter without one, so an option that also lacks a
    // label reads as "All Orders".
    if (auto name = textOf(option.value(QStringLiteral("type")))) type = orderTypeFromJsonName(*name);
    return qs(filterOptionText(OrderFilter(type, textOf(option.value(QStringLiteral("label")))),
                               languageCode.toStdString()));
}

QString BoardDialogText::lookup(const QString& languageCode, const QString& key, const QString& fallback,
                                const QVariantMap& params) const {
    return qs(AppStrings::lookup(languageCode.toStdString(), key.toStdString(), fallback.toStdString(),
                                 AppLanguageScope::paramsFromVariantMap(params)));
}

} // namespace kds
