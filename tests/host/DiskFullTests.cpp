// A save folder that fills up during a download: a small tmpfs of its own
// under the program's download folder, filled by another file while a real
// seed sends the payload. The torrent window shows the fault until the user
// acts; with room made, the menu's "Resume" or a restart completes the
// download.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cairo.h>
#include <gtest/gtest.h>

#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/Menu.h"
#include "platform/Messages.h"
#include "tests/gui/GaugeImage.h"
#include "tests/host/LoopbackFixture.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;
using namespace TorrentTestKit;

namespace {

constexpr size_t kFullDiskPayload = 8 << 20; // 128 pieces of 64 KiB
constexpr size_t kFullDiskRoom = 16 << 20;

struct DiskFullFixture : CLoopbackFixture {
    std::string mounted;

    void SetUp() override {
        CLoopbackFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(MakePayload(kFullDiskPayload, 47));
        // The engine gets a real "no space left" from the kernel: a file
        // system of its own, too small for the payload beside the filler.
        const std::string options = "size=" + std::to_string(kFullDiskRoom) + ",mode=0700";
        ASSERT_EQ(::mount("tmpfs", downloadDir.c_str(), "tmpfs", 0, options.c_str()), 0)
            << "a tmpfs on " << downloadDir
            << " cannot be mounted (the test needs root): " << std::strerror(errno);
        mounted = downloadDir;
        ASSERT_NO_FATAL_FAILURE(StartSeed({"--upload-limit", "1048576"}));
    }
    void TearDown() override {
        CLoopbackFixture::TearDown();
        if (!mounted.empty()) ::umount2(mounted.c_str(), MNT_DETACH);
    }

    std::string FillerPath() const { return downloadDir + "filler.bin"; }
    // Another file takes every byte left in the save folder's file system.
    void FillUp() const {
        const int fd = ::open(FillerPath().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(error, ENOSPC) << std::strerror(error);
    }
    void MakeRoom() const { ASSERT_TRUE(std::filesystem::remove(FillerPath())); }

    // The engine's file errors in a log: each line's text (after its time)
    // and how often it stands there.
    static std::map<std::wstring, int> FileErrorLines(const std::wstring& log) {
        std::map<std::wstring, int> lines;
        size_t start = 0;
        while (start < log.size()) {
            size_t end = log.find(L'\n', start);
            if (end == std::wstring::npos) end = log.size();
            const std::wstring line = log.substr(start, end - start);
            const size_t text = line.find(L"  ");
            if (line.find(L") error: ") != std::wstring::npos && text != std::wstring::npos)
                ++lines[line.substr(text + 2)];
            start = end + 1;
        }
        return lines;
    }
    static int PiecesHave(CTorrentDiagramm* t) {
        return t->m_Handle.status(lt::torrent_handle::query_pieces).num_pieces;
    }
    static bool Paused(CTorrentDiagramm* t) { return bool(t->m_Handle.flags() & lt::torrent_flags::paused); }

    // Downloads the payload until a sixteenth of it is there, then fills the
    // disk, and expects the fault (ExpectFault). The torrent's window, or
    // null after a failure.
    CTorrentDiagramm* RunIntoTheFullDisk(CTorrentAnzeige& w) {
        EXPECT_TRUE(w.AddTorrentFile(TestSupport::Wide(torrentPath), false));
        CTorrentDiagramm* t = First(w);
        if (!t) return nullptr;
        EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return PiecesHave(t) >= 8; }, 120000));
        FillUp();
        if (!HasFailure()) ExpectFault(w, t, "disk-full-fault.png");
        return HasFailure() ? nullptr : t;
    }
    // The download runs into the full disk: the window shows the fault, the
    // torrent is paused and no longer counted as running, and the main log
    // (each run starts it anew) has the engine's error and the stop. A step from the engine's status
    // and another torrent's stop leave it so: it waits for the user.
    void ExpectFault(CTorrentAnzeige& w, CTorrentDiagramm* t, const std::string& shot) {
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] { return t->m_nDisplayState == TDS_FAULT && Paused(t) && w.RunningTorrents() == 0; }, 120000))
            << "state " << t->m_nDisplayState << " \"" << WideToUtf8(t->CurrentLayout().progress.label)
            << "\", paused " << Paused(t) << ", running " << w.RunningTorrents() << "\n"
            << WideToUtf8(CStringW(MainLog().c_str()));
        EXPECT_LT(PiecesHave(t), 128);
        t->SetStatus(t->m_Handle.status({}));
        t->OnTimer(t->TimerId());
        w.StartQueuedTorrents(nullptr);
        EXPECT_EQ(t->m_nDisplayState, TDS_FAULT);
        EXPECT_EQ(t->CurrentLayout().progress.label.str(), L"Error");
        EXPECT_TRUE(Paused(t));
        const std::wstring log = MainLog();
        // The engine's file error ("... file_write (<path>) error: No space
        // left on device", or "... exception () error: Bad address" when
        // it hashed a piece whose write had failed).
        EXPECT_NE(log.find(L") error: "), std::wstring::npos) << WideToUtf8(CStringW(log.c_str()));
        // Every write under way failed, each with its alert: each error is
        // one line.
        for (const auto& [line, count] : FileErrorLines(log))
            EXPECT_EQ(count, 1) << WideToUtf8(CStringW(line.c_str()));
        EXPECT_NE(log.find(L"payload.torrent failed"), std::wstring::npos)
            << WideToUtf8(CStringW(log.c_str()));
        cairo_surface_t* s = GaugeImage::Render(*t, 166, 100);
        cairo_surface_write_to_png(s, TestSupport::ScreenshotPath(shot).c_str());
        cairo_surface_destroy(s);
    }
    // The download goes on to its end, and the file is the payload's.
    void ExpectCompleted(CTorrentDiagramm* t) {
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return t->m_nDisplayState == TDS_COMPLETE; }, 120000))
            << "state " << t->m_nDisplayState << " \"" << WideToUtf8(t->CurrentLayout().progress.label)
            << "\"\n"
            << WideToUtf8(CStringW(MainLog().c_str()));
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] { return TestSupport::ReadBytes(downloadDir + "payload.bin") == content; }, 120000));
    }
};

} // namespace

TEST_F(DiskFullFixture, TheFaultStaysUntilTheMenusResumeCompletesTheDownload) {
    auto w = Open();
    CTorrentDiagramm* t = RunIntoTheFullDisk(*w);
    ASSERT_NE(t, nullptr);

    MakeRoom();
    std::vector<std::wstring> entries;
    Platform::SetMenuHook([&](const CMenu& menu, int, int) {
        for (const CMenu::Item& i : menu.Items())
            entries.push_back(i.text.str());
        return UINT(CTorrentDiagramm::IDM_TD_RESUME);
    });
    t->SendMessageW(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(40, 40));
    Platform::SetMenuHook(nullptr);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), L"Resume");
    EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return w->RunningTorrents() == 1; }, 30000));
    ExpectCompleted(t);
    w->SendMessageW(WM_CLOSE);
}

TEST_F(DiskFullFixture, ARestartTriesAgainAndCompletesOnceThereIsRoom) {
    {
        auto w = Open();
        ASSERT_NE(RunIntoTheFullDisk(*w), nullptr);
        w->SendMessageW(WM_CLOSE);
        EXPECT_TRUE(w->ClosedCleanly());
    }
    {
        // The disk is still full: the restored torrent starts and meets the
        // fault again.
        auto w = Open();
        CTorrentDiagramm* t = First(*w);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(w->RunningTorrents(), 1);
        ASSERT_NO_FATAL_FAILURE(ExpectFault(*w, t, "disk-full-fault-again.png"));
        w->SendMessageW(WM_CLOSE);
        EXPECT_TRUE(w->ClosedCleanly());
    }
    MakeRoom();
    auto w = Open();
    CTorrentDiagramm* t = First(*w);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(w->RunningTorrents(), 1);
    ExpectCompleted(t);
    w->SendMessageW(WM_CLOSE);
}
