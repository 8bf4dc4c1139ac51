/*
 * Supplies the shared button and status texts as one string area, from a separate table for each
 * language. The first call gathers the tables into per-language lists. Nothing compares the tables
 * with each other: a key left out of one of them still builds, and a lookup in that language gives
 * the caller's fallback unless another area supplies the text.
 */
#include "l10n/strings/common_strings.h"

namespace kds {

namespace {

// A new key needs a row in each of the three tables. The word in "{language}" is matched exactly
// against the parameter names, so it must not be translated.
constexpr StringEntry kEnglish[] = {
    {"common.save", "Save"},
    {"common.cancel", "Cancel"},
    {"common.close", "Close"},
    {"common.confirm", "Confirm"},
    {"common.delete", "Delete"},
    {"common.edit", "Edit"},
    {"common.back", "Back"},
    {"common.done", "Done"},
    {"common.ok", "OK"},
    {"common.retry", "Retry"},
    {"common.loading", "Loading..."},
    {"common.search", "Search"},
    {"common.switchLanguageTo", "Switch to {language}"},
};

constexpr StringEntry kChinese[] = {
    {"common.save", "保存"},
    {"common.cancel", "取消"},
    {"common.close", "关闭"},
    {"common.confirm", "确认"},
    {"common.delete", "删除"},
    {"common.edit", "编辑"},
    {"common.back", "返回"},
    {"common.done", "完成"},
    {"common.ok", "确定"},
    {"common.retry", "重试"},
    {"common.loading", "加载中..."},
    {"common.search", "搜索"},
    {"common.switchLanguageTo", "切换到{language}"},
};

constexpr StringEntry kFrench[] = {
    {"common.save", "Enregistrer"},
    {"common.cancel", "Annuler"},
    {"common.close", "Fermer"},
    {"common.confirm", "Confirmer"},
    {"common.delete", "Supprimer"},
    {"common.edit", "Modifier"},
    {"common.back", "Retour"},
    {"common.done", "Terminé"},
    {"common.ok", "OK"},
    {"common.retry", "Réessayer"},
    {"common.loading", "Chargement..."},
    {"common.search", "Rechercher"},
    {"common.switchLanguageTo", "Passer à {language}"},
};

} // namespace

const StringArea& commonStrings() {
    // The lists copy the entries, but an entry is two views, so the characters stay in the string
    // literals.
    static const StringArea area{
        "common",
        {
            {"en", {std::begin(kEnglish), std::end(kEnglish)}},
            {"zh", {std::begin(kChinese), std::end(kChinese)}},
            {"fr", {std::begin(kFrench), std::end(kFrench)}},
        },
    };
    return area;
}

} // namespace kds
