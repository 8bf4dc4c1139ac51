/*
 * Exercises the box store end to end on real files in the fixture's home folder, comparing the
 * bytes on disk with frames built by hand. Many tests follow one path: write through a box, close
 * it, sometimes alter the file behind its back, then reopen and check entries, obsolete count,
 * file bytes and log lines together. Closing comes before reopening because an open box holds a
 * lock that makes a second open of the same name throw. The later compaction tests split the work
 * into begin, copy and finish, with writes in between. Expected offsets and counts rest on puts
 * appending one frame per pair and on compaction starting above sixty obsolete frames.
 */
#include "data/datasources/local/box/box.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <optional>
#include <system_error>

#include "core/errors.h"
#include "data/datasources/local/box/box_format.h"
#include "data/datasources/local/box/box_test_support.h"

namespace kds {
namespace {

using test::box::cutFile;
using test::box::fixChecksum;
using test::box::flipByte;
using test::box::frame;
using test::box::frameStarts;
using test::box::integerKey;
using test::box::readBytes;
using test::box::textKey;
using test::box::textValue;
using test::box::writeBytes;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Adds box-specific helpers to the folder fixture, which supplies home, log and lines(). The
// helpers default to the box "orders", so a test that opens another box has to pass its name to
// each of them.
class BoxTest : public test::box::BoxFolderTest {
protected:
    // The caller holds the sole owner, so a bare openBox()->keys() opens, reads and closes within
    // one statement. Tests lean on this to reopen repeatedly without meeting their own lock.
    std::unique_ptr<Box> openBox(const std::string& name = "orders") { return Box::open(home, name); }
    // The name goes into the path as given, while the box lowercases its own. Callers therefore
    // pass the lower-case form here even when they opened "Orders".
    std::filesystem::path dataFile(const std::string& name = "orders") { return home / (name + ".hive"); }

    // Puts "k0".."k<count-1>" one frame each, closes the box, returns the file.
    std::string writeKeys(int count) {
        // The bytes are read while the box is still open, so they also show that puts reach the
        // file without a flush or close. With one-digit numbers each frame takes 24 bytes: 15
        // fixed, 2 for the key and 7 for "value 0".
        auto box = openBox();
        for (int i = 0; i < count; ++i) box->put("k" + std::to_string(i), "value " + std::to_string(i));
        return readBytes(box->dataPath());
    }

    // The line the open prints for damaged bytes.
    std::string damageLine(std::size_t offset, std::size_t skipped, bool tail, const std::string& name = "orders") {
        // The text must match the log line exactly, including whether the skipped bytes run to the
        // end of the file. For three keys from writeKeys cut at byte 60, the offset is 48, skipped
        // is 12 and tail is true.
        return "E Recovering corrupted box. Box " + name + " (" + dataFile(name).string() + "): " +
               std::to_string(skipped) + " bytes skipped at offset " + std::to_string(offset) +
               (tail ? ", the rest of the file." : ".");
    }
    std::vector<std::filesystem::path> damagedCopies(const std::string& name = "orders") {
        std::vector<std::filesystem::path> copies;
        // Matches on the start of the file name, so asking for "orders" does not pick up a copy
        // belonging to "completed_orders". Directory order is unspecified, which is why callers
        // index the result only after checking that it holds one path.
        for (const auto& entry : std::filesystem::directory_iterator(home))
            if (entry.path().filename().string().rfind(name + ".damaged-", 0) == 0) copies.push_back(entry.path());
        return copies;
    }

    // Writes `whole` with the byte at `offset` flipped, with no damaged copy
    // or log line left from before; returns the damaged file.
    std::string writeDamaged(const std::string& whole, std::size_t offset) {
        // Copies from an earlier case have to go first, or the callers' check for exactly one copy
        // would count them too.
        for (const auto& copy : damagedCopies()) std::filesystem::remove(copy);
        writeBytes(dataFile(), whole);
        flipByte(dataFile(), offset);
        // Cleared after the damage is in place and before the caller opens the box, so lines()
        // then holds just what that open reported.
        log.clear();
        return readBytes(dataFile());
    }

    // Returns the message rather than asserting, so callers compare the whole text. An action that
    // finishes normally gives "no FormatError", which fails the comparison readably; exceptions of
    // other types pass through to the test framework.
    static std::string formatErrorOf(const std::function<void()>& action) {
        try {
            action();
        } catch (const FormatError& error) {
            return error.what();
        }
        return "no FormatError";
    }
    // What entryViews hands over, as entries() lists it.
    static Pairs visited(const Box& box) {
        Pairs pairs;
        // The structured binding is a non-const reference so that the key can be moved out of the
        // element, while the value is built into the pair's own string. The result can then be
        // compared with entries() directly.
        for (auto& [key, value] : box.entryViews()) pairs.emplace_back(std::move(key), value);
        return pairs;
    }
};

// Covers the plain life cycle twice: once against values put since the open and once against
// values read back from the file. The first box is opened as "Orders" and the second as "orders",
// and both must reach the same file.
TEST_F(BoxTest, PutsReadBackAfterReopenInKeyOrder) {
    {
        auto box = openBox("Orders");
        EXPECT_EQ(box->name(), "orders");
        EXPECT_EQ(box->dataPath(), home / "orders.hive");
        EXPECT_EQ(box->compactionPath(), home / "orders.hivec");
        EXPECT_EQ(box->lockPath(), home / "orders.lock");
        // The pairs are given out of key order so that the sorted listings below prove something.
        // The empty value of "c" must stay an entry, distinct from the missing key that gives
        // nullopt.
        box->putAll({{"b", "2"}, {"a", "1"}, {"c", ""}});
        box->put("b", "two");
        box->flush();
        EXPECT_EQ(box->get("b"), std::optional<std::string>("two"));
        EXPECT_EQ(box->get("missing"), std::nullopt);
        EXPECT_EQ(box->obsoleteCount(), 1u);
        EXPECT_EQ(visited(*box), (Pairs{{"a", "1"}, {"b", "two"}, {"c", ""}})) << "values put since the open";
    }
    // The obsolete count is worked out again from the file: four frames for three live keys leave
    // the first "b" obsolete, so it is 1 as it was before the close.
    auto box = openBox();
    EXPECT_EQ(box->entries(), (Pairs{{"a", "1"}, {"b", "two"}, {"c", ""}}));
    EXPECT_EQ(visited(*box), box->entries()) << "values read at the open";
    EXPECT_EQ(box->keys(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(box->values(), (std::vector<std::string>{"1", "two", ""}));
    EXPECT_EQ(box->length(), 3u);
    EXPECT_TRUE(box->containsKey("c"));
    EXPECT_EQ(box->obsoleteCount(), 1u);
    EXPECT_TRUE(lines().empty());
}

TEST_F(BoxTest, FoldersAreCreatedWithParents) {
    home = home / "a" / "b";
    // The trailing slash must make no difference to the resulting path, and neither "a" nor "b"
    // exists yet, so the open has to create both.
    auto box = Box::open(home.string() + "/", "settings");
    box->put("k", "v");
    EXPECT_EQ(box->dataPath(), home / "settings.hive");
    EXPECT_TRUE(std::filesystem::exists(home / "settings.hive"));
    box.reset();
    // Two steps up undo the "a" / "b" added at the start, handing the fixture its own folder back
    // once the box is closed.
    home = home.parent_path().parent_path();
}

TEST_F(BoxTest, PutAllIsOneFramePerPairInOneWrite) {
    auto box = openBox();
    // A key repeated within one call is not merged: both "x" frames are written in call order, the
    // last one wins, and the first counts as obsolete at once.
    box->putAll({{"x", "1"}, {"y", "2"}, {"x", "3"}});
    const std::string bytes = readBytes(box->dataPath());
    EXPECT_EQ(bytes, frame(textKey("x") + textValue("1")) + frame(textKey("y") + textValue("2")) +
                         frame(textKey("x") + textValue("3")));
    EXPECT_EQ(box->get("x"), std::optional<std::string>("3"));
    EXPECT_EQ(box->obsoleteCount(), 1u);
    // An empty list must leave the file as it is.
    box->putAll({});
    EXPECT_EQ(readBytes(box->dataPath()), bytes);
}

TEST_F(BoxTest, TornTailIsCutAtEveryByteOfTheLastFrame) {
    const std::string whole = writeKeys(3);
    const std::size_t lastStart = frameStarts(whole).back();
    // Starts one byte past the frame boundary, since a cut exactly there leaves two whole frames
    // and nothing to report. With 24-byte frames the last one starts at 48, so the cuts run from
    // 49 to 71.
    for (std::size_t cut = lastStart + 1; cut < whole.size(); ++cut) {
        writeBytes(dataFile(), whole.substr(0, cut));
        log.clear();
        {
            // The inner scope closes the box before the file is read and opened again. The put is
            // the real check on the repair: if the torn bytes stayed in place, the new frame would
            // land behind them instead of at lastStart.
            auto box = openBox();
            EXPECT_EQ(box->keys(), (std::vector<std::string>{"k0", "k1"})) << "cut at " << cut;
            box->put("after", "repair");  // lands right behind the last whole frame
        }
        EXPECT_EQ(lines(), std::vector<std::string>{damageLine(lastStart, cut - lastStart, true)}) << "cut at " << cut;
        EXPECT_TRUE(damagedCopies().empty()) << "a torn tail is cut, not kept";
        const std::string repaired = readBytes(dataFile());
        EXPECT_EQ(repaired.substr(0, lastStart), whole.substr(0, lastStart)) << "cut at " << cut;
        // Two surviving frames plus the one for "after" make three, so neither leftover bytes nor
        // an extra frame remain.
        EXPECT_EQ(frameStarts(repaired).size(), 3u) << "cut at " << cut;
        EXPECT_EQ(openBox()->length(), 3u) << "cut at " << cut;
    }
}

TEST_F(BoxTest, DamageInsideTheWholeLastFrameCutsItAndKeepsACopy) {
    // Every byte of the last frame is in the file but one is wrong: damage
    // to a record that was stored whole, not a write cut short.
    const std::string whole = writeKeys(3);
    const std::size_t lastStart = frameStarts(whole).back();
    // In a 24-byte frame the key text starts at offset 6, behind 4 length bytes, a type byte and a
    // key length byte. Counting from the end, 4 checksum bytes precede the last value byte, so
    // size minus 6 falls inside the value.
    struct Case {
        const char* name;
        std::size_t offset;
    } cases[] = {{"key byte", lastStart + 6}, {"value byte", whole.size() - 6}, {"checksum byte", whole.size() - 1}};
    for (const Case& c : cases) {
        // The damaged bytes are kept because the open rewrites the data file; the copy must equal
        // this state, not the repaired one.
        const std::string damaged = writeDamaged(whole, c.offset);
        EXPECT_EQ(openBox()->keys(), (std::vector<std::string>{"k0", "k1"})) << c.name;
        ASSERT_EQ(lines().size(), 2u) << c.name << ": the damage and the copy";
        EXPECT_EQ(lines()[0], damageLine(lastStart, whole.size() - lastStart, true)) << c.name;
        EXPECT_EQ(readBytes(dataFile()), whole.substr(0, lastStart)) << c.name;
        const auto copies = damagedCopies();
        ASSERT_EQ(copies.size(), 1u) << c.name;
        EXPECT_EQ(readBytes(copies[0]), damaged) << c.name;
    }
}

TEST_F(BoxTest, DamageInTheThirdOfTenFramesDropsThatFrameOnlyAndKeepsACopy) {
    const std::string whole = writeKeys(10);
    const std::size_t third = frameStarts(whole)[2];
    const std::size_t fourth = frameStarts(whole)[3];
    // Frames of 24 bytes put the third at 48 and the fourth at 72. Damage to the length field is
    // the hardest case, because the length can no longer lead to the next frame, yet the frames
    // from 72 on must still be found.
    struct Case {
        const char* name;
        std::size_t offset;
    } cases[] = {
        {"length field", third},
        {"key byte", third + 6},
        {"value byte", fourth - 6},
        {"checksum byte", fourth - 1},
    };
    for (const Case& c : cases) {
        const std::string damaged = writeDamaged(whole, c.offset);
        EXPECT_EQ(openBox()->keys(), (std::vector<std::string>{"k0", "k1", "k3", "k4", "k5", "k6", "k7", "k8", "k9"}))
            << c.name;
        // Guards the index into lines() below: an empty list ends the test with a message instead
        // of reading past its end.
        ASSERT_FALSE(lines().empty()) << c.name;
        EXPECT_EQ(lines()[0], damageLine(third, fourth - third, false)) << c.name;
        // The repaired file is the original with bytes 48 to 71 taken out. The later frames move
        // down unchanged, which is what lets the next open run without a report.
        EXPECT_EQ(readBytes(dataFile()), whole.substr(0, third) + whole.substr(fourth)) << c.name;
        const auto copies = damagedCopies();
        ASSERT_EQ(copies.size(), 1u) << c.name;
        EXPECT_EQ(readBytes(copies[0]), damaged) << c.name;
        // Repaired: the next open finds nothing to say.
        log.clear();
        EXPECT_EQ(openBox()->length(), 9u) << c.name;
        EXPECT_TRUE(lines().empty()) << c.name;
    }
}

TEST_F(BoxTest, DamageCostsOnlyTheFramesItTouchesInEachBox) {
    // Puts of 200 keys, then overwrites and deletions after the damage (too
    // few for a compaction).
    const auto writeOps = [&](const std::string& name) {
        // Records the operations in write order, with nullopt for a deletion, so that ops[i]
        // describes the i-th frame in the file. The expected state is later rebuilt from this list
        // and the frame offsets.
        std::vector<std::pair<std::string, std::optional<std::string>>> ops;
        auto box = openBox(name);
        for (int i = 0; i < 255; ++i) {
            // The first 200 steps create r0 to r199. After that, i * 37 % 200 scatters the 55
            // remaining steps over distinct keys, as 37 and 200 share no factor: 200 gives r0, 201
            // gives r37.
            const std::string key = "r" + std::to_string(i < 200 ? i : (i * 37) % 200);
            // The containsKey check keeps ops and frames in step, because removing an absent key
            // writes no frame and would shift the pairing of later operations.
            if (i >= 200 && i % 2 == 0 && box->containsKey(key)) {
                box->remove(key);
                ops.emplace_back(key, std::nullopt);
            } else {
                // The padding varies from 40 to 129 characters, so frame lengths differ and a
                // frame boundary cannot be found by a fixed stride.
                const std::string value = "{\"i\":" + std::to_string(i) + ",\"pad\":\"" + std::string(40 + i % 90, 'x') + "\"}";
                box->put(key, value);
                ops.emplace_back(key, value);
            }
        }
        return ops;
    };
    struct Damage {
        const char* name;
        std::size_t size;   // bytes changed from the middle on
        bool inserted;      // garbage put in rather than bytes changed
    } damages[] = {{"a flipped byte", 1, false}, {"a zeroed 4 KiB block", 4096, false}, {"inserted garbage", 333, true}};
    for (const char* name : {"orders", "settings", "statistics", "completed_orders"}) {
        for (const Damage& d : damages) {
            // Each combination starts from an empty folder; otherwise the copies and data of the
            // previous damage would be read and counted again.
            std::filesystem::remove_all(home);
            std::filesystem::create_directories(home);
            const auto ops = writeOps(name);
            const std::string whole = readBytes(dataFile(name));
            const auto starts = frameStarts(whole);
            // One frame per operation is what the overlap calculation below relies on. A
            // compaction or a skipped write would break the pairing, so the test stops here in
            // that case.
            ASSERT_EQ(starts.size(), ops.size());
            // From the middle of a frame in the middle of the file.
            const std::size_t at = starts[starts.size() / 2] + 9;
            std::string damaged = whole;
            if (d.inserted) {
                std::string garbage;
                // A fixed formula instead of random bytes, so a failure repeats identically. The
                // first bytes are 7, 138 and 18.
                for (std::size_t i = 0; i < d.size; ++i) garbage.push_back(static_cast<char>((i * 131 + 7) % 251));
                damaged.insert(at, garbage);
            } else if (d.size == 1) {
                damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
            } else {
                // Replaces as many bytes as it removes, so the frames behind the block keep the
                // offsets recorded in starts. The insertion above moves them instead, without
                // changing their bytes.
                damaged.replace(at, d.size, std::string(d.size, '\0'));
            }
            writeBytes(dataFile(name), damaged);
            // The best possible: every frame the damage does not touch, in order.
            std::map<std::string, std::string> best;
            std::size_t lost = 0;
            for (std::size_t i = 0; i < ops.size(); ++i) {
                const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : whole.size();
                // Inserted bytes overwrite nothing, so just the frame they split counts as
                // touched. Changed bytes touch the full range from at to at + size.
                const std::size_t damageEnd = d.inserted ? at + 1 : at + d.size;
                // Overlap of two half-open ranges, the frame's and the damage's. A frame that
                // begins exactly at damageEnd, or ends exactly at the damage's start, is untouched
                // and must survive.
                if (starts[i] < damageEnd && at < end) {
                    ++lost;
                    continue;
                }
                // Replaying the surviving operations in order gives the right result where simply
                // dropping damaged keys would not: a lost put may be followed by an intact put of
                // the same key. Erasing a key whose put was lost is harmless.
                if (ops[i].second)
                    best[ops[i].first] = *ops[i].second;
                else
                    best.erase(ops[i].first);
            }
            log.clear();
            auto box = openBox(name);
            Pairs expected(best.begin(), best.end());
            Pairs got = box->entries();
            // Brings the entries into the byte order of the map, so the comparison is about
            // content and not about the box's own ordering.
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, expected) << name << ", " << d.name << " (" << lost << " frames touched)";
            EXPECT_EQ(damagedCopies(name).size(), 1u) << name << ", " << d.name;
            EXPECT_EQ(lines().size(), 2u) << name << ", " << d.name << ": the damage and the copy";
        }
    }
}

TEST_F(BoxTest, LeftoverCompactionFile) {
    const std::string data = frame(textKey("from") + textValue("data"));
    const std::string compacted = frame(textKey("from") + textValue("compaction"));
    const auto compaction = home / "orders.hivec";

    // Both present: the compaction never reached its rename, the data file wins.
    writeBytes(dataFile(), data);
    writeBytes(compaction, compacted);
    // The two files hold different values under one key, so the value read tells which file was
    // used. The loser must be gone after the open, and this case is settled without a log line.
    EXPECT_EQ(openBox()->get("from"), std::optional<std::string>("data"));
    EXPECT_FALSE(std::filesystem::exists(compaction));
    EXPECT_TRUE(lines().empty());

    // Only the compaction file: it becomes the data file.
    std::filesystem::remove(dataFile());
    writeBytes(compaction, compacted);
    EXPECT_EQ(openBox()->get("from"), std::optional<std::string>("compaction"));
    EXPECT_FALSE(std::filesystem::exists(compaction));
    // The bytes match the compaction file unchanged, and unlike the case above the restore is
    // logged.
    EXPECT_EQ(readBytes(dataFile()), compacted);
    EXPECT_EQ(lines(), std::vector<std::string>{"Restoring compacted file."});
}

TEST_F(BoxTest, DeleteAfterPutSurvivesReopenAsTwoFrames) {
    {
        auto box = openBox();
        box->put("k", "v");
        box->remove("k");
        EXPECT_FALSE(box->containsKey("k"));
    }
    auto box = openBox();
    EXPECT_EQ(box->length(), 0u);
    EXPECT_EQ(box->obsoleteCount(), 1u);
    // The deletion is a frame holding a key and no value. It is not itself counted as obsolete, so
    // the two frames here give a count of 1, for the put that it cancels.
    EXPECT_EQ(readBytes(dataFile()), frame(textKey("k") + textValue("v")) + frame(textKey("k")));
}

TEST_F(BoxTest, DeletingAnAbsentKeyWritesNothing) {
    auto box = openBox();
    box->put("k", "v");
    const std::string before = readBytes(dataFile());
    // Comparing the modification time as well catches a write that would put back identical bytes.
    const auto modified = std::filesystem::last_write_time(dataFile());
    box->remove("other");
    // This key is not valid UTF-8, which a put refuses with ArgumentError. A removal treats it as
    // one more absent key.
    box->remove("k\xFF");
    EXPECT_EQ(readBytes(dataFile()), before);
    EXPECT_EQ(std::filesystem::last_write_time(dataFile()), modified);
    EXPECT_EQ(box->obsoleteCount(), 0u);
}

TEST_F(BoxTest, SixtyOverwritesKeepAllFramesAndTheSixtyFirstCompacts) {
    auto box = openBox();
    box->put("key", "v0");
    // The first put has nothing to replace, so 60 overwrites leave 61 frames, 60 of them obsolete.
    // That is exactly the limit, and a compaction needs more than the limit.
    for (int i = 1; i <= 60; ++i) box->put("key", "v" + std::to_string(i));
    EXPECT_EQ(frameStarts(readBytes(dataFile())).size(), 61u);
    EXPECT_EQ(box->obsoleteCount(), 60u);

    box->put("key", "last");
    EXPECT_EQ(readBytes(dataFile()), frame(textKey("key") + textValue("last")));
    EXPECT_EQ(box->obsoleteCount(), 0u);
    EXPECT_FALSE(std::filesystem::exists(box->compactionPath()));

    // Offsets follow the rewritten file: later writes and compactions stay whole.
    box->put("other", "o");
    // With two live keys, the 61st overwrite again brings the count to 61 and compacts. A box that
    // kept offsets from before the first rewrite would copy the wrong bytes here.
    for (int i = 0; i < 61; ++i) box->put("key", "again " + std::to_string(i));
    EXPECT_EQ(box->obsoleteCount(), 0u);
    box.reset();
    // Listing order and file order differ: "key" was written last and so sits behind "other" in
    // the file, but it sorts first.
    EXPECT_EQ(openBox()->entries(), (Pairs{{"key", "again 60"}, {"other", "o"}}));
    EXPECT_EQ(frameStarts(readBytes(dataFile())).size(), 2u);
}

TEST_F(BoxTest, AGateHoldsADueCompactionUntilItOpensOrTheBoundIsPassed) {
    auto box = openBox();
    bool wait = true;
    // The gate captures wait by reference, so the test opens and closes it by assigning the
    // variable. Returning true means hold.
    box->setCompactionGate([&wait] { return wait; });
    box->put("key", "v0");
    for (int i = 1; i <= 61; ++i) box->put("key", "v" + std::to_string(i));
    EXPECT_EQ(box->obsoleteCount(), 61u) << "due, but held";
    wait = false;
    // This put makes 62 obsolete frames and is the one that compacts, so its own value must be the
    // single frame left in the file.
    box->put("key", "quiet");
    EXPECT_EQ(box->obsoleteCount(), 0u) << "the first write once the gate opens compacts";
    EXPECT_EQ(readBytes(dataFile()), frame(textKey("key") + textValue("quiet")));

    wait = true;
    // Reaching the bound exactly is still held; it takes one more overwrite to compact with the
    // gate closed.
    for (std::size_t i = 1; i <= kds::box::kCompactionHeldMaxObsolete; ++i) box->put("key", "w" + std::to_string(i));
    EXPECT_EQ(box->obsoleteCount(), kds::box::kCompactionHeldMaxObsolete);
    box->put("key", "past the bound");
    EXPECT_EQ(box->obsoleteCount(), 0u) << "held no further than the bound";
    box.reset();
    EXPECT_EQ(openBox()->entries(), (Pairs{{"key", "past the bound"}}));
}

TEST_F(BoxTest, CompactionRuleNeedsMoreThanSixtyAndAFifteenPercentShare) {
    // The share is measured against live entries, not against all frames. 15 percent of 406 is
    // 60.9, so 61 is enough; 15 percent of 407 is 61.05, so 61 falls short and 62 passes.
    struct Case {
        std::size_t live;
        std::size_t overwrites;
        bool compacts;
    } cases[] = {
        {1, 60, false}, {1, 61, true}, {406, 61, true}, {407, 61, false}, {407, 62, true},
    };
    for (const Case& c : cases) {
        // Each case has its own box name, so no frames carry over from the case before.
        auto box = openBox("rule" + std::to_string(c.live) + "_" + std::to_string(c.overwrites));
        Pairs pairs;
        for (std::size_t i = 0; i < c.live; ++i) pairs.emplace_back("k" + std::to_string(i), "v");
        box->putAll(pairs);
        for (std::size_t i = 0; i < c.overwrites; ++i) box->put("k0", "w" + std::to_string(i));
        EXPECT_EQ(box->obsoleteCount(), c.compacts ? 0u : c.overwrites) << c.live << "/" << c.overwrites;
        // The frame count tells a real rewrite from a mere reset of the counter. For 407 live and
        // 61 overwrites the file keeps 468 frames; for 406 and 61 it shrinks to 406.
        EXPECT_EQ(frameStarts(readBytes(box->dataPath())).size(), c.compacts ? c.live : c.live + c.overwrites);
    }
}

TEST_F(BoxTest, EmptiedBoxCompactsOnceTheCountPassesSixty) {
    auto box = openBox();
    for (int i = 0; i < 61; ++i) box->put("k" + std::to_string(i), "v");
    // Each removal makes one put obsolete, so 60 removals stop just at the limit. The 61st leaves
    // no live entry at all, a case in which the share rule must still allow the compaction and the
    // file ends up empty.
    for (int i = 0; i < 60; ++i) box->remove("k" + std::to_string(i));
    EXPECT_EQ(box->obsoleteCount(), 60u);
    box->remove("k60");
    EXPECT_EQ(box->obsoleteCount(), 0u);
    EXPECT_EQ(std::filesystem::file_size(dataFile()), 0u);
}

TEST_F(BoxTest, CompactOnRequestKeepsLiveFramesInFileOrder) {
    auto box = openBox();
    box->compact();  // nothing obsolete: nothing happens
    EXPECT_EQ(std::filesystem::file_size(dataFile()), 0u);
    box->put("z", "1");
    box->put("a", "2");
    box->put("z", "3");
    // Five frames now hold two obsolete puts, the first "z" and "a". The deletion frame of "a"
    // must vanish too, since after the rewrite there is nothing left for it to cancel.
    box->remove("a");
    box->put("m", "4");
    box->compact();
    EXPECT_EQ(box->obsoleteCount(), 0u);
    EXPECT_EQ(readBytes(dataFile()), frame(textKey("z") + textValue("3")) + frame(textKey("m") + textValue("4")));
    // The new "z" is appended behind "m", so the second compaction reverses the two: the order
    // follows the position of the live frame, not the key or the first insertion.
    box->put("z", "5");
    box->compact();
    EXPECT_EQ(readBytes(dataFile()), frame(textKey("m") + textValue("4")) + frame(textKey("z") + textValue("5")));
}

// A reader redoes only the keys changed since its stamp: every put (each pair
// of a putAll), every deletion, in order; nothing for a stamp it cannot
// vouch for (another box's, one from before a clear or older than the log).
TEST_F(BoxTest, ChangedKeysSinceNamesEveryChangeOrNothingItCannotVouchFor) {
    auto box = openBox();
    using Keys = std::optional<std::vector<std::string>>;
    // A stamp marks a point in the history, and changedKeysSince lists what came after it. For an
    // unchanged box that is an empty list, which differs from nullopt, meaning that the reader
    // must redo everything.
    const std::uint64_t opened = box->changeStamp();
    EXPECT_EQ(box->changedKeysSince(opened), Keys(std::vector<std::string>{}));
    box->put("a", "1");
    const std::uint64_t afterA = box->changeStamp();
    box->putAll({{"b", "2"}, {"c", "3"}});
    const std::uint64_t afterBc = box->changeStamp();
    box->remove("a");
    box->remove("absent");  // no change, nothing logged
    box->put("b", "4");
    box->compact();  // moves frames, changes no entry
    // Repeats stay in the list: "a" appears for its put and its deletion, "b" for both puts. From
    // afterA the first "a" drops off, and from afterBc just the deletion and the last put remain.
    EXPECT_EQ(box->changedKeysSince(opened), Keys({"a", "b", "c", "a", "b"}));
    EXPECT_EQ(box->changedKeysSince(afterA), Keys({"b", "c", "a", "b"}));
    EXPECT_EQ(box->changedKeysSince(afterBc), Keys({"a", "b"}));
    EXPECT_EQ(box->changedKeysSince(box->changeStamp()), Keys(std::vector<std::string>{}));
    EXPECT_EQ(box->changedKeysSince(afterA + 1000000), std::nullopt) << "not one of its stamps";
    ASSERT_TRUE(box->stampedView("b"));
    EXPECT_EQ(box->stampedView("b")->value, "4");
    EXPECT_FALSE(box->stampedView("a"));

    const std::uint64_t beforeClear = box->changeStamp();
    box->clear();
    EXPECT_EQ(box->changedKeysSince(beforeClear), std::nullopt);
    const std::uint64_t cleared = box->changeStamp();
    // Fills the log to exactly its kept length, so the stamp taken right after the clear can still
    // be answered. The single put further down pushes it out of reach, while the newer stamp stays
    // usable.
    for (std::size_t i = 0; i < Box::kChangeLogKept; ++i) box->put("k" + std::to_string(i), "v");
    const auto sinceClear = box->changedKeysSince(cleared);
    ASSERT_TRUE(sinceClear);
    EXPECT_EQ(sinceClear->size(), Box::kChangeLogKept);
    const std::uint64_t late = box->changeStamp();
    box->put("k0", "w");
    EXPECT_EQ(box->changedKeysSince(cleared), std::nullopt) << "older than the log";
    EXPECT_EQ(box->changedKeysSince(late), Keys({"k0"}));

    const std::uint64_t last = box->changeStamp();
    box.reset();
    auto reopened = openBox();
    EXPECT_EQ(reopened->changedKeysSince(last), std::nullopt) << "a stamp of the box before the reopen";
}

// A reader tells an unchanged value by its write stamp: only a put of that
// key gives a new one; other keys' writes, deletions and compactions (in
// place or beside the writes) keep it, and a reopened box shares none.
TEST_F(BoxTest, WriteStampChangesOnlyWithAPutOfItsKey) {
    auto box = openBox();
    // The lambda returns a value, so it reports a missing key with ADD_FAILURE; a fatal assertion
    // would need a void function. The 0 it then returns just lets the test go on.
    const auto stampOf = [&](const Box& b, const std::string& key) {
        for (const auto& view : b.stampedEntryViews()) {
            if (view.key == key) return view.writeStamp;
        }
        ADD_FAILURE() << "no entry " << key;
        return std::uint64_t{0};
    };
    box->putAll({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& view : box->stampedEntryViews()) listed.emplace_back(view.key, std::string(view.value));
    EXPECT_EQ(listed, visited(*box)) << "the same entries as entryViews, in key order";
    const auto a = stampOf(*box, "a");
    const auto b = stampOf(*box, "b");
    EXPECT_NE(a, b);
    // The steps run in sequence on one box, each starting from the state the previous one left.
    // renewsA states whether the stamp of "a" must differ afterwards; writing the same text again
    // counts as a new write.
    struct Step {
        const char* what;
        std::function<void()> apply;
        bool renewsA;
    };
    const std::vector<Step> steps = {
        {"a put of another key", [&] { box->put("b", "two"); }, false},
        {"a deletion of another key", [&] { box->remove("c"); }, false},
        {"a compaction in place", [&] { box->compact(); }, false},
        {"a put of the same text", [&] { box->put("a", "1"); }, true},
        {"a compaction beside the writes",
         [&] {
             // Writes "b" before the run and again between copy and finish, so "a" moves to a new
             // file while frames are being added behind the snapshot, and its stamp must still
             // hold.
             box->put("b", "again");
             const auto run = box->beginCompaction();
             ASSERT_TRUE(run);
             Box::copyCompaction(*run);
             box->put("b", "during");
             ASSERT_TRUE(box->finishCompaction(*run));
         },
         false},
        {"a put of new text", [&] { box->put("a", "one"); }, true},
    };
    for (const Step& step : steps) {
        // Taken afresh before each step, so that a renewal in one step does not show up as a
        // change in the next.
        const auto before = stampOf(*box, "a");
        step.apply();
        EXPECT_EQ(stampOf(*box, "a") != before, step.renewsA) << step.what;
    }
    const auto last = stampOf(*box, "a");
    box.reset();
    EXPECT_NE(stampOf(*openBox(), "a"), last) << "a reopened box shares no stamp with the one before";
}

TEST_F(BoxTest, CompactionCopiesRunsOfLiveFramesAcrossChunksByteForByte) {
    auto box = openBox();
    // Small and large frames (some over one 64,000-byte chunk), then
    // overwrites and deletes that cut the live ones into runs with gaps.
    std::vector<std::pair<std::string, std::string>> live;
    for (int i = 0; i < 160; ++i) {
        // Sizes spread from 0 to 8,999 bytes, apart from keys 7, 47, 87 and 127. Those exceed
        // 150,000 bytes, so a single frame spans more than two chunks.
        const std::size_t size = i % 40 == 7 ? 150'000 + i : static_cast<std::size_t>(i * 997 % 9000);
        live.emplace_back("k" + std::to_string(i), std::string(size, static_cast<char>('a' + i % 26)));
    }
    for (const auto& [key, value] : live) box->put(key, value);
    std::vector<std::pair<std::string, std::string>> moved;
    // Every fifth key is touched: multiples of ten are deleted and the other 16 rewritten at the
    // end of the file. What stays in place is runs of four, such as k1 to k4 and k6 to k9, with a
    // gap between them.
    for (int i = 0; i < 160; i += 5) {
        const std::string key = "k" + std::to_string(i);
        if (i % 10 == 0) {
            box->remove(key);
        } else {
            moved.emplace_back(key, "again " + key);
            box->put(key, moved.back().second);
        }
    }
    // Removes the same keys from the expectation, leaving 128 that kept their place. The rewritten
    // ones are listed separately because they follow all of these in the compacted file.
    std::erase_if(live, [](const auto& entry) { return std::stoi(entry.first.substr(1)) % 5 == 0; });
    std::string expected;
    for (const auto& [key, value] : live) expected += frame(textKey(key) + textValue(value));
    for (const auto& [key, value] : moved) expected += frame(textKey(key) + textValue(value));
    // The 16 deletions and 16 overwrites leave 32 obsolete frames, too few for an automatic
    // compaction, so the explicit call below is the one being tested.
    ASSERT_GT(box->obsoleteCount(), 0u);
    box->compact();
    EXPECT_EQ(readBytes(dataFile()), expected);
    box.reset();
    EXPECT_EQ(openBox()->length(), live.size() + moved.size());
}

TEST_F(BoxTest, CompactionFailsOnUnexpectedEofAndLeavesTheDataFile) {
    auto box = openBox();
    box->put("a", "1");
    box->put("a", "2");
    const std::string bytes = readBytes(dataFile());
    // The cut goes through the second frame, which is the live one the compaction has to copy. The
    // box still holds the old length and finds the shortfall while reading.
    cutFile(dataFile(), bytes.size() - 1);  // behind the box's back
    EXPECT_EQ(formatErrorOf([&] { box->compact(); }), "Could not compact box: Unexpected EOF.");
    EXPECT_EQ(readBytes(dataFile()), bytes.substr(0, bytes.size() - 1));
    // The partial output must be removed and the data file left as it was, so a failure costs
    // nothing beyond what was already cut.
    EXPECT_FALSE(std::filesystem::exists(box->compactionPath()));
}

TEST_F(BoxTest, FailedAutomaticCompactionDoesNotFailThePut) {
    // The folder is not empty, so it can neither be opened for writing nor removed like a leftover
    // file.
    auto box = openBox();
    // A folder in the compaction file's place makes the compaction fail.
    std::filesystem::create_directories(box->compactionPath() / "blocker");
    // The put with i = 61 is the 61st overwrite and the first to find a compaction due. Its own
    // frame is already stored by then, so the failure is logged instead of thrown and the value
    // stays.
    for (int i = 0; i <= 61; ++i) EXPECT_NO_THROW(box->put("key", std::to_string(i)));
    EXPECT_EQ(box->get("key"), std::optional<std::string>("61"));
    EXPECT_EQ(box->obsoleteCount(), 61u);
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back().rfind("E Box orders: compaction failed", 0), 0u) << lines().back();
    EXPECT_EQ(frameStarts(readBytes(dataFile())).size(), 62u);
    // An explicit request reports the same failure to its caller as an exception.
    EXPECT_THROW(box->compact(), std::system_error);
}

// A compaction run in steps: the box takes puts and deletes between the
// snapshot and the finish, and the finished file holds exactly the entries of
// the moment, read back the same after a reopen.
TEST_F(BoxTest, SteppedCompactionKeepsTheWritesMadeWhileItCopies) {
    Pairs expected;
    {
        auto box = openBox();
        // Twenty puts over five keys leave v15 to v19 live and 15 frames obsolete when the
        // snapshot is taken.
        for (int i = 0; i < 20; ++i) box->put("k" + std::to_string(i % 5), "v" + std::to_string(i));
        const auto run = box->beginCompaction();
        ASSERT_TRUE(run);
        EXPECT_FALSE(box->beginCompaction()) << "one run at a time";
        box->put("k1", "during");   // overwrites a copied frame
        box->remove("k2");          // deletes a copied frame
        box->put("new", "added");
        box->put("new", "again");   // overwrites a frame of the tail
        // Runs after several writes, yet it copies just the snapshot. The writes made since then,
        // and "late" below, reach the new file through finishCompaction.
        Box::copyCompaction(*run);
        box->put("late", "after the copy");
        ASSERT_TRUE(box->finishCompaction(*run));
        // Emptying the replaced file touches nothing the box reads.
        Box::releaseReplacedFile(*run);
        EXPECT_FALSE(std::filesystem::exists(box->compactionPath()));
        // The copied five, then the six tail frames: k1, k2 and the first "new" are obsolete.
        EXPECT_EQ(box->obsoleteCount(), 3u);
        // Checks that the box now writes to the new file. It makes the copied "k3" obsolete, which
        // raises the count from 3 to the 4 expected after the reopen.
        box->put("k3", "after the finish");
        expected = box->entries();
        EXPECT_EQ(expected.size(), 6u);
        EXPECT_EQ(box->get("k1"), std::optional<std::string>("during"));
        EXPECT_FALSE(box->containsKey("k2"));
    }
    auto reopened = openBox();
    EXPECT_EQ(reopened->entries(), expected);
    EXPECT_EQ(reopened->obsoleteCount(), 4u);
}

// A clear or an explicit compaction between the steps wins: the run finishes
// as false, changes nothing, and its late writes never reach the data file.
TEST_F(BoxTest, SteppedCompactionOvertakenByAClearOrACompactionChangesNothing) {
    // Both ways of overtaking a run differ in what happens to the file: a clear cuts the one being
    // read, while a compaction puts another in its place.
    for (const bool clear : {true, false}) {
        SCOPED_TRACE(clear ? "clear" : "compaction");
        std::filesystem::remove_all(home);
        Pairs expected;
        {
            auto box = openBox();
            for (int i = 0; i < 12; ++i) box->put("k" + std::to_string(i % 3), "v" + std::to_string(i));
            const auto run = box->beginCompaction();
            ASSERT_TRUE(run);
            // This deletion comes after the snapshot, which still holds "k0". If the stale run
            // were let through, the key could come back, so it is checked before and after the
            // reopen.
            box->remove("k0");
            if (clear) {
                box->clear();
                box->put("fresh", "1");
            } else {
                box->compact();
            }
            EXPECT_FALSE(box->isCurrent(*run));
            // The overtaken run copies its stale snapshot only now (a clear
            // has cut the file it reads).
            try {
                // Reading the stale snapshot may fail after a clear because its bytes are gone.
                // After a compaction the copy must succeed, and the catch block turns a
                // FormatError in that case into a test failure.
                Box::copyCompaction(*run);
            } catch (const FormatError&) {
                EXPECT_TRUE(clear);
            }
            EXPECT_FALSE(box->finishCompaction(*run));
            // A write after the refused finish shows that the box still appends to its current
            // file. The reopen then finds "fresh" and "k9" after a clear, or "k1", "k2" and "k9"
            // after a compaction.
            box->put("k9", "after");
            expected = box->entries();
            EXPECT_FALSE(box->containsKey("k0"));
        }
        auto reopened = openBox();
        EXPECT_EQ(reopened->entries(), expected);
    }
}

// An abandoned run removes its own file only, and a later run can begin.
TEST_F(BoxTest, AbandonedSteppedCompactionLeavesTheDataFile) {
    auto box = openBox();
    for (int i = 0; i < 8; ++i) box->put("k", "v" + std::to_string(i));
    const std::string before = readBytes(box->dataPath());
    auto run = box->beginCompaction();
    ASSERT_TRUE(run);
    Box::copyCompaction(*run);
    box->abandonCompaction(*run);
    EXPECT_FALSE(std::filesystem::exists(box->compactionPath()));
    EXPECT_EQ(readBytes(box->dataPath()), before);
    // Abandoning ends the run for good: finishing it afterwards is refused, and a new run has to
    // be begun with its own snapshot.
    EXPECT_FALSE(box->finishCompaction(*run));
    run = box->beginCompaction();
    ASSERT_TRUE(run);
    Box::copyCompaction(*run);
    EXPECT_TRUE(box->finishCompaction(*run));
    EXPECT_EQ(box->obsoleteCount(), 0u);
    EXPECT_EQ(box->get("k"), std::optional<std::string>("v7"));
}

// With a runner, a due compaction is handed over instead of run in the put.
TEST_F(BoxTest, ARunnerTakesTheCompactionAPutStarts) {
    auto box = openBox();
    int handed = 0;
    std::size_t obsoleteAtStart = 0;
    std::shared_ptr<Box::CompactionRun> run;
    // The runner is called from within the put and takes the snapshot there, leaving copy and
    // finish for later. Since the run is then under way, the following puts do not call the runner
    // again, although the count stays above the limit.
    box->setCompactionRunner([&] {
        ++handed;
        obsoleteAtStart = box->obsoleteCount();
        run = box->beginCompaction();
    });
    // With the limit at 60, the runner is called at i = 61 with 61 obsolete frames, and the loop
    // ends at i = 65 with 65. The finish leaves 65 - 61 = 4. The local variable named box does not
    // hide the namespace, as lookup before :: ignores variables.
    for (int i = 0; i <= static_cast<int>(box::kCompactionMinObsolete) + 5; ++i) box->put("k", std::to_string(i));
    EXPECT_EQ(handed, 1) << "handed over once, while its run is under way";
    ASSERT_TRUE(run);
    EXPECT_GT(box->obsoleteCount(), box::kCompactionMinObsolete) << "nothing compacted inside the puts";
    const std::size_t obsoleteAtFinish = box->obsoleteCount();
    Box::copyCompaction(*run);
    ASSERT_TRUE(box->finishCompaction(*run));
    EXPECT_EQ(box->obsoleteCount(), obsoleteAtFinish - obsoleteAtStart) << "the overwrites made during the run";
    EXPECT_EQ(box->get("k"), std::optional<std::string>(std::to_string(box::kCompactionMinObsolete + 5)));
}

TEST_F(BoxTest, ClearTruncatesTheFile) {
    auto box = openBox();
    box->putAll({{"a", "1"}, {"b", "2"}});
    box->put("a", "3");
    box->clear();
    EXPECT_EQ(box->length(), 0u);
    EXPECT_EQ(box->obsoleteCount(), 0u);
    EXPECT_EQ(std::filesystem::file_size(dataFile()), 0u);
    // A put after the clear must start at offset 0 of the emptied file; the byte comparison at the
    // end would show a gap if an old offset were still in use.
    box->put("c", "4");
    box.reset();
    EXPECT_EQ(openBox()->entries(), (Pairs{{"c", "4"}}));
    EXPECT_EQ(readBytes(dataFile()), frame(textKey("c") + textValue("4")));
}

TEST_F(BoxTest, KeyLengthLimit) {
    // The limit counts UTF-8 bytes, not characters: 85 euro signs of 3 bytes fill it exactly, and
    // one more "a" is refused at 86 characters but 256 bytes.
    const std::string longest(255, 'k');
    std::string euros;  // 85 three-byte characters: 255 bytes
    for (int i = 0; i < 85; ++i) euros += "\xE2\x82\xAC";
    {
        auto box = openBox();
        box->put(longest, "ascii");
        box->put(euros, "euro");
        const std::string before = readBytes(dataFile());
        EXPECT_THROW(box->put(longest + "k", "x"), ArgumentError);
        EXPECT_THROW(box->put(euros + "a", "x"), ArgumentError);
        // A refused pair refuses the whole call.
        EXPECT_THROW(box->putAll({{"fine", "x"}, {longest + "k", "x"}}), ArgumentError);
        EXPECT_THROW(box->put("bad\xC3", "x"), ArgumentError);
        EXPECT_THROW(box->put("k", "bad\xC3"), ArgumentError);
        // Covers all the refusals above at once, including the valid pair "fine", so validation
        // has to finish before the first byte is written.
        EXPECT_EQ(readBytes(dataFile()), before);
        EXPECT_EQ(box->length(), 2u);
    }
    auto box = openBox();
    EXPECT_EQ(box->get(longest), std::optional<std::string>("ascii"));
    EXPECT_EQ(box->get(euros), std::optional<std::string>("euro"));
}

TEST_F(BoxTest, MultiMegabyteValueRoundTripsInOneFrame) {
    std::string big(5 * 1024 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    openBox()->put("big", big);
    // 15 is the fixed cost of a frame: 4 length, 2 key header, 5 value header and 4 checksum
    // bytes. 3 is the key "big". The sum shows that the value was not split over several frames.
    EXPECT_EQ(std::filesystem::file_size(dataFile()), 15 + 3 + big.size());
    EXPECT_EQ(openBox()->get("big"), big);
}

TEST_F(BoxTest, KeysAreOrderedByUtf16CodeUnits) {
    const std::string halfwidthStop = "\xEF\xBD\xA1";    // U+FF61
    const std::string grinning = "\xF0\x9F\x98\x80";     // U+1F600
    const std::string privateUse = "\xEE\x80\x80";       // U+E000
    const std::string hangul = "\xED\x9F\xBF";           // U+D7FF
    // The first UTF-16 units run 0041, 0061, D7FF, D83D, E000, FF61. Plain byte order would place
    // the emoji last, because its UTF-8 form starts with F0.
    const std::vector<std::string> expected = {"A", "a", hangul, grinning, privateUse, halfwidthStop};
    openBox()->putAll({{halfwidthStop, "1"}, {privateUse, "2"}, {grinning, "3"}, {"a", "4"}, {hangul, "5"}, {"A", "6"}});
    EXPECT_EQ(openBox()->keys(), expected);
}

TEST_F(BoxTest, IntegerKeysAreReadAndSortFirst) {
    // The frames are built by hand because put takes text keys. Key 42 is written and deleted, and
    // 9 is written twice, which gives the two obsolete frames expected below.
    writeBytes(dataFile(), frame(textKey("text") + textValue("t")) + frame(integerKey(42) + textValue("i42")) +
                               frame(integerKey(7) + textValue("i7")) + frame(integerKey(42)) +
                               frame(integerKey(9) + textValue("i9")) + frame(integerKey(9) + textValue("i9b")));
    auto box = openBox();
    EXPECT_EQ(box->entries(), (Pairs{{"7", "i7"}, {"9", "i9b"}, {"text", "t"}}));
    EXPECT_EQ(visited(*box), box->entries());
    EXPECT_EQ(box->get("7"), std::nullopt);  // lookups address text keys
    EXPECT_EQ(box->obsoleteCount(), 2u);
    // Compaction has to keep the key type: a 7 rewritten as text would still list as "7", but the
    // type decides that it sorts ahead of text keys and is not found by get.
    box->compact();
    box.reset();
    EXPECT_EQ(openBox()->entries(), (Pairs{{"7", "i7"}, {"9", "i9b"}, {"text", "t"}}));
}

TEST_F(BoxTest, UnreadableFramesFailTheOpenAndLeaveTheFile) {
    const std::string good = frame(textKey("a") + textValue("1"));
    // These frames carry matching checksums, so they count as whole records the box cannot read,
    // not as damage to skip. The open must fail instead of dropping data.
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"key type", good + frame("\x02\x01x") + "torn", "Unsupported key type. Frame might be corrupted."},
        {"key past end", good + frame(std::string("\x01\x09", 2) + "abc"), "Not enough bytes available."},
        {"value past end", good + frame(textKey("b") + std::string("\x04\xFF\xFF\xFF\xFF", 5)),
         "Not enough bytes available."},
        {"invalid UTF-8 key", good + frame(textKey("\xFF") + textValue("v")), "Invalid UTF-8 text in box frame."},
        {"invalid UTF-8 value", good + frame(textKey("b") + textValue("\xC3(")), "Invalid UTF-8 text in box frame."},
        {"value type", good + frame(textKey("b") + std::string("\x01\x00\x00\x00\x00", 5)),
         "Unsupported value type. Frame might be corrupted."},
    };
    for (const Case& c : cases) {
        writeBytes(dataFile(), c.bytes);
        // The message names the file and where in it.
        EXPECT_EQ(formatErrorOf([&] { openBox(); }),
                  c.message + " (" + dataFile().string() + ", frame at offset " + std::to_string(good.size()) + ")")
            << c.name;
        EXPECT_EQ(readBytes(dataFile()), c.bytes) << c.name;
        // A failed open has to give up its lock as well, or the box could not be tried again.
        EXPECT_FALSE(std::filesystem::exists(home / "orders.lock")) << c.name;
    }
    EXPECT_TRUE(lines().empty());
}

TEST_F(BoxTest, EditedFrameWithRecomputedChecksumIsReadAsWritten) {
    std::string bytes = writeKeys(3);
    const std::size_t second = frameStarts(bytes)[1];
    // Skips the 4 length bytes, the key type and the key length to reach the first letter of the
    // key. Without the new checksum the frame would be dropped as damaged; with it, "K1" is an
    // ordinary key and sorts ahead of the lower-case ones.
    bytes[second + 5 + 1] = 'K';  // "k1" -> "K1", then a matching checksum
    fixChecksum(bytes, second);
    writeBytes(dataFile(), bytes);
    EXPECT_EQ(openBox()->keys(), (std::vector<std::string>{"K1", "k0", "k2"}));
    EXPECT_TRUE(lines().empty());
}

TEST_F(BoxTest, HeldLockFailsTheSecondOpenAtOnce) {
    auto first = openBox();
    first->put("k", "v");
    EXPECT_TRUE(std::filesystem::exists(first->lockPath()));
    // Stands in for a compaction the holder has under way. An open clears away a leftover file of
    // this name, so the lock must be taken before that step, or the second open would delete the
    // holder's work.
    writeBytes(first->compactionPath(), "half written");
    EXPECT_THROW(openBox(), StateError);
    EXPECT_THROW(openBox("ORDERS"), StateError);
    // The refused open touched nothing of the holder's.
    EXPECT_TRUE(std::filesystem::exists(first->lockPath()));
    EXPECT_EQ(readBytes(first->compactionPath()), "half written");
    // The lock belongs to one box, not to the folder, so another box beside it opens normally.
    EXPECT_NO_THROW(openBox("settings"));
    first->put("k2", "v2");
    first.reset();
    EXPECT_FALSE(std::filesystem::exists(home / "orders.lock"));
    EXPECT_EQ(openBox()->length(), 2u);
}

TEST_F(BoxTest, FailedWriteRestoresFileAndEntries) {
    auto box = openBox();
    box->put("k", "before");
    const std::string bytes = readBytes(dataFile());

    // A file size limit just past the current end makes the next write short,
    // then fail.
    struct sigaction ignore {}, previous {};
    // The default action of this signal ends the process. With it ignored, a write past the limit
    // returns an error that the box can turn into an exception.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    // Lowers the soft limit only, which the process may raise again. The file has 22 bytes, so the
    // limit is 122: the 21-byte frame for "k" would fit, the one for "big" would not. Even so, "k"
    // must keep its old value.
    limited.rlim_cur = bytes.size() + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    EXPECT_THROW(box->putAll({{"k", "after"}, {"big", std::string(100000, 'b')}}), std::system_error);
    // Measured at once, but checked after the limit is lifted, since the limit applies to every
    // file this process writes.
    const std::size_t sizeAfterFailure = std::filesystem::file_size(dataFile());
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(sizeAfterFailure, bytes.size());
    EXPECT_EQ(box->entries(), (Pairs{{"k", "before"}}));
    EXPECT_EQ(box->obsoleteCount(), 0u);
    // Writing again shows that the next frame goes to the restored end of the file; the reopen
    // would report damage if part of the failed write were left in between.
    box->put("k", "retried");
    box.reset();
    EXPECT_EQ(openBox()->entries(), (Pairs{{"k", "retried"}}));
    EXPECT_TRUE(lines().empty());
}

// An empty name would give a file called just ".hive", and a name with a path in it could lead out
// of the box folder.
TEST_F(BoxTest, UnusableNamesAreRefused) {
    EXPECT_THROW(openBox(""), ArgumentError);
    EXPECT_THROW(openBox("../orders"), ArgumentError);
}

} // namespace
} // namespace kds
