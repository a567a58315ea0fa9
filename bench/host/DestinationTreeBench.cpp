// The save-folder browser's tree of a 100,000-file torrent (its own tree
// control in its dialog, images included) against a bare GtkTreeStore
// filled with the same strings, measured in the same run. Prints the median
// of each and the ratio. Goal: the browser's tree at most 1.5x. Needs a
// display (DISPLAY). The bare fill puts each row in front, from the last
// to the first, its fastest way.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/torrent_info.hpp>

#include "app/Conversion.h"
#include "host/DestinationBrowser.h"
#include "host/TorrentSettings.h"
#include "platform/TextCodec.h"
#include "platform/DataExchange.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"

namespace lt = libtorrent;

namespace {

constexpr int kFiles = 100000;
constexpr int kRounds = 5;

double Ms(const std::function<void()>& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Metadata of kFiles files of 1000 bytes in 100 folders (the piece hashes
// are never checked here).
std::shared_ptr<lt::torrent_info> MakeTorrent() {
    lt::entry info;
    info["name"] = "bench torrent";
    const std::int64_t pieceLength = 1 << 20;
    info["piece length"] = pieceLength;
    lt::entry::list_type files;
    for (int i = 0; i < kFiles; ++i) {
        lt::entry f;
        f["length"] = 1000;
        lt::entry::list_type path;
        path.emplace_back("folder " + std::to_string(i / 1000));
        path.emplace_back("file number " + std::to_string(i) + ".bin");
        f["path"] = path;
        files.push_back(f);
    }
    info["files"] = files;
    const std::int64_t total = std::int64_t(kFiles) * 1000;
    info["pieces"] = std::string(size_t((total + pieceLength - 1) / pieceLength) * 20, 'x');
    lt::entry root;
    root["info"] = info;
    root["announce"] = "http://127.0.0.1:9/announce";
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), root);
    return std::make_shared<lt::torrent_info>(lt::span<const char>(bytes.data(), long(bytes.size())),
                                              lt::from_span);
}

// The browser's dialog, modeless, holding the tree.
class CBenchDialog : public CDialog {
public:
    explicit CBenchDialog(SDestinationChoice& c) : m_c(c) {}

protected:
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 10000, m_c.tree); }

private:
    SDestinationChoice& m_c;
};

} // namespace

int main(int argc, char** argv) {
    Platform::InitUiThread();
    if (!PlatformInitDisplay(&argc, &argv)) {
        std::fprintf(stderr, "destination_tree_bench needs a display\n");
        return 1;
    }
    CWinApp app(L"Trelvanix");
    const std::shared_ptr<lt::torrent_info> ti = MakeTorrent();
    std::vector<std::string> paths;
    for (lt::file_index_t i : ti->files().file_range())
        paths.push_back(ti->files().file_path(i));

    SDestinationChoice choice;
    choice.torrent = ti.get();
    CBenchDialog dialog(choice);
    if (!dialog.Create(190, nullptr)) {
        std::fprintf(stderr, "the browser's template did not load\n");
        return 1;
    }
    CImageList images;
    images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 6, 0);
    for (UINT icon : {183u, 184u, 182u, 185u, 186u, 187u})
        images.AddIcon(icon);
    choice.tree.SetImageList(&images, TVSIL_NORMAL);
    Platform::PumpMessages(200);

    std::vector<double> ours, bare, texts;
    for (int round = 0; round < kRounds; ++round) {
        choice.tree.DeleteAllItems();
        ours.push_back(Ms([&] { FillDestinationTree(choice, *ti); }));

        GtkTreeStore* store = gtk_tree_store_new(1, G_TYPE_STRING);
        bare.push_back(Ms([&] {
            GtkTreeIter root, files, it;
            gtk_tree_store_insert_with_values(store, &root, nullptr, -1, 0, ti->name().c_str(), -1);
            const std::string head = "Files (" + std::to_string(paths.size()) + ")";
            gtk_tree_store_insert_with_values(store, &files, &root, -1, 0, head.c_str(), -1);
            // From the last to the first, each in front: the store finds a
            // new row's path by walking its elder siblings.
            for (auto p = paths.rbegin(); p != paths.rend(); ++p)
                gtk_tree_store_insert_with_values(store, &it, &files, 0, 0, p->c_str(), -1);
        }));
        g_object_unref(store);

        // What of the browser's time goes into making its texts (the
        // metadata's UTF-8 to the program's text and back).
        std::size_t sink = 0;
        texts.push_back(Ms([&] {
            const lt::file_storage& fs = ti->files();
            for (lt::file_index_t i : fs.file_range())
                sink += TextCodec::EncodeUtf8(
                            RemoveUnderscoresFromFileName(Utf8ToWide(fs.file_path(i))).GetString())
                            .size();
        }));
        if (sink == 0) std::printf("-");
    }
    const double o = Median(ours), b = Median(bare), t = Median(texts);
    std::printf("tree of %d files: browser %.1f ms, bare GtkTreeStore %.1f ms, ratio %.2f (goal <= 1.5)\n",
                kFiles, o, b, o / b);
    std::printf("  of the browser's time, making the texts: %.1f ms\n", t);
    dialog.DestroyWindow();
    return 0;
}
