/*
 * Turns the orders state's summary entries into two keyed lists of chips, each chip carrying its
 * colours for both blink phases. Every change of the orders state or the theme leads to refresh(),
 * which settles the blink, builds all chips, splits them over the rows and lets each row report
 * only what differs. The blink runs beside this path: a hold on the shared clock flips blinkOn
 * without touching the rows. While QML is still creating the model, the setters put off their
 * rebuild until componentComplete().
 */
#include "ui/widgets/summary_bar/summary_bar_model.h"

#include "data/models/summary_keys.h"
#include "providers/order_list_model.h"
#include "providers/orders_provider.h"
#include "ui/themes/app_theme_object.h"
#include "ui/views/default_time_source.h"

namespace kds {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

QVariantMap colorMap(const SummaryChipColors& colors) {
    return {{QStringLiteral("fill"), colors.fill},
            {QStringLiteral("border"), colors.border},
            {QStringLiteral("countBox"), colors.countBox},
            {QStringLiteral("label"), colors.label}};
}

} // namespace

// --- one row ------------------------------------------------------------------

int SummaryChipRowModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a chip, and chips have no children.
    return parent.isValid() ? 0 : static_cast<int>(_rows.size());
}

QVariant SummaryChipRowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Row& row = _rows[static_cast<std::size_t>(index.row())];
    const SummaryChip& chip = row.chip;
    switch (role) {
    case SummaryKeyRole: return text(chip.summaryKey);
    case LabelRole: return text(chip.label);
    case CountRole: return QVariant::fromValue<qint64>(chip.count);
    case CountTextRole: return text(formatSummaryCount(chip.count));
    case IsHighlightedRole: return chip.isHighlighted;
    case IsLastChangeRole: return chip.isLastChange;
    case LastChangeKindRole: return flashKindName(chip.lastChangeKind);
    case FlashKindRole: return flashKindName(chip.flashKind);
    case IsFlashingRole: return chip.flashKind.has_value();
    case RestColorsRole: return colorMap(row.rest);
    case LitColorsRole: return colorMap(row.lit);
    default: return {};
    }
}

QHash<int, QByteArray> SummaryChipRowModel::roleNames() const {
    return {
        {SummaryKeyRole, "summaryKey"},       {LabelRole, "label"},
        {CountRole, "count"},                 {CountTextRole, "countText"},
        {IsHighlightedRole, "isHighlighted"}, {IsLastChangeRole, "isLastChange"},
        {LastChangeKindRole, "lastChangeKind"}, {FlashKindRole, "flashKind"},
        {IsFlashingRole, "isFlashing"},       {RestColorsRole, "restColors"},
        {LitColorsRole, "litColors"},
    };
}

// The count feeds two roles, so both are reported. A flash that turns from increase to decrease
// changes FlashKindRole but not IsFlashingRole, as the chip was flashing before and still is.
QList<int> SummaryChipRowModel::changedRoles(const Row& before, const Row& after) {
    QList<int> roles;
    const SummaryChip& a = before.chip;
    const SummaryChip& b = after.chip;
    if (a.summaryKey != b.summaryKey) roles.append(SummaryKeyRole);
    if (a.label != b.label) roles.append(LabelRole);
    if (a.count != b.count) roles.append({CountRole, CountTextRole});
    if (a.isHighlighted != b.isHighlighted) roles.append(IsHighlightedRole);
    if (a.isLastChange != b.isLastChange) roles.append(IsLastChangeRole);
    if (a.lastChangeKind != b.lastChangeKind) roles.append(LastChangeKindRole);
    if (a.flashKind != b.flashKind) roles.append(FlashKindRole);
    if (a.flashKind.has_value() != b.flashKind.has_value()) roles.append(IsFlashingRole);
    if (before.rest != after.rest) roles.append(RestColorsRole);
    if (before.lit != after.lit) roles.append(LitColorsRole);
    return roles;
}

// Rows are matched by summary key, so a key must occur once in a row. The callback handles a key
// that stays; the row it replaces is still in _rows at that moment.
void SummaryChipRowModel::setRows(std::vector<Row> rows) {
    const int before = count();
    syncRows(
        _rows, std::move(rows), [](const Row& row) { return row.chip.summaryKey; },
        [this](std::size_t i, Row row) {
            // Compared before the assignment, which overwrites the old row and moves the new one
            // away.
            const QList<int> roles = changedRoles(_rows[i], row);
            _rows[i] = std::move(row);
            if (roles.isEmpty()) return;
            // Only the changed roles: a chip told "everything" rebuilds both
            // colour maps and re-runs every binding.
            const QModelIndex at = index(static_cast<int>(i));
            emit dataChanged(at, at, roles);
        });
    // Swapping one key for another leaves the count as it was and emits nothing here.
    if (count() != before) emit countChanged();
}

// --- the bar --------------------------------------------------------------------

SummaryBarModel::SummaryBarModel(QObject* parent)
    : QObject(parent), _firstRow(new SummaryChipRowModel(this)), _secondRow(new SummaryChipRowModel(this)),
      _scheduler(&defaultScheduler()) {}

// The hold's callback captures this, so it is released while the model is still whole.
SummaryBarModel::~SummaryBarModel() { _blinkHold.reset(); }

// QML calls this before it assigns properties, so setting provider and theme costs one rebuild
// instead of two. A model made in C++ gets neither this call nor componentComplete(); its flag
// starts true and each setter rebuilds at once.
void SummaryBarModel::classBegin() { _componentComplete = false; }

void SummaryBarModel::componentComplete() {
    _componentComplete = true;
    refresh();
}

QObject* SummaryBarModel::ordersProviderObject() const { return _ordersProvider.data(); }

void SummaryBarModel::setOrdersProvider(QObject* provider) {
    // An object of another type becomes null here, which detaches the current provider and empties
    // the rows at the next rebuild.
    auto* orders = qobject_cast<OrdersProvider*>(provider);
    if (orders == _ordersProvider.data()) return;
    _ordersProvider = orders;
    _connect();
    emit ordersProviderChanged();
    if (_componentComplete) refresh();
}

QObject* SummaryBarModel::themeObject() const { return _theme.data(); }

void SummaryBarModel::setTheme(QObject* theme) {
    auto* appTheme = qobject_cast<AppThemeObject*>(theme);
    if (appTheme == _theme.data()) return;
    _theme = appTheme;
    _connect();
    emit themeChanged();
    if (_componentComplete) refresh();
}

// The clock was obtained for the old scheduler, so hold and clock are both dropped. A blink in
// progress takes a new hold at once and adopts the new clock's phase; otherwise the clock is
// fetched when the next flash begins.
void SummaryBarModel::setScheduler(Scheduler& scheduler) {
    _scheduler = &scheduler;
    const bool blinking = _blinkHold != nullptr;
    _blinkHold.reset();
    _blinkClock.reset();
    if (blinking) _controlBlink(true);
}

// Both links are dropped and made again whichever object changed, so refresh() is never connected
// twice to the same signal.
void SummaryBarModel::_connect() {
    QObject::disconnect(_ordersConnection);
    QObject::disconnect(_themeConnection);
    if (_ordersProvider) {
        _ordersConnection = connect(_ordersProvider.data(), &OrdersProvider::changed, this, &SummaryBarModel::refresh);
    }
    if (_theme) _themeConnection = connect(_theme.data(), &AppThemeObject::darkChanged, this, &SummaryBarModel::refresh);
}

void SummaryBarModel::tap(const QString& summaryKey) {
    if (!_ordersProvider) return;
    const std::string key = summaryKey.toStdString();
    const auto& highlighted = _ordersProvider->highlightedSummaryKey();
    // With "a" highlighted, a tap on "a" passes none and a tap on "b" passes "b". The chips are
    // not touched here; they follow at the next refresh().
    _ordersProvider->highlightSummaryItem(highlighted && *highlighted == key ? std::nullopt
                                                                            : std::optional<std::string>(key));
}

void SummaryBarModel::refresh() {
    OrdersProvider* orders = _ordersProvider.data();
    // Read before the rows change, so that the signal at the end goes out only when emptiness
    // really flipped. isEmpty() looks at the first row alone, which is enough because entry 0
    // always lands there.
    const bool wasEmpty = isEmpty();
    if (!orders) {
        _controlBlink(false);
        _firstRow->setRows({});
        _secondRow->setRows({});
        if (isEmpty() != wasEmpty) emit isEmptyChanged();
        return;
    }
    _controlBlink(orders->hasActiveSummaryFlashes());

    // Without a theme both the flag and the palette fall back to dark; they must agree, as the
    // chip colours draw on both.
    const bool dark = !_theme || _theme->dark();
    static const KdsThemeData darkTheme = AppTheme::darkTheme();
    const KdsThemeData& theme = _theme ? _theme->current() : darkTheme;
    const bool searching = orders->isSearchActive();
    const auto& highlighted = orders->highlightedSummaryKey();

    std::vector<SummaryChip> chips;
    for (SummaryEntry& entry : orders->summaryEntries()) {
        // The label is moved out of the entry, but the key is copied because the lookups below
        // still read it.
        SummaryChip chip{.summaryKey = entry.key, .label = std::move(entry.label), .count = entry.count};
        // A running search hides the highlight without clearing the key, so the chip turns amber
        // again once the search ends if the key is still set.
        chip.isHighlighted = !searching && highlighted && *highlighted == entry.key;
        chip.isLastChange = orders->isLastSummaryChangeForKey(entry.key);
        chip.lastChangeKind = orders->lastSummaryChangeKindForKey(entry.key);
        chip.flashKind = orders->summaryFlashKindForKey(entry.key);
        chips.push_back(std::move(chip));
    }
    auto rowsOf = [&](std::vector<SummaryChip> row) {
        std::vector<SummaryChipRowModel::Row> out;
        out.reserve(row.size());
        for (SummaryChip& chip : row) {
            SummaryChipRowModel::Row r{.chip = std::move(chip)};
            // Both phases are worked out in advance, so a blink flip needs no model update. For a
            // chip without a flash the two sets are equal.
            r.rest = summaryChipColors(r.chip, false, dark, theme);
            r.lit = summaryChipColors(r.chip, true, dark, theme);
            out.push_back(std::move(r));
        }
        return out;
    };
    SummaryChipRows rows = splitSummaryChipRows(std::move(chips));
    _firstRow->setRows(rowsOf(std::move(rows.first)));
    _secondRow->setRows(rowsOf(std::move(rows.second)));
    if (isEmpty() != wasEmpty) emit isEmptyChanged();
}

// Called at every rebuild, so it must be harmless to repeat: an existing hold is kept and the
// blink does not start over. The clock pointer outlives the hold and is used again for the next
// flash.
void SummaryBarModel::_controlBlink(bool hasFlashes) {
    if (!hasFlashes) {
        _blinkHold.reset();
        _setBlinkOn(false);
        return;
    }
    if (_blinkHold) return;
    if (!_blinkClock) _blinkClock = BlinkClock::shared(*_scheduler);
    _blinkHold = BlinkClock::hold(_blinkClock, [this](bool phase) { _setBlinkOn(phase); });
    // The clock may already be running for another holder, so its present phase is taken now
    // instead of at the next flip.
    _setBlinkOn(_blinkClock->phase());
}

void SummaryBarModel::_setBlinkOn(bool value) {
    if (value == _blinkOn) return;
    _blinkOn = value;
    emit blinkOnChanged();
}

} // namespace kds
