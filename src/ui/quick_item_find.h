#pragma once
// The first item named `objectName` at or below `root`, searched through the
// visual children (Loaders, Repeaters and popups parent their items visually
// only); null when there is none.
#include <QString>

class QQuickItem;

namespace kds {

QQuickItem* findQuickItem(QQuickItem* root, const QString& objectName);

} // namespace kds
