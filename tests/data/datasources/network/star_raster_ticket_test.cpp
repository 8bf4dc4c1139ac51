// Decoding finished print jobs into aligned text blocks or a bit image.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/utils/text_normalize.h"
#include "data/datasources/local/box/box_utf8.h"
#include "data/datasources/network/star_printer_protocol.h"
#include "data/datasources/network/star_raster_ticket.h"
#include "data/datasources/network/star_test_jobs.h"

namespace kds {
namespace {

using test::StarJob;
using Blocks = std::vector<StarTextBlock>;

// An image result becomes an exception, so a wrongly classified job fails its test instead of
// dereferencing an empty optional.
Blocks blocksOf(const std::vector<std::uint8_t>& job) {
    const auto document = StarRasterTicket::decodeTextDocument(job);
    if (!document) throw std::runtime_error("decoded as an image");
    return document->blocks();
}

// Discards the action's result and catches FormatError only; any other exception escapes and fails
// the running test.
std::string formatErrorOf(auto&& action) {
    try {
        action();
    } catch (const FormatError& error) {
        return error.what();
    }
    return "<no error>";
}

// --- text ---

TEST(StarRasterTicketText, AlignmentCommandsCutTheTextIntoBlocks) {
    // A block takes the alignment in force while its text arrived, starting from 0. Values from 48
    // up have 48 subtracted, so '2' (50) gives 2 and 200 gives 152, while 7 stays as it is.
    const struct {
        const char* name;
        StarJob job;
        Blocks expected;
    } cases[] = {
        {"plain text: one left block", StarJob().text("Hello\n\tWorld\r\n"), {{"Hello\n\tWorld\r\n", 0}}},
        {"only control bytes and commands: no blocks",
         StarJob().raw({0x1B, '@', 0x00, 0x0E, 0x1B, 'E', 0x1B, 'd', 3, 0x17}), {}},
        {"consecutive alignments give an empty block",
         StarJob().text("A").align(1).align(2).text("B"), {{"A", 0}, {"", 1}, {"B", 2}}},
        {"job ending on an alignment gives a final empty block", StarJob().align(1).text("A").align(0),
         {{"A", 1}, {"", 0}}},
        {"empty text before the first alignment makes no block", StarJob().raw({0x1B, '@'}).align(2).text("R"),
         {{"R", 2}}},
        {"digit alignments", StarJob().align('0').text("L").align('1').text("C").align('2').text("R"),
         {{"L", 0}, {"C", 1}, {"R", 2}}},
        {"other alignment values pass through", StarJob().align(7).text("x").align(200).text("y"),
         {{"x", 7}, {"y", 152}}},
        {"styling commands and control bytes skipped inside a run",
         StarJob().align(1).raw({0x1B, 'E'}).text("OR").raw({0x0F, 0x1B, 'h', 1}).text("DER").raw({0x1B, 'F'}),
         {{"ORDER", 1}}},
        {"multi-byte UTF-8 kept", StarJob().text("Caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97"),
         {{"Caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97", 0}}},
    };
    for (const auto& c : cases) EXPECT_EQ(blocksOf(c.job), c.expected) << c.name;
}

TEST(StarRasterTicketText, BitImageJobsDecodeToNoneUnlessTheyHoldVisibleText) {
    // White space around a band doesn't count as text, so the job is still an image and gives no
    // document.
    const StarJob whiteSpaceOnly = StarJob().align(1).text(" \n").band({0xFF, 0x01}).text("\n \t");
    EXPECT_FALSE(StarRasterTicket::decodeTextDocument(whiteSpaceOnly).has_value());
    // ESC 'L' and ESC '^' are bit images as well.
    EXPECT_FALSE(StarRasterTicket::decodeTextDocument(StarJob().raw({0x1B, 'L', 1, 0, 0xAA})).has_value());
    // One column here takes two data bytes. Were 0x55 left over after framing, it would read as
    // the letter U and turn this into a mixed job.
    EXPECT_FALSE(
        StarRasterTicket::decodeTextDocument(StarJob().raw({0x1B, '^', 0, 1, 0, 0xAA, 0x55})).has_value());

    // A single visible character beside a band is enough to raise an error rather than return an
    // empty optional.
    const StarJob mixed = StarJob().band({0xFF}).text("x");
    EXPECT_EQ(formatErrorOf([&] { StarRasterTicket::decodeTextDocument(mixed); }),
              "Mixed bitmap/text ticket not supported yet");
}

TEST(StarRasterTicketText, BrokenJobsFail) {
    const struct {
        const char* name;
        StarJob job;
        std::string message;
    } cases[] = {
        {"lone ESC at the end", StarJob().text("A").raw({0x1B}), "Incomplete printed ticket"},
        {"alignment without its value", StarJob().text("A").raw({0x1B, 0x1D, 'a'}), "Incomplete printed ticket"},
        {"band cut short", StarJob().raw({0x1B, 'K', 4, 0, 1, 2}), "Incomplete printed ticket"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatErrorOf([&] { StarRasterTicket::decodeTextDocument(c.job); }), c.message) << c.name;

    // Unsupported commands fail with the framing's error.
    EXPECT_EQ(formatErrorOf([] { StarRasterTicket::decodeTextDocument(StarJob().text("A").raw({0x1B, 0x7A, 0})); })
                  .rfind("Unsupported Star command", 0),
              0u);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // message begins with this prefix; the rest of it isn't compared.
    EXPECT_EQ(formatErrorOf([] { StarRasterTicket::decodeTextDocument(StarJob().raw({0x1C})); })
                  .rfind("Unsupported Star control", 0),
              0u);
    // Malformed UTF-8 (a lead byte without its continuation, an overlong form).
    for (const StarJob& job : {StarJob().text("Caf\xC3(").align(1), StarJob().align(1).text("\xC0\xAF")})
        EXPECT_NE(formatErrorOf([&] { StarRasterTicket::decodeTextDocument(job); }), "<no error>");
}

// --- image ---

// The text decoding one framed command at a time: what the decoder, which
// takes runs of text bytes at once, must give for every job.
std::optional<Blocks> blocksCommandByCommand(std::span<const std::uint8_t> job) {
    Blocks blocks;
    std::string buffer;
    int alignment = 0;
    // Tells text before any alignment command, which makes a block only when not empty, from later
    // runs, which make one even when empty.
    bool alignmentSeen = false;
    bool bitImage = false;
    const auto close = [&] {
        if (!alignmentSeen && buffer.empty()) return;
        // Validity is checked per block, not per byte run: C3 00 A9 joins into a valid character
        // because the control byte is dropped, but an alignment command between C3 and A9 leaves
        // both halves invalid.
        if (!box::isValidUtf8(buffer)) throw FormatError("Invalid UTF-8 in printed ticket text");
        blocks.push_back(StarTextBlock{buffer, alignment});
        buffer.clear();
    };
    std::size_t at = 0;
    while (at < job.size()) {
        const auto rest = job.subspan(at);
        const auto length = StarPrinterProtocol::commandLength(rest);
        // A missing length means the command's end can't be told yet. Zero would keep the loop in
        // place forever, and a length beyond the rest would make first() undefined, so all three
        // are rejected before the command is cut out.
        if (!length || *length == 0 || *length > rest.size()) throw FormatError("Incomplete printed ticket");
        const auto command = rest.first(*length);
        at += *length;
        const std::uint8_t b = command[0];
        if (b == 0x1B) {
            // Only noted here; the verdict waits until the whole job is framed, since visible text
            // may come before or after the image.
            if (command.size() >= 2 && (command[1] == 'K' || command[1] == 'L' || command[1] == '^')) bitImage = true;
            if (command.size() >= 4 && command[1] == 0x1D && command[2] == 'a') {
                // Must run before alignment changes, because close() stamps the finished text with
                // the old value.
                close();
                const int n = command[3];
                alignment = n < 48 ? n : n - 48;
                alignmentSeen = true;
            }
            continue;
        }
        // b is unsigned, so the bytes of multi-byte characters, 0x80 and up, pass the first test.
        // Tab, LF and CR are kept as text; the remaining control bytes are dropped.
        if (b >= 0x20 || b == '\t' || b == '\n' || b == '\r') buffer.push_back(static_cast<char>(b));
    }
    // The last run has no alignment command after it to close it. A job ending on an alignment
    // gets its empty final block here.
    close();
    // Reached only after framing and UTF-8 checks passed, so a broken image job reports those
    // errors and not the mixed-content one.
    if (bitImage) {
        for (const StarTextBlock& block : blocks)
            if (!trimText(block.text).empty()) throw FormatError("Mixed bitmap/text ticket not supported yet");
        return std::nullopt;
    }
    return blocks;
}

// A result or the failure's message, to compare two decoders.
template <typename Decode>
std::pair<std::optional<Blocks>, std::string> outcomeOf(Decode&& decode) {
    // An empty optional stands for both an image and a failure; the message tells them apart,
    // being empty unless decoding threw.
    try {
        return {decode(), ""};
    } catch (const FormatError& error) {
        return {std::nullopt, error.what()};
    }
}

TEST(StarRasterTicketText, RandomJobsDecodeAsCommandByCommand) {
    // The fixed seed makes a failing round repeat on the same standard library, so its number is
    // enough to find the job again.
    std::mt19937 random(17);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    // Order matters: indexes 0 to 13 are the common, well-formed text pieces, and the picker below
    // hard-codes 13 as their last index. A new common piece goes before {0xC3} and needs that
    // bound raised.
    const std::vector<std::vector<std::uint8_t>> pieces = {
        {'B', 'u', 'r', 'g', 'e', 'r'}, {' '}, {'\n'}, {'\r'}, {'\t'}, {0x00}, {0x17}, {0x1B, 'E'}, {0x1B, 'F'},
        {0x1B, 0x1D, 'a', 0}, {0x1B, 0x1D, 'a', 1}, {0x1B, 0x1D, 'a', '2'}, {0xC3, 0xA9}, {0xE5, 0x80, 0x8B},
        {0xC3}, {0xFF}, {0x7F}, {0x1B, 'K', 2, 0, 0x81, 0x00}, {0x1B, 'd', 3}, {0x01}, {0x1B}, {0x1B, 0x1D},
    };
    // A count of 0 is possible, so the empty job is covered too: it must give a document with no
    // blocks, not an image. A piece cut short, such as the lone ESC, is framed together with
    // whatever piece follows it.
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint8_t> job;
        const int count = pick(0, 24);
        for (int i = 0; i < count; ++i) {
            // Rare pieces (broken bytes, images, unsupported controls) less often.
            const int at = pick(0, 3) == 0 ? pick(0, static_cast<int>(pieces.size()) - 1) : pick(0, 13);
            job.insert(job.end(), pieces[static_cast<std::size_t>(at)].begin(),
                       pieces[static_cast<std::size_t>(at)].end());
        }
        const auto expected = outcomeOf([&] { return blocksCommandByCommand(job); });
        // The return type is spelled out because the lambda returns both nullopt and a block list,
        // from which no common type is deduced.
        const auto actual = outcomeOf([&]() -> std::optional<Blocks> {
            const auto document = StarRasterTicket::decodeTextDocument(job);
            if (!document) return std::nullopt;
            return document->blocks();
        });
        // Messages are compared first, since two empty optionals would match even if one side
        // failed and the other saw an image. ASSERT stops at the first differing round.
        ASSERT_EQ(actual.second, expected.second) << "round " << round;
        ASSERT_EQ(actual.first, expected.first) << "round " << round;
    }
}

TEST(StarRasterTicketImage, BandsArePaintedTopBitFirstAtTheCurrentHeight) {
    // The blank third column still counts towards the width of 3. A band doesn't move the paper
    // itself: the feed of 24 counts from the band's top, so the next band starts at row 24, not
    // 32.
    const StarJob job = StarJob().band({0x80, 0x01, 0x00}).feed(24).band({0xFF}).raw({0x0A});
    const StarBitImage image = StarRasterTicket::decode(job);
    ASSERT_EQ(image.width, 3);
    // 24 dots of feed plus one band; the trailing LF adds nothing.
    ASSERT_EQ(image.height, 32);
    std::vector<std::pair<int, int>> black;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.isBlack(x, y)) black.emplace_back(x, y);
    std::vector<std::pair<int, int>> expected{{0, 0}, {1, 7}};
    // 0x80 is the top dot of column 0 and 0x01 the bottom dot of column 1, hence (0, 0) and (1,
    // 7); 0xFF fills rows 24 to 31.
    for (int k = 0; k < 8; ++k) expected.emplace_back(0, 24 + k);
    std::sort(black.begin(), black.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
    EXPECT_EQ(black, expected);
}

TEST(StarRasterTicketImage, WideBandsAndLineFeeds) {
    // 576 columns need the second count byte.
    const std::vector<std::uint8_t> wide(576, 0x01);
    // Each band sets one dot row: 0x01 in wide blackens row 7 of its band and 0x80 here the top
    // row, so the checks below can tell the bands and their bit order apart.
    const std::vector<std::uint8_t> narrow(400, 0x80);
    const StarJob job = StarJob()
                            .align(1)
                            .raw({0x1B, 'a', 1, 0x1B, 'd', 0})
                            .band(wide)
                            .raw({0x0A})
                            .band(narrow)
                            .raw({0x1B, 'd', 3});
    const StarBitImage image = StarRasterTicket::decode(job);
    EXPECT_EQ(image.width, 576);
    // The LF moves 12 dots down from the first band's top, and the second band adds its 8 rows.
    // The commands before the first band and the closing ESC 'd' 3 add no height.
    EXPECT_EQ(image.height, 12 + 8);
    EXPECT_TRUE(image.isBlack(575, 7));
    EXPECT_TRUE(image.isBlack(399, 12));
    // The narrower band covers columns 0 to 399; the rest of its rows stay white up to the full
    // width of 576.
    EXPECT_FALSE(image.isBlack(400, 12));
    EXPECT_FALSE(image.isBlack(575, 12));
    // Row 8 lies in the gap between the first band, rows 0 to 7, and the second, which starts at
    // row 12.
    EXPECT_FALSE(image.isBlack(0, 8));
}

TEST(StarRasterTicketImage, SampleTicketDecodes) {
    // A missing sample file, or one without a finished job, makes sampleJob throw, which fails the
    // test before any check.
    const StarBitImage image = StarRasterTicket::decode(test::sampleJob("bit_image.bin"));
    EXPECT_EQ(image.width, 576);
    EXPECT_EQ(image.height, 200);
    EXPECT_TRUE(image.isBlack(0, 0));     // frame
    EXPECT_FALSE(image.isBlack(10, 10));  // inside the frame
}

TEST(StarRasterTicketImage, UnprintableJobsFail) {
    const std::vector<std::uint8_t> wide(4096, 0xFF);
    // 33 feeds of 255 put the last band at row 8415, for 4096 x 8423 = 34,500,608 pixels. Feeds
    // are split because the count is a single byte, and the closing band is needed because
    // trailing feed adds no height.
    StarJob tooLarge = StarJob().band(wide);
    for (int i = 0; i < 33; ++i) tooLarge.feed(255);
    tooLarge.band({0xFF});
    // The image decoder is stricter than the text one, which keeps CR as text, skips ESC '@' and
    // accepts ESC 'L' as an image. Its message for a truncated job also differs, ending in "image"
    // instead of "ticket".
    const struct {
        const char* name;
        StarJob job;
        std::string message;
    } cases[] = {
        {"CR", StarJob().band({0xFF}).raw({0x0D}), "Ticket contains an unsupported drawing command"},
        {"text", StarJob().band({0xFF}).text("x"), "Ticket contains an unsupported drawing command"},
        {"ESC L", StarJob().raw({0x1B, 'L', 1, 0, 0xFF}), "Ticket contains an unsupported drawing command"},
        {"printer init", StarJob().raw({0x1B, '@'}).band({0xFF}), "Ticket contains an unsupported drawing command"},
        {"no band", StarJob().feed(10).raw({0x0A}), "Ticket has no printable bitmap"},
        {"empty job", StarJob(), "Ticket has no printable bitmap"},
        {"bands without columns", StarJob().band({}).feed(8).band({}), "Ticket has no printable bitmap"},
        {"band cut short", StarJob().raw({0x1B, 'K', 3, 0, 0xFF}), "Incomplete printed image"},
        {"feed without its count", StarJob().band({0xFF}).raw({0x1B, 'J'}), "Incomplete printed image"},
        {"more pixels than a ticket can have", tooLarge, "Printed image is too large"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatErrorOf([&] { StarRasterTicket::decode(c.job); }), c.message) << c.name;
}

} // namespace
} // namespace kds
