/*
 * Supplies the texts about the Clover link as one string area. They are written in a constant
 * table with one row per key, so the translations of a key stand together, and buildStringArea
 * turns the rows into one list per language. The area holds views of the table's characters, not
 * copies. The merge finds the target table by language code, so the column order here is free to
 * differ from supportedAppLanguages.
 */
#include "l10n/strings/clover_strings.h"

namespace kds {

namespace {

// Texts per key, in the order "en", "zh", "fr", "es", "pt", "ja".
constexpr KeyTexts<6> kRows[] = {
    {"clover.appLanguage",
     {"App language",
      "应用语言",
      "Langue de l'app",
      "Idioma de la app",
      "Idioma do app",
      "アプリの言語"}},
    {"clover.languageHelp",
     {"Changes app text only. Clover item names stay unchanged.",
      "仅更改应用文字，Clover 菜品名称保持不变。",
      "Change uniquement les textes de l'app. Les noms d'articles Clover restent inchangés.",
      "Solo cambia los textos de la app. Los nombres de artículos de Clover no cambian.",
      "Altera apenas os textos do app. Os nomes dos itens do Clover não mudam.",
      "アプリの表示のみ変更します。Cloverの商品名は変わりません。"}},
    {"clover.connection",
     {"Clover connection",
      "Clover 连接",
      "Connexion Clover",
      "Conexión con Clover",
      "Conexão com o Clover",
      "Clover接続"}},
    {"clover.printerSetupHelp",
     {"Add this display as an order printer in Clover. Configure item routing in Clover. Keep both devices on the same local network.",
      "在 Clover 中将此显示屏添加为订单打印机，并在 Clover 中配置菜品路由。请让两台设备保持在同一局域网。",
      "Ajoutez cet écran comme imprimante de commandes dans Clover. Configurez l'acheminement des articles dans Clover. Gardez les deux appareils sur le même réseau local.",
      "Agregue esta pantalla como impresora de pedidos en Clover. Configure el enrutamiento de artículos en Clover. Mantenga ambos dispositivos en la misma red local.",
      "Adicione esta tela como impressora de pedidos no Clover. Configure o roteamento de itens no Clover. Mantenha os dois dispositivos na mesma rede local.",
      "Cloverでこのディスプレイを注文プリンターとして追加し、商品の振り分けもCloverで設定してください。両方の端末を同じローカルネットワークに接続してください。"}},
    {"clover.paperPrinter",
     {"Paper printer",
      "纸质打印机",
      "Imprimante papier",
      "Impresora de papel",
      "Impressora de papel",
      "紙のプリンター"}},
    {"clover.paperPrinterHelp",
     {"Optional paper output from this KDS. Incoming tickets and item routing are configured in Clover.",
      "本 KDS 的可选纸质打印。传入订单和菜品路由在 Clover 中配置。",
      "Impression papier facultative depuis ce KDS. Les tickets entrants et l'acheminement des articles se configurent dans Clover.",
      "Salida en papel opcional desde este KDS. Los tickets entrantes y el enrutamiento de artículos se configuran en Clover.",
      "Saída em papel opcional deste KDS. Os tickets recebidos e o roteamento de itens são configurados no Clover.",
      "このKDSから任意で紙に出力します。受信伝票と商品の振り分けはCloverで設定します。"}},
    {"clover.printedTicket",
     {"CLOVER TICKET",
      "CLOVER 小票",
      "TICKET CLOVER",
      "TICKET CLOVER",
      "TICKET CLOVER",
      "CLOVER伝票"}},
    {"clover.unspecifiedType",
     {"Unspecified",
      "未指定",
      "Non précisé",
      "Sin especificar",
      "Não especificado",
      "未指定"}},
    {"clover.typeFilterHelp",
     {"Types come from received tickets. Tickets without an order type are Unspecified.",
      "类型来自收到的订单。没有订单类型的订单归为“未指定”。",
      "Les types proviennent des tickets reçus. Les tickets sans type de commande sont classés Non précisé.",
      "Los tipos provienen de los tickets recibidos. Los tickets sin tipo de pedido aparecen como Sin especificar.",
      "Os tipos vêm dos tickets recebidos. Tickets sem tipo de pedido aparecem como Não especificado.",
      "種類は受信した伝票から取得されます。注文タイプのない伝票は「未指定」になります。"}},
};

} // namespace

// The area is built on the first call and lives until the process ends, so callers may keep its
// address, as the list of all areas does.
const StringArea& cloverStrings() {
    // The codes must follow the column order of kRows, because buildStringArea pairs them by
    // position alone. Index 1 is "zh", so that list takes the second text of each row, such as
    // "Clover 连接" for clover.connection. Two swapped codes would still compile and show texts in
    // the wrong language. A row with fewer than six texts would compile too: the rest become empty
    // views, and a lookup returns such an empty text instead of the fallback.
    static const StringArea area = buildStringArea<6>("clover", {"en", "zh", "fr", "es", "pt", "ja"}, kRows);
    return area;
}

} // namespace kds
