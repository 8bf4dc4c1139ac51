#pragma once
// What a power cut keeps, as the store's sync observer reports it: each file
// up to its size at its last sync, or (named files) all of it. Tests install it, act, then cut the data
// files back (or look at the sizes) before reopening the store.
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "data/datasources/local/box/box_file.h"

namespace kds::test {

class PowerCutRecorder {
public:
    // Installed from here on, with no sync seen yet.
    PowerCutRecorder() {
        sizes().clear();
        syncs() = 0;
        box::setSyncObserver(&record);
    }
    ~PowerCutRecorder() { box::setSyncObserver(nullptr); }
    PowerCutRecorder(const PowerCutRecorder&) = delete;
    PowerCutRecorder& operator=(const PowerCutRecorder&) = delete;

    // Each file's size at its last sync, by file name.
    static std::map<std::string, std::uint64_t>& sizes() {
        static std::map<std::string, std::uint64_t> kept;
        return kept;
    }
    // The syncs seen so far.
    static int& syncs() {
        static int count = 0;
        return count;
    }
    // Cuts every data file of `folder` back to what its last sync covered
    // (a file never synced loses everything), except the files named in
    // `writtenBack`, which keep all that was written to them: no file system
    // orders the writeback of two files, so any one of them may have reached
    // the disk whole while another kept only its synced part. The store must
    // be closed.
    static void cut(const std::filesystem::path& folder, const std::set<std::string>& writtenBack = {}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() != ".hive") continue;
            if (writtenBack.count(entry.path().filename().string())) continue;
            const auto found = sizes().find(entry.path().filename().string());
            const std::uint64_t keep = found == sizes().end() ? 0 : found->second;
            if (keep < std::filesystem::file_size(entry.path())) std::filesystem::resize_file(entry.path(), keep);
        }
    }

private:
    static void record(const std::filesystem::path& path, std::uint64_t size) {
        sizes()[path.filename().string()] = size;
        ++syncs();
    }
};

} // namespace kds::test
