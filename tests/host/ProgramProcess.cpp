/*
 * Runs the program under test as a child process against a local tracker and seed, for tests that
 * close, kill and restart it. Prepare builds a fresh profile, a tracked payload and a slow seed,
 * and Finish stops the seed and tracker. StartProgram launches the binary and waits for its window
 * title; the scenario methods then download part of the payload, kill the program at a close step,
 * or restart it and check that it completes. CStepFifo pauses the program's close: Reached reads
 * the step name the program writes to a named pipe, and Continue lets it go on.
 */
#include "tests/host/ProgramProcess.h"

#include <cctype>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "tests/support/ProcessWindow.h"
#include "tests/support/TestSupport.h"

namespace TorrentTestKit {

using TestSupport::WaitUntil;

std::string TestStepsProgram() {
    return TRELVANIX_TEST_STEPS_BINARY;
}

CStepFifo::CStepFifo() : m_path(TestSupport::MakeTempDir("fifo") + "steps") {
    mkfifo(m_path.c_str(), 0600);
}

std::string CStepFifo::Reached(CChildProcess& program) {
    int fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    bool closed = false;
    WaitUntil(
        [&] {
            char buffer[256];
            ssize_t n;
            // With no writer attached, a non-blocking read returns 0 at once, so end of file
            // counts as closed only after a whole line has arrived.
            while ((n = read(fd, buffer, sizeof buffer)) > 0)
                text.append(buffer, size_t(n));
            // End of file after the line: the program closed its end.
            closed = n == 0 && !text.empty() && text.back() == '\n';
            // WaitExit(0) polls without waiting; -1 means the program still runs.
            return closed || program.WaitExit(0) != -1;
        },
        std::chrono::milliseconds(CProgramProcess::kExitMs));
    close(fd);
    if (!closed) return {};
    // Drops the line's newline, so "x\n" gives "x".
    text.pop_back();
    return text;
}

bool CStepFifo::Continue() {
    return WaitUntil([&] {
        // A non-blocking open for writing succeeds only once the program holds the read end;
        // closing it at once gives that reader end of file.
        int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false; // not reading yet
        close(fd);
        return true;
    });
}

std::string CProgramProcess::DataFolder() {
    return TestSupport::TempRoot() + "/data/Trelvanix/Torrents/";
}

std::string CProgramProcess::MainLogPath() {
    return DataFolder() + "Trelvanix.log.txt";
}

void CProgramProcess::Prepare(unsigned payloadSeed, const std::function<void(CWinApp&)>& moreProfile) {
    std::filesystem::remove_all(TestSupport::TempRoot() + "/config");
    std::filesystem::remove_all(TestSupport::TempRoot() + "/data");
    downloadDir = TestSupport::MakeTempDir("down");
    seedDir = TestSupport::MakeTempDir("seed");
    {
        CWinApp app(L"Trelvanix");
        app.SetRegistryKey(L"Brenvolt");
        WriteLoopbackProfile(app, DataFolder(), downloadDir);
        if (moreProfile) moreProfile(app);
    }
    SPayload payload;
    // ASSERT_* returns early from this void method on failure, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(MakeTrackedPayload(tracker, seedDir, kSize, payloadSeed, payload));
    content = payload.content;
    torrentPath = payload.torrentPath;
    hash = payload.hash;
    for (char& c : hash)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(StartPeer(seed, torrentPath, seedDir, {"--upload-limit", std::to_string(kSlow)}, true));
}

void CProgramProcess::Finish() {
    seed.Stop();
    tracker.Stop();
}

std::wstring CProgramProcess::Registry() {
    std::string reg = TestSupport::ReadBytes(TestSupport::TempRoot() + "/config/Brenvolt/Trelvanix.reg");
    // Drops the first two bytes and decodes the rest as UTF-16LE; a file of two bytes or fewer
    // yields empty text.
    return reg.size() > 2 ? TextCodec::DecodeUtf16Le(reg.substr(2)) : L"";
}

std::uint64_t CProgramProcess::SeedUploaded() {
    std::string line = seed.LastLine("STATUS");
    if (line.empty()) return 0;
    // The second space from offset 7 on precedes the parsed number: "STATUS 100 200" yields 200.
    size_t second = line.find(' ', 7);
    return std::stoull(line.substr(second + 1));
}

void CProgramProcess::SeedLimit(int bytesPerSecond) {
    // Only lines after this count lets WaitForLine ignore an older acknowledgement of the same
    // limit.
    size_t from = seed.Lines().size();
    ASSERT_TRUE(seed.WriteLine("limit " + std::to_string(bytesPerSecond)));
    ASSERT_TRUE(seed.WaitForLine("LIMIT " + std::to_string(bytesPerSecond), kExitMs, nullptr, from));
}

int CProgramProcess::PiecesOnDisk() {
    std::string disk = TestSupport::ReadBytes(downloadDir + "payload.bin");
    int n = 0;
    // Only whole pieces inside both buffers are compared: a 100,000-byte file checks just the
    // first 65,536 bytes.
    for (size_t at = 0; at + kPiece <= std::min(disk.size(), content.size()); at += kPiece)
        if (std::memcmp(disk.data() + at, content.data() + at, kPiece) == 0) ++n;
    return n;
}

void CProgramProcess::StartProgram(CChildProcess& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& env) {
    // Removing the old log leaves the new log holding only this run's lines.
    std::filesystem::remove(MainLogPath());
    std::vector<std::string> argv = {binary};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(program.Start(argv, TestSupport::SChildOptions{{}, env, false}));
    ASSERT_TRUE(WaitUntil([&] {
        return program.WaitExit(0) != -1 || TestSupport::ProcessShowsTitle(program.Pid(), "Trelvanix - ");
    }));
    ASSERT_EQ(program.WaitExit(0), -1) << "the program ended at its start";
}

void CProgramProcess::DownloadPartlyAndClose() {
    CChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartProgram(run, {torrentPath}));
    // kSize / 8 is 512 KiB, 8 of 64 pieces; kHeld then stops further arrivals, so the close leaves
    // the download partial.
    ASSERT_TRUE(WaitUntil([&] { return SeedUploaded() >= kSize / 8; }));
    ASSERT_NO_FATAL_FAILURE(SeedLimit(kHeld));
    run.Signal(SIGTERM);
    ASSERT_EQ(run.WaitExit(kExitMs), 0);
    ASSERT_LT(PiecesOnDisk(), kPieces);
}

void CProgramProcess::KillAtCloseStep(CStepFifo& fifo, const std::string& step) {
    CChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartProgram(run, {}, {fifo.Env()}));
    run.Signal(SIGTERM);
    std::string at;
    // Each step short of the wanted one is released so the close advances; empty means it ended or
    // timed out first.
    while ((at = fifo.Reached(run)) != step) {
        ASSERT_FALSE(at.empty()) << "the close did not reach the step";
        ASSERT_TRUE(fifo.Continue());
    }
    run.Signal(SIGKILL);
    // A process killed by SIGKILL (9) reports 128 + 9 = 137 here.
    EXPECT_EQ(run.WaitExit(kExitMs), 128 + SIGKILL);
}

void CProgramProcess::RestartCompletes() {
    ASSERT_NO_FATAL_FAILURE(SeedLimit(0));
    CChildProcess again;
    ASSERT_NO_FATAL_FAILURE(StartProgram(again, {}));
    // All 64 pieces must match before the byte-for-byte comparison after the normal close.
    EXPECT_TRUE(WaitUntil([&] { return PiecesOnDisk() == kPieces; }, std::chrono::minutes(3)));
    again.Signal(SIGTERM);
    EXPECT_EQ(again.WaitExit(kExitMs), 0);
    EXPECT_EQ(TestSupport::ReadBytes(downloadDir + "payload.bin"), content);
}

} // namespace TorrentTestKit
