/*
 * Exercises the Qt object that holds one language code and hands out translated text: its change
 * signal, the fallback to English, the filling of parameters and the refresh of QML bindings. Each
 * test makes its own scope, so no language set in one test carries over to the next. No string
 * table is supplied here, so the expected words must match the texts the application itself holds.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>

#include <memory>

#include "l10n/app_language_scope.h"

namespace kds {
namespace {

TEST(AppLanguageScope, NotifiesOncePerChangeAndNotForTheSameCode) {
    AppLanguageScope scope;
    // The spy counts from here on and is never cleared, so the counts add up: 0 after setting the
    // starting "en" again, 1 after "fr" and still 1 after its repeat, 2 after "ja".
    QSignalSpy spy(&scope, &AppLanguageScope::languageCodeChanged);
    EXPECT_EQ(scope.languageCode(), "en");
    scope.setLanguageCode("en");
    EXPECT_EQ(spy.count(), 0);
    scope.setLanguageCode("fr");
    EXPECT_EQ(spy.count(), 1);
    scope.setLanguageCode("fr");
    EXPECT_EQ(spy.count(), 1);
    scope.setLanguageCode("ja");
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(scope.languageCode(), "ja");
}

TEST(AppLanguageScope, OfGivesEnglishWithoutAScopeOrCode) {
    EXPECT_EQ(AppLanguageScope::of(nullptr), "en");
    AppLanguageScope scope;
    // A scope with an empty code must give the same answer as no scope at all.
    scope.setLanguageCode("");
    EXPECT_EQ(AppLanguageScope::of(&scope), "en");
    scope.setLanguageCode("zh");
    EXPECT_EQ(AppLanguageScope::of(&scope), "zh");
}

TEST(AppLanguageScope, TrLooksUpInItsLanguageWithQmlParameters) {
    AppLanguageScope scope;
    scope.setLanguageCode("es");
    // QML hands numbers over as doubles; a whole count prints without a fraction.
    EXPECT_EQ(scope.tr("kitchen.maxQuantity", "Max {max}", {{"max", 5.0}}), QString::fromUtf8("Máx. 5"));
    EXPECT_EQ(scope.tr("kitchen.maxQuantity", "Max {max}", {{"max", 2.5}}), QString::fromUtf8("Máx. 2.5"));
    EXPECT_EQ(scope.tr("kitchen.tableLabel", "Table {table}", {{"table", QString("7")}}), "Mesa 7");
    // A null value still counts as given: it prints as the word "null" instead of leaving {table}
    // in the text.
    EXPECT_EQ(scope.tr("kitchen.tableLabel", "Table {table}", {{"table", QVariant::fromValue(nullptr)}}), "Mesa null");
    EXPECT_EQ(scope.tr(QStringLiteral("kitchen.noSuchKey"), QStringLiteral("Keep {this}")), "Keep {this}");
    // German has no texts, so both calls below fall back to the caller's English, and translate()
    // still fills {max} in it.
    scope.setLanguageCode("de");
    EXPECT_EQ(scope.tr(QStringLiteral("common.save"), QStringLiteral("Save")), "Save");
    EXPECT_EQ(scope.translate("kitchen.maxQuantity", "Max {max}", {{"max", 3}}), "Max 3");
}

TEST(AppLanguageScope, QmlBindingsThroughStringsFollowTheLanguage) {
    QQmlEngine engine;
    AppLanguageScope scope;
    engine.rootContext()->setContextProperty("scope", &scope);
    QQmlComponent component(&engine);
    component.setData("import QtQml\n"
                      "QtObject { property string label: scope.strings.tr(\"common.cancel\", \"Cancel\", {}) }\n",
                      QUrl());
    // The caller owns what create() returns. Declared last, the object goes first, before the
    // scope and engine its binding depends on.
    std::unique_ptr<QObject> object(component.create());
    ASSERT_NE(object, nullptr) << component.errorString().toStdString();
    EXPECT_EQ(object->property("label").toString(), "Cancel");
    // Nothing re-reads the label by hand. QML runs a binding again when a property it read
    // notifies, and a method call alone gives it nothing to watch, so the expression goes through
    // the strings property.
    scope.setLanguageCode("fr");
    EXPECT_EQ(object->property("label").toString(), "Annuler");
    scope.setLanguageCode("ja");
    EXPECT_EQ(object->property("label").toString(), QString::fromUtf8("キャンセル"));
}

} // namespace
} // namespace kds
