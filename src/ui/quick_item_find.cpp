/*
 * Searches depth first: an item is tested before its children, and a child's whole subtree before
 * the next sibling.
 */
#include "ui/quick_item_find.h"

#include <QQuickItem>

namespace kds {

QQuickItem* findQuickItem(QQuickItem* root, const QString& objectName) {
    if (!root) return nullptr;
    if (root->objectName() == objectName) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findQuickItem(child, objectName)) return found;
    }
    return nullptr;
}

} // namespace kds
