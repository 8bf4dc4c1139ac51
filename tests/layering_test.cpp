// Every #include in src/ follows the layers table of ARCHITECTURE.md
// ("Layers and folders"): a file may include files of its own row, of the
// rows its "may use" cell names (folders written `data/models/`, and what
// those rows may use in turn) and the single files that cell names
// (`app/application_instance.h`). A row whose cell says "Qt-free" includes no
// Qt or QCoro header. So an include that points up the layers fails here, and
// a table that no longer says what the tree does fails too.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kds::test {
namespace {

namespace fs = std::filesystem;

struct LayerRow {
    std::vector<std::string> folders; // relative to src/, each ending in '/'
    std::vector<std::string> usedFolders;
    std::vector<std::string> usedFiles;
    bool qtFree = false;
};

std::vector<std::string> backticked(const std::string& cell) {
    std::vector<std::string> tokens;
    static const std::regex token("`([^`]+)`");
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), token); it != std::sregex_iterator(); ++it) {
        tokens.push_back((*it)[1]);
    }
    return tokens;
}

std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> result;
    std::stringstream in(line.substr(1));
    std::string cell;
    while (std::getline(in, cell, '|')) result.push_back(cell);
    return result;
}

// The rows of the table under "## Layers and folders"; problems go to `errors`.
std::vector<LayerRow> readTable(const fs::path& architecture, std::vector<std::string>& errors) {
    std::ifstream in(architecture);
    if (!in) {
        errors.push_back("cannot read " + architecture.string());
        return {};
    }
    std::vector<LayerRow> rows;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            inSection = line == "## Layers and folders";
            continue;
        }
        if (!inSection || line.rfind("|", 0) != 0) continue;
        const auto parts = cells(line);
        if (parts.size() < 3) continue;
        LayerRow row;
        for (const std::string& folder : backticked(parts[0])) {
            if (folder.rfind("src/", 0) == 0 && folder.back() == '/') row.folders.push_back(folder.substr(4));
        }
        if (row.folders.empty()) continue; // the header and the rule below it
        for (const std::string& used : backticked(parts[2])) {
            (used.back() == '/' ? row.usedFolders : row.usedFiles).push_back(used);
        }
        row.qtFree = parts[2].find("Qt-free") != std::string::npos;
        rows.push_back(std::move(row));
    }
    if (rows.empty()) errors.push_back("no layers table under \"## Layers and folders\" in " + architecture.string());
    return rows;
}

// The row of `path` (relative to src/): the one with the longest folder it lies in.
int rowOf(const std::vector<LayerRow>& rows, const std::string& path) {
    int best = -1;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const std::string& folder : rows[i].folders) {
            if (path.rfind(folder, 0) == 0 && folder.size() > bestLength) {
                best = static_cast<int>(i);
                bestLength = folder.size();
            }
        }
    }
    return best;
}

std::string generic(const fs::path& path) { return path.lexically_normal().generic_string(); }

// What each src/ file's includes break of the table in `architecture`.
std::vector<std::string> layerViolations(const fs::path& architecture, const fs::path& src) {
    std::vector<std::string> errors;
    const std::vector<LayerRow> rows = readTable(architecture, errors);
    if (rows.empty()) return errors;

    // Rows named in a "may use" cell, then everything they may use in turn.
    std::map<std::string, int> rowByFolder;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (const std::string& folder : rows[i].folders) rowByFolder[folder] = static_cast<int>(i);
    }
    std::vector<std::set<int>> mayUse(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        mayUse[i].insert(static_cast<int>(i));
        for (const std::string& folder : rows[i].usedFolders) {
            const auto found = rowByFolder.find(folder);
            if (found == rowByFolder.end()) {
                errors.push_back("the layers table names `" + folder + "`, which is no row's folder");
            } else {
                mayUse[i].insert(found->second);
            }
        }
        for (const std::string& file : rows[i].usedFiles) {
            if (!fs::exists(src / file)) errors.push_back("the layers table names `" + file + "`, which src/ lacks");
        }
    }
    for (bool grew = true; grew;) {
        grew = false;
        for (auto& reachable : mayUse) {
            const std::set<int> now = reachable;
            for (int used : now) {
                for (int further : mayUse[static_cast<std::size_t>(used)]) grew |= reachable.insert(further).second;
            }
        }
    }

    static const std::regex include(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        const auto extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".h" || extension == ".cpp")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string path = generic(fs::relative(file, src));
        const int row = rowOf(rows, path);
        if (row < 0) {
            errors.push_back(path + " lies in no folder of the layers table");
            continue;
        }
        const LayerRow& own = rows[static_cast<std::size_t>(row)];
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch match;
            if (!std::regex_search(line, match, include)) continue;
            const std::string name = match[2];
            const std::string where = path + ":" + std::to_string(number) + " includes " + name;
            if (match[1] == "<" && (name.rfind("Q", 0) == 0 || name.rfind("qcoro", 0) == 0)) {
                if (own.qtFree) errors.push_back(where + ", but `src/" + own.folders.front() + "` is Qt-free");
                continue;
            }
            // Includes name files from src/ (or, in quotes, beside the file).
            std::string target;
            if (match[1] == "\"" && fs::exists(file.parent_path() / name)) {
                target = generic(fs::relative(file.parent_path() / name, src));
            } else if (fs::exists(src / name)) {
                target = generic(name);
            } else {
                continue; // a system header, or one the build generates
            }
            const int targetRow = rowOf(rows, target);
            if (targetRow >= 0 && mayUse[static_cast<std::size_t>(row)].count(targetRow) != 0) continue;
            if (std::find(own.usedFiles.begin(), own.usedFiles.end(), target) != own.usedFiles.end()) continue;
            errors.push_back(where + ", but `src/" + own.folders.front() + "` may not use it");
        }
    }
    return errors;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

TEST(LayeringTest, EveryIncludeInSrcFollowsTheLayersTable) {
    const fs::path root(KDS_SOURCE_DIR);
    const auto violations = layerViolations(root / "ARCHITECTURE.md", root / "src");
    EXPECT_TRUE(violations.empty()) << joined(violations);
}

// The check itself, on a small tree of its own.
class LayeringCheckTest : public ::testing::Test {
protected:
    void write(const std::string& relative, const std::string& text) {
        const fs::path path = dir.path() / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    std::vector<std::string> check() { return layerViolations(dir.path() / "ARCHITECTURE.md", dir.path() / "src"); }

    TempDir dir;
};

TEST_F(LayeringCheckTest, ReportsWhatPointsUpAndAcceptsWhatPointsDown) {
    write("ARCHITECTURE.md", "# Map\n\n## Layers and folders\n\n"
                             "| folder | holds | may use |\n|---|---|---|\n"
                             "| `src/low/` | base | std |\n"
                             "| `src/low/pure/` | records | `low/`; Qt-free |\n"
                             "| `src/mid/` | services | `low/pure/` |\n"
                             "| `src/top/` | screens | `mid/` |\n"
                             "| `src/main/` | entry | Qt, `top/entry.h` only |\n\n"
                             "## Next\n\n| `src/mid/` | not the table | `top/` |\n");
    write("src/low/base.h", "#pragma once\n#include <QString>\n");
    write("src/low/pure/record.h", "#include \"low/base.h\"\n#include <vector>\n");
    write("src/mid/service.cpp", "#include \"low/base.h\"\n#include \"low/pure/record.h\"\n#include \"generated.moc\"\n");
    write("src/top/screen.cpp", "#include \"low/base.h\"\n  #  include \"mid/service.cpp\"\n#include \"screen.h\"\n");
    write("src/top/screen.h", "#pragma once\n");
    write("src/top/entry.h", "#pragma once\n");
    write("src/main/main.cpp", "#include <QGuiApplication>\n#include \"top/entry.h\"\n");
    EXPECT_TRUE(check().empty()) << joined(check());

    // Each of these alone breaks the table.
    const std::vector<std::pair<std::string, std::string>> faults = {
        {"src/low/up.h", "#include \"mid/service.cpp\"\n"},      // points up
        {"src/low/pure/qt.h", "#include <QtCore/QString>\n"},    // Qt in a Qt-free row
        {"src/low/pure/coro.h", "#include <qcoro/qcorotask.h>\n"},
        {"src/mid/sideways.h", "#include \"top/screen.h\"\n"},   // points up a row
        {"src/main/other.cpp", "#include \"top/screen.h\"\n"},   // a file the cell does not name
        {"src/elsewhere/x.h", "#pragma once\n"},                // no row for its folder
    };
    for (const auto& [file, text] : faults) {
        write(file, text);
        const auto found = check();
        ASSERT_EQ(found.size(), 1u) << file << "\n" << joined(found);
        EXPECT_NE(found.front().find(file.substr(4)), std::string::npos) << found.front();
        fs::remove(dir.path() / file);
    }
}

TEST_F(LayeringCheckTest, ATableNamingWhatIsNotThereFails) {
    write("ARCHITECTURE.md", "## Layers and folders\n\n| `src/a/` | x | `b/`, `a/gone.h` |\n");
    write("src/a/a.h", "#pragma once\n");
    const auto found = check();
    ASSERT_EQ(found.size(), 2u) << joined(found);
    EXPECT_NE(found[0].find("`b/`"), std::string::npos);
    EXPECT_NE(found[1].find("`a/gone.h`"), std::string::npos);

    write("ARCHITECTURE.md", "# Map without the section\n");
    EXPECT_EQ(check().size(), 1u);
}

} // namespace
} // namespace kds::test
