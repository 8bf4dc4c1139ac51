/*
 * Checks how a Star printer byte stream is measured into commands, split into jobs and answered.
 * The first tests call commandLength on single commands; the later ones push chunks through add,
 * drain next, and close each job step with finishJob before asking for another. The job counter
 * and the ETB flag live in a StarPrinterStatus that the protocol is given, so tests read them
 * there directly. The last test compares the protocol with a small model of the same rules over
 * random streams.
 */
#include "data/datasources/network/star_printer_protocol.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"

namespace kds {
namespace {

// Takes ints so that hex values and character literals can share one list without narrowing
// errors; each value is cut to its low byte.
StarBytes bytesOf(std::initializer_list<int> values) {
    StarBytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

StarBytes textBytes(const std::string& text) { return StarBytes(text.begin(), text.end()); }

StarBytes concat(std::initializer_list<StarBytes> parts) {
    StarBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ETB ends a job. It is not part of the job bytes handed over, so expected jobs leave it out.
const StarBytes etb = bytesOf({0x17});

// ---- commandLength -------------------------------------------------------

struct LengthCase {
    StarBytes bytes;
    // No value means the bytes are a valid but unfinished start. A length may exceed the bytes
    // given: ESC GS 03 alone already yields 6.
    std::optional<std::size_t> length;
};

TEST(StarCommandLength, GivesTheLengthOrNoneWhileMoreBytesAreNeeded) {
    // Only the first command is measured, so FF 00 gives 1. Image lengths are known once the count
    // has arrived, before any data: ESC K 10 02 is 4 header bytes plus 16 + 2 * 256 = 528 data
    // bytes, 532 in all. ESC ^ carries two bytes per column and a header one byte longer, so its
    // count 01 02 means 5 + 2 * 513 = 1031.
    const std::vector<LengthCase> cases = {
        {{}, std::nullopt},
        {bytesOf({'A'}), 1},
        {bytesOf({0xFF, 0x00}), 1},
        {bytesOf({0x00}), 1},
        {bytesOf({0x09}), 1},
        {bytesOf({0x0A}), 1},
        {bytesOf({0x0D}), 1},
        {bytesOf({0x0E}), 1},
        {bytesOf({0x0F}), 1},
        {bytesOf({0x12}), 1},
        {bytesOf({0x14}), 1},
        {bytesOf({0x17}), 1},
        {bytesOf({0x1E}), 1},
        {bytesOf({0x1B}), std::nullopt},
        {bytesOf({0x1B, 0x06}), 3},
        {bytesOf({0x1B, 0x1D}), std::nullopt},
        {bytesOf({0x1B, 0x1D, 0x03}), 6},
        {bytesOf({0x1B, 0x1D, 'a'}), 4},
        {bytesOf({0x1B, 0x1D, 't'}), 4},
        {bytesOf({0x1B, 0x1E}), std::nullopt},
        {bytesOf({0x1B, 0x1E, 'E'}), 4},
        {bytesOf({0x1B, 0x1E, 'a'}), 4},
        {bytesOf({0x1B, 0x1E, 'A'}), 4},
        {bytesOf({0x1B, 0x1E, 'C'}), 4},
        {bytesOf({0x1B, 0x1E, 'i'}), 4},
        {bytesOf({0x1B, 0x20}), 3},
        {bytesOf({0x1B, '#'}), 5},
        {bytesOf({0x1B, '*'}), 4},
        {bytesOf({0x1B, '-'}), 3},
        {bytesOf({0x1B, '/'}), 3},
        {bytesOf({0x1B, '0'}), 2},
        {bytesOf({0x1B, '1'}), 2},
        {bytesOf({0x1B, '2'}), 2},
        {bytesOf({0x1B, '3'}), 3},
        {bytesOf({0x1B, '4'}), 2},
        {bytesOf({0x1B, '5'}), 2},
        {bytesOf({0x1B, ':'}), 2},
        {bytesOf({0x1B, '@'}), 2},
        {bytesOf({0x1B, 'A'}), 3},
        {bytesOf({0x1B, 'E'}), 2},
        {bytesOf({0x1B, 'F'}), 2},
        {bytesOf({0x1B, 'J'}), 3},
        {bytesOf({0x1B, 'M'}), 2},
        {bytesOf({0x1B, 'P'}), 2},
        {bytesOf({0x1B, 'Q'}), 3},
        {bytesOf({0x1B, 'R'}), 3},
        {bytesOf({0x1B, 'W'}), 3},
        {bytesOf({0x1B, '_'}), 3},
        {bytesOf({0x1B, 'a'}), 3},
        {bytesOf({0x1B, 'd'}), 3},
        {bytesOf({0x1B, 'h'}), 3},
        {bytesOf({0x1B, 'l'}), 3},
        {bytesOf({0x1B, 'x'}), 3},
        {bytesOf({0x1B, 'y'}), 3},
        // Bit images: two-byte counts, low byte first.
        {bytesOf({0x1B, 'K', 5}), std::nullopt},
        {bytesOf({0x1B, 'K', 5, 0}), 9},
        {bytesOf({0x1B, 'K', 0x10, 0x02}), 4 + 0x10 + 512},
        {bytesOf({0x1B, 'K', 0xFF, 0xFF}), 4 + 65535},
        {bytesOf({0x1B, 'L', 3}), std::nullopt},
        {bytesOf({0x1B, 'L', 3, 1}), 4 + 3 + 256},
        {bytesOf({0x1B, '^', 0, 3}), std::nullopt},
        {bytesOf({0x1B, '^', 0, 3, 0}), 5 + 6},
        {bytesOf({0x1B, '^', 0, 1, 2}), 5 + 2 * (1 + 512)},
    };
    for (const auto& c : cases) {
        // The row's bytes go into the failure message in decimal, since the table rows have no
        // names.
        std::string shown;
        for (auto b : c.bytes) shown += std::to_string(b) + " ";
        EXPECT_EQ(StarPrinterProtocol::commandLength(c.bytes), c.length) << "bytes: " << shown;
    }
}

struct RejectCase {
    StarBytes bytes;
    std::string message;
};

// Hex is written without leading zeros, so 0x01 shows as "1" and 0x00 as "0". A bad control names
// just itself, not the 'A' after it. A bad ESC command shows the bytes at hand up to eight, which
// is why the ten-byte case stops at 6.
TEST(StarCommandLength, RejectsUnsupportedCommandsWithTheirBytesInHex) {
    const std::vector<RejectCase> cases = {
        {bytesOf({0x1C}), "Unsupported Star control 1c"},
        {bytesOf({0x01, 'A'}), "Unsupported Star control 1"},
        {bytesOf({0x0B}), "Unsupported Star control b"},
        {bytesOf({0x18}), "Unsupported Star control 18"},
        {bytesOf({0x1B, 0x7A, 0x00, 0x41}), "Unsupported Star command 1b 7a 0 41"},
        {bytesOf({0x1B, 0x1D, 0x62}), "Unsupported Star command 1b 1d 62"},
        {bytesOf({0x1B, 0x1E, 0x46, 0x00}), "Unsupported Star command 1b 1e 46 0"},
        {bytesOf({0x1B, 0x69, 1, 2, 3, 4, 5, 6, 7, 8}), "Unsupported Star command 1b 69 1 2 3 4 5 6"},
    };
    for (const auto& c : cases) {
        try {
            (void)StarPrinterProtocol::commandLength(c.bytes);
            // Reached only when commandLength returns; an exception of another type leaves the
            // handler and fails the test through gtest.
            ADD_FAILURE() << "accepted, expected: " << c.message;
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// ---- handling ------------------------------------------------------------

// Feeds chunks and collects what the connection would see, finishing every job
// at once (as a job handler that stores it successfully).
struct Feed {
    // Must stay declared before protocol: members are built in declaration order and protocol is
    // constructed from it.
    StarPrinterStatus status;
    StarPrinterProtocol protocol{status};
    std::vector<StarBytes> jobs;
    // Query replies and status blocks are joined in the order the connection would send them.
    StarBytes replies;

    void add(const StarBytes& chunk) {
        protocol.add(chunk);
        // One chunk can hold several commands or jobs, so next is called until it has no step
        // left. What remains is an unfinished command or job that waits for the next chunk.
        while (auto step = protocol.next()) {
            if (step->kind == StarPrinterStep::Kind::job) {
                jobs.push_back(step->bytes);
                // finishJob has to come before the next call to next, which throws StateError
                // while a job is open. The status block for the job exists only from here on.
                const auto asb = protocol.finishJob();
                replies.insert(replies.end(), asb.begin(), asb.end());
            } else {
                replies.insert(replies.end(), step->bytes.begin(), step->bytes.end());
            }
        }
    }
};

// Builds the expected status block by counting on a fresh StarPrinterStatus. The block comes from
// the class the protocol itself uses, so comparisons check when it is sent and with which state,
// not its byte layout. The reset comes after the counting, so callers pass false only with counter
// 0.
StarBytes asbFor(int counter, bool etbSeen) {
    StarPrinterStatus status;
    for (int i = 0; i < counter; ++i) status.countJobEnd();
    if (!etbSeen) status.reset();
    const auto block = status.asb();
    return StarBytes(block.begin(), block.end());
}

TEST(StarPrinterProtocol, JobSplitAtEveryBytePositionIsHandledOnceWhenComplete) {
    // Alignment, text, an ESC 'K' image whose count needs both bytes, NULs, and
    // an identification query in the middle.
    StarBytes image = bytesOf({0x1B, 'K', 0x01, 0x01});
    // The count 01 01 means 1 + 256 = 257 data bytes. They run through all byte values and then
    // wrap to 0, so the data contains 0x17, 0x1B and 0x00, which must not be read as a job end, a
    // command or a dropped NUL.
    for (int i = 0; i < 257; ++i) image.push_back(static_cast<std::uint8_t>(i));
    const StarBytes stream = concat({bytesOf({0x1B, 0x1D, 'a', 1}), textBytes("Table 4"), bytesOf({0x0A, 0x00}),
                                     image, bytesOf({0x1B, '#', 0, 0, 0}), textBytes("x"), etb});
    // The NUL after the line feed and the ESC '#' query are gone from the job, while the zeros
    // inside the image stay.
    const StarBytes expectedJob = concat({bytesOf({0x1B, 0x1D, 'a', 1}), textBytes("Table 4"), bytesOf({0x0A}),
                                          image, textBytes("x")});
    Feed whole;
    whole.add(stream);
    ASSERT_EQ(whole.jobs.size(), 1u);
    EXPECT_EQ(whole.jobs[0], expectedJob);

    // Starts at 1 and stops before the size, so both parts hold at least one byte.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        Feed split;
        split.add(StarBytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
        split.add(StarBytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end()));
        ASSERT_EQ(split.jobs.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(split.jobs[0], expectedJob) << "cut at " << cut;
        // A query or job end handled twice, or lost at the cut, would make the replies differ from
        // the unsplit run.
        EXPECT_EQ(split.replies, whole.replies) << "cut at " << cut;
        EXPECT_EQ(split.status.counter(), 1) << "cut at " << cut;
    }
}

TEST(StarPrinterProtocol, RepliesToIdentificationStatusRequestsAndRsA) {
    Feed feed;
    feed.add(bytesOf({0x1B, '#', '*', 0x0A, 0x00}));
    const StarBytes identification =
        concat({bytesOf({0x1B, 0x23, 0x2A, 0x2C}), textBytes("SP700 Ver0.1"), bytesOf({0x0A, 0x00})});
    EXPECT_EQ(feed.replies, identification);

    feed.replies.clear();
    // Two different status requests in one chunk, of three and four bytes; each gets its own
    // block, and neither changes the counter.
    feed.add(bytesOf({0x1B, 0x06, 0x01, 0x1B, 0x1E, 'a', 0x01}));
    EXPECT_EQ(feed.replies, concat({asbFor(0, false), asbFor(0, false)}));
    EXPECT_TRUE(feed.jobs.empty());
    EXPECT_FALSE(feed.protocol.pending());
}

TEST(StarPrinterProtocol, ControlOnlyJobAdvancesTheCounterWithoutHandingOverAJob) {
    Feed feed;
    // Alignment, line feed, ESC 'E', ESC RS 'A' and NUL print nothing, so no job step appears. The
    // ETB still counts, and its status block arrives as a plain reply without finishJob.
    feed.add(concat({bytesOf({0x1B, 0x1D, 'a', 1, 0x0A, 0x1B, 'E', 0x1B, 0x1E, 'A', 0, 0x00}), etb}));
    EXPECT_TRUE(feed.jobs.empty());
    EXPECT_EQ(feed.status.counter(), 1);
    EXPECT_TRUE(feed.status.etbSeen());
    EXPECT_EQ(feed.replies, asbFor(1, true));
    EXPECT_EQ(feed.protocol.jobSize(), 0u);  // the control bytes were discarded
}

TEST(StarPrinterProtocol, TwoJobsInOneChunkGiveTwoJobsAndTwoCounters) {
    Feed feed;
    feed.add(concat({textBytes("one"), etb, bytesOf({0x00}), textBytes("two"), etb}));
    ASSERT_EQ(feed.jobs.size(), 2u);
    EXPECT_EQ(feed.jobs[0], textBytes("one"));
    EXPECT_EQ(feed.jobs[1], textBytes("two"));  // NUL dropped
    // The first block carries counter 1, not 2, because the second job is framed only after the
    // first is finished.
    EXPECT_EQ(feed.replies, concat({asbFor(1, true), asbFor(2, true)}));
}

TEST(StarPrinterProtocol, BitImagesMakeAJobPrintable) {
    // An image alone, without text, is enough for a hand-over. All three images are one column
    // wide, but ESC '^' needs two data bytes for it.
    for (const StarBytes& image : {bytesOf({0x1B, 'K', 1, 0, 0xAA}), bytesOf({0x1B, 'L', 1, 0, 0xAA}),
                                   bytesOf({0x1B, '^', 0, 1, 0, 0xAA, 0xBB})}) {
        Feed feed;
        feed.add(concat({image, etb}));
        ASSERT_EQ(feed.jobs.size(), 1u);
        EXPECT_EQ(feed.jobs[0], image);
    }
}

TEST(StarPrinterProtocol, CounterWrapsAndRsEResetsWithoutReply) {
    Feed feed;
    // An ETB with nothing before it still counts. The counter runs from 0 to 31, so the 32nd job
    // end brings it back to 0.
    for (int i = 0; i < 31; ++i) feed.add(etb);
    EXPECT_EQ(feed.status.counter(), 31);
    feed.add(etb);
    EXPECT_EQ(feed.status.counter(), 0);
    // The flag stays set after the wrap, which tells this 0 apart from the 0 of a fresh or reset
    // printer.
    EXPECT_TRUE(feed.status.etbSeen());

    // Moves the counter to 1 so that the reset has something to clear; the replies are emptied so
    // that only an answer to the reset would show.
    feed.add(etb);
    feed.replies.clear();
    feed.add(bytesOf({0x1B, 0x1E, 'E', 0x00}));
    EXPECT_TRUE(feed.replies.empty());
    EXPECT_EQ(feed.status.counter(), 0);
    EXPECT_FALSE(feed.status.etbSeen());
}

TEST(StarPrinterProtocol, PrintEndCounterControlModes) {
    Feed feed;
    // Mode 3 discards what was collected; mode 4 changes nothing.
    feed.add(concat({textBytes("dropped"), bytesOf({0x1B, 0x1D, 0x03, 3, 0, 0}), textBytes("kept"),
                     bytesOf({0x1B, 0x1D, 0x03, 4, 0, 0}), etb}));
    ASSERT_EQ(feed.jobs.size(), 1u);
    EXPECT_EQ(feed.jobs[0], textBytes("kept"));

    Feed discarded;
    // Discarding also forgets that text had been seen: the ETB finds nothing printable and hands
    // over no job, but it still advances the counter.
    discarded.add(concat({textBytes("gone"), bytesOf({0x1B, 0x1D, 0x03, 3, 0, 0}), etb}));
    EXPECT_TRUE(discarded.jobs.empty());
    EXPECT_EQ(discarded.status.counter(), 1);

    Feed bad;
    try {
        bad.add(bytesOf({0x1B, 0x1D, 0x03, 5, 0, 0}));
        ADD_FAILURE() << "mode 5 accepted";
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Unsupported print-end counter mode");
    }
}

TEST(StarPrinterProtocol, CounterStaysWhenTheJobIsNotFinished) {
    StarPrinterStatus status;
    StarPrinterProtocol protocol(status);
    protocol.add(concat({textBytes("ticket"), etb, textBytes("next"), etb}));
    auto step = protocol.next();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->kind, StarPrinterStep::Kind::job);
    // The handler has not stored it yet: nothing counted, nothing further framed.
    EXPECT_EQ(status.counter(), 0);
    EXPECT_FALSE(status.etbSeen());
    // The second job is already buffered, yet it cannot be fetched until the first is finished.
    EXPECT_THROW((void)protocol.next(), StateError);
    EXPECT_EQ(protocol.finishJob(), asbFor(1, true));
    // Finishing works once per job step. The second job has not been fetched with next, so none is
    // open here.
    EXPECT_THROW((void)protocol.finishJob(), StateError);
}

TEST(StarPrinterProtocol, JobOverTheSizeLimitFails) {
    StarPrinterStatus status;
    StarPrinterProtocol protocol(status);
    const StarBytes block(1024 * 1024, 'x');
    // Sixteen blocks of 1 MiB reach the limit of 16777216 bytes exactly. next is called after each
    // block so that its text is moved into the job, and it gives no step because no ETB has come.
    for (int i = 0; i < 16; ++i) {
        protocol.add(block);
        ASSERT_FALSE(protocol.next());
    }
    EXPECT_EQ(protocol.jobSize(), StarPrinterProtocol::defaultMaxJobBytes);
    protocol.add(textBytes("y"));
    try {
        (void)protocol.next();
        ADD_FAILURE() << "a job over 16 MiB was accepted";
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "Print job exceeds the limit of 16777216 bytes");
    }

    // Exactly at the limit is still a job.
    StarPrinterProtocol small(status, 4);
    // Five bytes pass a limit of 4 because the ETB does not count towards the job size.
    small.add(concat({textBytes("abcd"), etb}));
    auto step = small.next();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->bytes, textBytes("abcd"));
}


TEST(StarPrinterProtocol, RandomStreamsInRandomChunksGiveTheJobsCommandByCommandFraming) {
    // Text, the one-byte controls, NUL, ESC commands and images between job
    // ends, with a small job limit: what each job holds is the stream without
    // NULs and ESC '*', a job of controls only is counted without a hand-over,
    // and the limit fails at the byte that passes it.
    std::mt19937 random(7);
    const std::vector<StarBytes> controls = {bytesOf({0x09}), bytesOf({0x0A}), bytesOf({0x0D}), bytesOf({0x0E}),
                                             bytesOf({0x0F}), bytesOf({0x12}), bytesOf({0x14}), bytesOf({0x1E})};
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        // Limits run from 8 to 127 bytes and apply to each job, not to the whole stream.
        const std::size_t limit = 8 + random() % 120;
        StarBytes stream;
        std::vector<StarBytes> expectedJobs;
        int expectedCounts = 0;
        std::optional<std::size_t> failsAt; // stream offset just past the command that passes the limit
        StarBytes job;
        bool printable = false;
        // Adds one command to both the stream and the model's current job. The limit check must
        // run before the inserts, as it uses the sizes from before the command. With limit 8 and 5
        // bytes collected, a 6-byte image makes 11, so failsAt becomes the stream offset just
        // after that image. Only the first such offset is kept.
        const auto join = [&](const StarBytes& command, bool makesPrintable) {
            if (!failsAt && job.size() + command.size() > limit) failsAt = stream.size() + command.size();
            stream.insert(stream.end(), command.begin(), command.end());
            job.insert(job.end(), command.begin(), command.end());
            printable = printable || makesPrintable;
        };
        for (int token = 0; token < 60; ++token) {
            switch (random() % 8) {
            case 0:
            case 1: {
                StarBytes text;
                // Gives 1 to 12 bytes from 0x20 to 0xFF, so text cannot contain a control, ESC or
                // ETB by chance.
                for (std::size_t n = 1 + random() % 12; n > 0; --n) text.push_back(static_cast<std::uint8_t>(0x20 + random() % 0xE0));
                // Byte by byte, so the limit check sees each one.
                for (std::uint8_t b : text) join(StarBytes{b}, true);
                break;
            }
            case 2: join(controls[random() % controls.size()], false); break;
            // Goes into the stream but not into the job: it uses up no limit, yet it shifts the
            // offset recorded in failsAt.
            case 3: stream.push_back(0x00); break;
            case 4: stream.insert(stream.end(), {0x1B, '*', 0x00, 0x00}); break;
            case 5: join(bytesOf({0x1B, 0x1D, 'a', static_cast<int>(random() % 3)}), false); break;
            case 6: join(bytesOf({0x1B, 'K', 2, 0, 0x55, 0xAA}), true); break;
            default:
                stream.push_back(0x17);
                // Once the limit is passed the protocol throws and feeding stops, so job ends
                // after that point are not expected.
                if (!failsAt) {
                    if (printable) expectedJobs.push_back(job);
                    ++expectedCounts;
                }
                job.clear();
                printable = false;
                break;
            }
        }
        StarPrinterStatus status;
        StarPrinterProtocol protocol(status, limit);
        std::vector<StarBytes> jobs;
        std::optional<std::size_t> failedBy;
        std::size_t fed = 0;
        while (fed < stream.size() && !failedBy) {
            // Chunks of 1 to 40 bytes ignore command borders, so commands and images get cut
            // anywhere.
            const std::size_t size = std::min<std::size_t>(stream.size() - fed, 1 + random() % 40);
            protocol.add(std::span<const std::uint8_t>(stream.data() + fed, size));
            fed += size;
            try {
                while (auto step = protocol.next()) {
                    if (step->kind == StarPrinterStep::Kind::job) {
                        jobs.push_back(step->bytes);
                        (void)protocol.finishJob();
                    }
                }
            } catch (const FormatError&) {
                // fed already includes the chunk just added, so this is the offset of that chunk's
                // end.
                failedBy = fed;
            }
        }
        EXPECT_EQ(jobs, expectedJobs);
        EXPECT_EQ(status.counter(), expectedCounts % 256);
        // Must stop the test on a mismatch, because both values are dereferenced below.
        ASSERT_EQ(failedBy.has_value(), failsAt.has_value());
        if (failsAt) {
            // It fails in the chunk that completes that command, not before.
            EXPECT_GE(*failedBy, *failsAt);
            // The failing command ends inside a chunk of at most 40 bytes, so the distance to the
            // chunk's end is at most 39. If it ends at offset 50 in a chunk covering offsets 30 to
            // 70, the difference is 20.
            EXPECT_LT(*failedBy - *failsAt, 40u);
        }
    }
}

} // namespace
} // namespace kds
