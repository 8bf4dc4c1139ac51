#pragma once
// Writes the raw print captures ("print-captures/<uuid>.bin") and keeps them
// from filling the disk: any sender can open the print port and stream jobs,
// and a full disk fails every store write.
//
// Every capture goes through append, which keeps a running total of the disk
// space the captures take (allocated blocks, st_blocks * 512, not the file
// length: a one-byte file takes a whole block). A write that would pass the
// bound (512 MiB) first deletes the captures written least recently; one
// connection's capture ends at the printer's job limit (16 MiB), the rest of
// that connection is not kept. So the folder never takes more than the bound
// plus one capture. Captures older than 7 days (by their last write) are
// deleted every hour.
//
// Durability: a capture is raw evidence, not the order's durability (the
// engine stores the order before the printer acknowledges it). A chunk is
// written at once but synced later: every capture written to in the last
// second is synced one second after its first unsynced write, and a capture
// is synced when its connection ends. No chunk waits for a disk sync.
// A capture the disk refuses (full of other files, a quota, an I/O error) is
// logged, counted, and the rest of its connection is not kept: the handler
// lets the chunks go on, so the ticket reaches the order store, whose own
// write decides whether it is acknowledged.
//
// Start: the folder is made owner-only (0700, captures 0600) and listed in
// slices of a few hundred entries per event-loop turn, so the printer and the
// board go on meanwhile; the captures found are then pruned, in slices too.
// Captures written meanwhile are counted from their first write.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "data/datasources/network/star_printer_protocol.h"
#include "data/datasources/network/star_printer_server.h"

namespace kds {

class Clock;
class Scheduler;

class PrintCaptureRetention {
public:
    static constexpr std::chrono::hours maxAge{24 * 7};
    static constexpr std::uint64_t maxTotalBytes = 512ull * 1024 * 1024;
    static constexpr std::chrono::hours interval{1};
    static constexpr std::chrono::seconds syncDelay{1};

    struct Limits {
        std::chrono::milliseconds maxAge = PrintCaptureRetention::maxAge;
        std::uint64_t maxDiskBytes = maxTotalBytes;
        // One connection's capture; the printer's job limit.
        std::uint64_t maxCaptureBytes = StarPrinterProtocol::defaultMaxJobBytes;
        // Folder entries listed (or captures deleted) per event-loop turn.
        std::size_t entriesPerTurn = 256;
    };

    PrintCaptureRetention(std::filesystem::path folder, const Clock& clock, Scheduler& scheduler);
    PrintCaptureRetention(std::filesystem::path folder, const Clock& clock, Scheduler& scheduler, Limits limits);
    // Syncs and closes the captures still open.
    ~PrintCaptureRetention();
    PrintCaptureRetention(const PrintCaptureRetention&) = delete;
    PrintCaptureRetention& operator=(const PrintCaptureRetention&) = delete;

    // Makes the folder owner-only, starts the sliced listing and pruning of
    // the captures already there, and prunes every hour until this object ends.
    void start();
    // True once the start's listing and pruning are done.
    bool isStartPassDone() const;

    // Appends one received chunk to <folder>/<captureId>.bin (made 0600),
    // deleting the least recently written captures first when the chunk would
    // pass the bound. Bytes past the job limit are dropped (one log line).
    // Throws StateError when the capture cannot be written.
    void append(const std::string& captureId, const char* data, std::size_t size);
    // The capture's connection ended: syncs and closes its file.
    void finish(const std::string& captureId);

    // One pass over the captures known: deletes those older than 7 days, then
    // the least recently written beyond the bound; returns how many went.
    // Never throws: a capture that cannot be deleted is logged and forgotten.
    std::size_t prune();

    // The disk space all known captures take, in bytes.
    std::uint64_t diskBytes() const;

    // Handlers for StarPrinterServer; they do nothing once this object ended.
    StarPrinterServer::CaptureHandler captureHandler() const;
    StarPrinterServer::CaptureEndHandler captureEndHandler() const;

    // Tests: called with a capture's file name each time it is synced.
    void setSyncObserver(std::function<void(const std::string& fileName)> observer);

private:
    struct Impl;
    std::shared_ptr<Impl> _impl;
};

} // namespace kds
