// Opens a box whose data file holds the fuzz input. The open must either
// recover (cutting a damaged tail) or fail with a FormatError; whatever it
// recovered must survive a compaction and a reopen unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/errors.h"
#include "core/log.h"
#include "data/datasources/local/box/box.h"

namespace {

// One temp folder per run, removed at exit. Kept on the heap so that it
// outlives the exit handler.
const std::filesystem::path& folder() {
    static const std::filesystem::path* path = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kds-box-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return new std::filesystem::path(pattern);
    }();
    static const bool cleanupRegistered = [] {
        return std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*path, ignored);
        }) == 0;
    }();
    (void)cleanupRegistered;
    return *path;
}

void check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "box_open_fuzz: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kds::setLogSink([](bool, std::string_view) {});
    const auto home = folder();
    std::filesystem::remove(home / "fuzz.hivec");
    {
        std::ofstream out(home / "fuzz.hive", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }

    std::unique_ptr<kds::Box> box;
    try {
        box = kds::Box::open(home, "fuzz");
    } catch (const kds::FormatError&) {
        check(!std::filesystem::exists(home / "fuzz.lock"), "lock file left after a failed open");
        return 0;
    }
    const auto entries = box->entries();
    check(entries.size() == box->length(), "entries and length disagree");
    check(std::filesystem::file_size(box->dataPath()) <= size, "recovered file grew");

    box->compact();
    box->put("fuzz-probe", "written after recovery");
    box->remove("fuzz-probe");
    box.reset();

    box = kds::Box::open(home, "fuzz");
    check(box->entries() == entries, "entries changed across compaction and reopen");
    return 0;
}
