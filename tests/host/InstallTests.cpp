// `cmake --install` into a fresh prefix: the program, its icon in the icon
// theme's sizes and a desktop entry that desktop-file-validate accepts; the
// installed program, started the way the entry's Exec line starts it for a
// .torrent file opened in the file manager (%f), adds that torrent and
// downloads it.
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/ProgramProcess.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

using namespace TorrentTestKit;
using TestSupport::WaitUntil;

namespace {

// The value of key in the entry's main group; empty when it is missing.
std::string EntryValue(const std::string& entry, const std::string& key) {
    const std::string start = "\n" + key + "=";
    const size_t at = ("\n" + entry).find(start);
    if (at == std::string::npos) return {};
    const size_t from = at + start.size() - 1;
    return entry.substr(from, entry.find('\n', from) - from);
}

// The program and arguments of an Exec value, as a desktop starts it for
// one file: the value's escapes undone, then split at blanks outside double
// quotes (inside them \ escapes " ` $ \), %f the file, %% a per cent sign.
std::vector<std::string> ExecArgv(const std::string& value, const std::string& file) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        const char c = value[++i];
        text += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    std::vector<std::string> argv;
    std::string word;
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') quoted = false;
            else if (c == '\\' && i + 1 < text.size()) word += text[++i];
            else word += c;
        } else if (c == ' ') {
            if (inWord) argv.push_back(word);
            word.clear();
            inWord = false;
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == '%' && i + 1 < text.size()) {
            const char field = text[++i];
            if (field == '%') word += '%';
            else if (field == 'f') word += file;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) argv.push_back(word);
    return argv;
}

// The width of a PNG file (from its header), 0 when it is none.
unsigned PngWidth(const std::string& path) {
    const std::string png = TestSupport::ReadBytes(path);
    if (png.size() < 24 || png.compare(1, 3, "PNG") != 0) return 0;
    return (unsigned(static_cast<unsigned char>(png[16])) << 24) | (unsigned(static_cast<unsigned char>(png[17])) << 16) |
           (unsigned(static_cast<unsigned char>(png[18])) << 8) | unsigned(static_cast<unsigned char>(png[19]));
}

struct InstallFixture : ::testing::Test, CProgramProcess {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Prepare(41)); }
    void TearDown() override { Finish(); }
};

} // namespace

TEST_F(InstallFixture, TheInstalledProgramDownloadsATorrentOpenedThroughItsDesktopEntry) {
    // A prefix with a blank and a dollar sign: the entry's Exec line must quote it.
    const std::string prefix = TestSupport::MakeTempDir("install") + "my $programs";
    CChildProcess install;
    ASSERT_TRUE(install.Start({TRELVANIX_CMAKE, "--install", TRELVANIX_BUILD_DIR, "--prefix", prefix},
                              TestSupport::SChildOptions{{}, {}, true}));
    ASSERT_EQ(install.WaitExit(120000), 0) << install.Output();

    for (unsigned size : {16u, 22u, 24u, 32u, 48u}) {
        const std::string icon = prefix + "/share/icons/hicolor/" + std::to_string(size) + "x" +
                                 std::to_string(size) + "/apps/trelvanix.png";
        EXPECT_EQ(PngWidth(icon), size) << icon;
    }
    const std::string entryPath = prefix + "/share/applications/trelvanix.desktop";
    CChildProcess validate;
    ASSERT_TRUE(validate.Start({"desktop-file-validate", entryPath}, TestSupport::SChildOptions{{}, {}, true}));
    EXPECT_EQ(validate.WaitExit(60000), 0) << validate.Output();
    EXPECT_EQ(validate.Output(), "");
    const std::string entry = TestSupport::ReadBytes(entryPath);
    EXPECT_EQ(EntryValue(entry, "MimeType"), "application/x-bittorrent;");
    // Launchers give a start an id, which a running program takes to come forward.
    EXPECT_EQ(EntryValue(entry, "StartupNotify"), "true");
    EXPECT_EQ(EntryValue(entry, "Icon"), "trelvanix");

    const std::vector<std::string> argv = ExecArgv(EntryValue(entry, "Exec"), torrentPath);
    ASSERT_EQ(argv, (std::vector<std::string>{prefix + "/bin/Trelvanix", torrentPath})) << EntryValue(entry, "Exec");
    binary = argv[0];
    CChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartProgram(run, {argv.begin() + 1, argv.end()}));
    ASSERT_NO_FATAL_FAILURE(SeedLimit(0));
    EXPECT_TRUE(WaitUntil([&] { return PiecesOnDisk() == kPieces; }));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.WaitExit(kExitMs), 0);
}
