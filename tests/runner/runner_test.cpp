// The runner: its text helpers, and the real program started headless. A
// close of the window (asked for with SIGTERM, which the runner turns into a
// normal close) ends it with 0; a missing application library or a store
// that cannot be opened end it with 1 and one line on standard error.
//
// As root the program runs in a network namespace of its own, so its printer
// ports never meet another test's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>

#include "runner/runner_text.h"
#include "runner/runner_version.h"
#include "services/clover/clover_environment.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "ui/screens/settings/settings_screen_controller.h"

namespace kds::test {
namespace {

using runner::darkTitleBarFor;
using runner::utf8FromUtf16;

TEST(RunnerTextTest, Utf8FromUtf16_ConvertsOrGivesEmptyForInvalidText) {
    struct Case {
        std::u16string input;
        std::string expected;
    };
    const Case cases[] = {
        {u"", ""},
        {u"plain", "plain"},
        {u"caf\u00e9", "caf\xc3\xa9"},
        {u"\u5bab\u4fdd", "\xe5\xae\xab\xe4\xbf\x9d"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::u16string(1, char16_t(0xD800)), ""},                  // lone high surrogate
        {u"a" + std::u16string(1, char16_t(0xDC00)) + u"b", ""},    // lone low surrogate
        {std::u16string{char16_t(0xD83D), u'x'}, ""},               // high surrogate without its pair
    };
    for (const Case& c : cases) EXPECT_EQ(utf8FromUtf16(c.input.data(), c.input.size()), c.expected);
    EXPECT_EQ(utf8FromUtf16(nullptr, 3), "");
}

TEST(RunnerTextTest, DarkTitleBarFor_FollowsTheUsersAppTheme) {
    EXPECT_EQ(darkTitleBarFor(0u), std::optional<bool>(true));
    EXPECT_EQ(darkTitleBarFor(1u), std::optional<bool>(false));
    EXPECT_EQ(darkTitleBarFor(7u), std::optional<bool>(false));
    EXPECT_EQ(darkTitleBarFor(std::nullopt), std::nullopt) << "unreadable: the system default stays";
}

// One version for the whole program: what the settings page's System panel
// loads, what the runner gives as the application's version and what the
// Windows version block says.
TEST(RunnerVersionTest, RunnerSettingsPageAndVersionBlockShowOneVersion) {
    const runner::RunnerVersion version = runner::runnerVersion();
    EXPECT_EQ(version.version, "1.0.0");
    EXPECT_EQ(version.buildNumber, "5");
    EXPECT_EQ(version.productVersion(), "1.0.0+5");

    const SettingsScreenMetadata panel = runTask(loadAppMetadata());
    EXPECT_EQ(panel.version, version.version);
    EXPECT_EQ(panel.buildNumber, version.buildNumber);

    std::ifstream file(KDS_RUNNER_RESOURCE_FILE);
    ASSERT_TRUE(file.good()) << KDS_RUNNER_RESOURCE_FILE;
    const std::string block((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const char* line : {" FILEVERSION 1,0,0,5\n", " PRODUCTVERSION 1,0,0,5\n",
                             "VALUE \"FileVersion\", \"1.0.0+5\"", "VALUE \"ProductVersion\", \"1.0.0+5\""}) {
        EXPECT_NE(block.find(line), std::string::npos) << line;
    }
}

QString programPath() { return QStringLiteral(KDS_RUNNER_BINARY); }

struct Outcome {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int code = -1;
    QString out;
    QStringList errorLines;
};

class RunnerProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!QFile::exists(programPath())) GTEST_SKIP() << "no program at " << programPath().toStdString();
        // As root the program runs in a network namespace of its own, made by
        // unshare: it has no name, so nothing is left behind however the test
        // ends. Without one (not root, or namespaces refused) it runs here.
        _isolated = ::geteuid() == 0 &&
                    std::system("unshare --net sh -c 'ip link set lo up' >/dev/null 2>&1") == 0;
    }

    // Starts `program` with a home of its own; `closeAfterFirstFrame` sends
    // SIGTERM once it reports its first frame. Waits at most 60 s in all.
    Outcome run(const QString& program, const std::filesystem::path& home, bool closeAfterFirstFrame) {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home.string()));
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(_runtime.path().string()));
        environment.remove("XDG_CONFIG_HOME");
        environment.remove("XDG_DOCUMENTS_DIR");
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("QT_QUICK_BACKEND", "software");
        process.setProcessEnvironment(environment);
        if (!_isolated) {
            process.start(program, {});
        } else {
            // unshare and sh exec the program itself, so the pid is the program's.
            process.start("unshare", {"--net", "sh", "-c", "ip link set lo up && exec \"$0\"", program});
        }
        Outcome outcome;
        if (!process.waitForStarted(10000)) return outcome;
        bool closed = !closeAfterFirstFrame;
        for (int waited = 0; waited < 60000 && process.state() != QProcess::NotRunning; waited += 100) {
            process.waitForReadyRead(100);
            outcome.out += QString::fromUtf8(process.readAllStandardOutput());
            if (!closed && outcome.out.contains("VelkoKDS Clover: first frame after")) {
                closed = true;
                ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
            }
        }
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
            return outcome;
        }
        outcome.finished = true;
        outcome.status = process.exitStatus();
        outcome.code = process.exitCode();
        outcome.out += QString::fromUtf8(process.readAllStandardOutput());
        outcome.errorLines = QString::fromUtf8(process.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        return outcome;
    }

    TempDir _runtime;
    bool _isolated = false;
};

TEST_F(RunnerProgramTest, ClosingTheWindowEndsTheProgramWithZero) {
    TempDir home;
    const Outcome outcome = run(programPath(), home.path(), true);
    ASSERT_TRUE(outcome.finished) << outcome.out.toStdString();
    EXPECT_EQ(outcome.status, QProcess::NormalExit);
    EXPECT_EQ(outcome.code, 0) << outcome.errorLines.join('\n').toStdString();
    EXPECT_TRUE(outcome.out.contains("VelkoKDS Clover: first frame after"));
    EXPECT_TRUE(std::filesystem::exists(home.path() / "Documents")) << "the store was opened under the home";
}

TEST_F(RunnerProgramTest, MissingApplicationLibraryEndsWithOneAndOneLine) {
    TempDir home;
    TempDir alone;
    const auto copy = alone.path() / "velkokds_clover";
    std::filesystem::copy_file(programPath().toStdString(), copy);
    const Outcome outcome = run(QString::fromStdString(copy.string()), home.path(), false);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, QProcess::NormalExit);
    EXPECT_EQ(outcome.code, 1);
    ASSERT_EQ(outcome.errorLines.size(), 1) << outcome.errorLines.join('\n').toStdString();
    EXPECT_TRUE(outcome.errorLines[0].startsWith("VelkoKDS Clover: cannot load the application library: "))
        << outcome.errorLines[0].toStdString();
    EXPECT_FALSE(outcome.out.contains("first frame")) << "no window was shown";
}

TEST_F(RunnerProgramTest, StoreThatCannotBeOpenedEndsWithOneBeforeAnyWindow) {
    TempDir home;
    // A file where the data folder belongs: no store can be opened there.
    std::filesystem::create_directories(home.path() / "Documents");
    std::ofstream(home.path() / "Documents" / CloverEnvironment::current().dataDirectoryName()) << "not a folder";
    const Outcome outcome = run(programPath(), home.path(), false);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.status, QProcess::NormalExit);
    EXPECT_EQ(outcome.code, 1);
    ASSERT_FALSE(outcome.errorLines.isEmpty());
    EXPECT_TRUE(outcome.errorLines.last().startsWith("VelkoKDS Clover: start-up failed: "))
        << outcome.errorLines.join('\n').toStdString();
    EXPECT_FALSE(outcome.out.contains("first frame"));
}

} // namespace
} // namespace kds::test
