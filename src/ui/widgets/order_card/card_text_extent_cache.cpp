/*
 * Looks up and stores measured text extents in two generations of hash entries, and drops both
 * when the application's fonts change. extentOf() asks _find() first and calls _keep() after a
 * miss; _find() also uses _keep() to move a hit out of the older generation. One font counter
 * serves every cache, and each cache compares it with its own copy.
 */
#include "ui/widgets/order_card/card_text_extent_cache.h"

#include <QGuiApplication>
#include <QPointer>

#include <functional>

#include "core/utils/hash_combine.h"

namespace kds {

namespace {

unsigned fontGeneration = 0;

} // namespace

unsigned cardFontDatabaseGeneration() {
    // Connected once per application object; a new application counts as a change.
    static QPointer<QGuiApplication> watched;
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        application && watched != application) {
        // The first application seen makes the counter 1. The QPointer turns null when that object
        // dies, so a later application is noticed even at the same address.
        ++fontGeneration;
        watched = application;
        QObject::connect(application, &QGuiApplication::fontDatabaseChanged, application, [] { ++fontGeneration; });
    }
    return fontGeneration;
}

std::size_t CardTextExtentCache::KeyHash::operator()(const Key& key) const {
    std::size_t seed = std::hash<std::string>{}(key.text);
    hashCombine(seed, key.style.pixelSize);
    hashCombine(seed, key.style.weight);
    hashCombine(seed, key.style.letterSpacing);
    hashCombine(seed, key.style.lineHeight);
    hashCombine(seed, key.style.tabularFigures);
    hashCombine(seed, key.style.unshaped);
    hashCombine(seed, key.style.unboundedHeight);
    for (const QString& family : key.style.families) hashMix(seed, qHash(family));
    hashCombine(seed, key.maxWidth);
    hashCombine(seed, key.maxLines);
    hashCombine(seed, key.ellipsis);
    return seed;
}

void CardTextExtentCache::clear() {
    _newer = {};
    _older = {};
}

std::optional<TextExtent> CardTextExtentCache::_find(const Key& key) {
    const unsigned fonts = cardFontDatabaseGeneration();
    if (_fontGeneration != fonts) {
        clear();
        _fontGeneration = fonts;
    }
    if (const auto hit = _newer.entries.find(key); hit != _newer.entries.end()) return hit->second;
    const auto hit = _older.entries.find(key);
    if (hit == _older.entries.end()) return std::nullopt;
    // Still in use: moved to the newer generation.
    auto node = _older.entries.extract(hit);
    // The size is read before the key is moved from, and the entry has left the older map before
    // _keep() may replace that map.
    _older.textBytes -= node.key().text.size();
    const TextExtent extent = node.mapped();
    _keep(std::move(node.key()), extent);
    return extent;
}

void CardTextExtentCache::_keep(Key key, TextExtent extent) {
    if (_newer.entries.size() >= kMaxEntries || _newer.textBytes + key.text.size() > kMaxTextBytes) {
        _older = std::move(_newer);
        // Moving leaves the old textBytes number behind, so the reset is what starts the count at
        // zero again.
        _newer = {};
    }
    _newer.textBytes += key.text.size();
    _newer.entries.emplace(std::move(key), extent);
}

} // namespace kds
