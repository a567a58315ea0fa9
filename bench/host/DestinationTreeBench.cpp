// The save-folder browser's tree of a 100,000-file torrent (its own tree
// control in its dialog, images included) against a bare GtkTreeStore
// filled with the same strings, measured in the same run, in alternating
// rounds. Prints every round, the median of each and the ratio. Goal: the
// browser's tree at most 1.5x. Needs a display (DISPLAY).
//
// The bare store holds what the view shows of a row: its text and which
// icon goes before it (every row of the browser has one). It puts each row
// in front, from the last to the first, its fastest way, from strings made
// beforehand; the browser's time includes taking them from the metadata and
// giving the rows back to the view.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <ctime>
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
constexpr int kRounds = 21;

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Wall-clock time, and the time this thread ran (which leaves out the time
// other programs of a shared machine took the core).
struct STime {
    double wall = 0, cpu = 0;
};

STime Measure(const std::function<void()>& f) {
    const double cpu = ThreadCpuMs();
    auto a = std::chrono::steady_clock::now();
    f();
    STime t;
    t.wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
    t.cpu = ThreadCpuMs() - cpu;
    return t;
}

double Ms(const std::function<void()>& f) {
    return Measure(f).wall;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Median(const std::vector<STime>& v, double STime::*field) {
    std::vector<double> x;
    for (const STime& t : v)
        x.push_back(t.*field);
    return Median(x);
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

    CImageList images;
    images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 6, 0);
    for (UINT icon : {183u, 184u, 182u, 185u, 186u, 187u})
        images.AddIcon(icon);

    std::vector<STime> ours, bare;
    std::vector<double> texts, wide;
    // As in the program, each round's browser is a new dialog whose tree is
    // filled before it shows. Each side lets go of its rows (dialog and
    // store destroyed) before the other one runs, so that both start from
    // the same heap; the first side changes every round.
    bool failed = false;
    auto runOurs = [&] {
        SDestinationChoice choice;
        choice.torrent = ti.get();
        CBenchDialog dialog(choice);
        if (!dialog.Create(190, nullptr)) {
            failed = true;
            return;
        }
        choice.tree.SetImageList(&images, TVSIL_NORMAL);
        ours.push_back(Measure([&] { FillDestinationTree(choice, *ti); }));
        dialog.DestroyWindow();
    };
    auto runBare = [&] {
        // Text and icon (the index of the image to show).
        GtkTreeStore* store = gtk_tree_store_new(2, G_TYPE_STRING, G_TYPE_INT);
        bare.push_back(Measure([&] {
            GtkTreeIter root, files, it;
            gtk_tree_store_insert_with_values(store, &root, nullptr, -1, 0, ti->name().c_str(), 1, 0, -1);
            const std::string head = "Files (" + std::to_string(paths.size()) + ")";
            gtk_tree_store_insert_with_values(store, &files, &root, -1, 0, head.c_str(), 1, 3, -1);
            // From the last to the first, each in front: the store finds a
            // new row's path by walking its elder siblings. The values by
            // hand, so that the store copies each text once.
            gint columns[2] = {0, 1};
            GValue values[2] = {G_VALUE_INIT, G_VALUE_INIT};
            g_value_init(&values[0], G_TYPE_STRING);
            g_value_init(&values[1], G_TYPE_INT);
            g_value_set_int(&values[1], 2);
            for (auto p = paths.rbegin(); p != paths.rend(); ++p) {
                g_value_set_static_string(&values[0], p->c_str());
                gtk_tree_store_insert_with_valuesv(store, &it, &files, 0, columns, values, 2);
            }
        }));
        g_object_unref(store);
    };
    // A first round of each, not counted, grows the heap.
    runOurs();
    runBare();
    if (failed) {
        std::fprintf(stderr, "the browser's template did not load\n");
        return 1;
    }
    ours.clear();
    bare.clear();
    for (int round = 0; round < kRounds; ++round) {
        if (round % 2 == 0) {
            runOurs();
            runBare();
        } else {
            runBare();
            runOurs();
        }

        // What of the browser's time goes into taking the paths from the
        // metadata, and what a round trip through wide text would add.
        std::size_t sink = 0;
        const lt::file_storage& fs = ti->files();
        texts.push_back(Ms([&] {
            for (lt::file_index_t i : fs.file_range())
                sink += fs.file_path(i).size();
        }));
        wide.push_back(Ms([&] {
            for (lt::file_index_t i : fs.file_range())
                sink += TextCodec::EncodeUtf8(
                            RemoveUnderscoresFromFileName(Utf8ToWide(fs.file_path(i))).GetString())
                            .size();
        }));
        if (sink == 0) std::printf("-");
        const STime& o = ours.back();
        const STime& b = bare.back();
        std::printf("round %2d: browser %6.1f ms (cpu %6.1f), bare %6.1f ms (cpu %6.1f), ratio %.2f (cpu %.2f)\n",
                    round + 1, o.wall, o.cpu, b.wall, b.cpu, o.wall / b.wall, o.cpu / b.cpu);
        std::fflush(stdout);
    }
    const double o = Median(ours, &STime::wall), b = Median(bare, &STime::wall);
    const double oc = Median(ours, &STime::cpu), bc = Median(bare, &STime::cpu);
    const double t = Median(texts), w = Median(wide);
    std::printf("tree of %d files (medians of %d rounds): browser %.1f ms, bare GtkTreeStore %.1f ms, "
                "ratio %.2f (goal <= 1.5)\n",
                kFiles, kRounds, o, b, o / b);
    std::printf("  thread cpu time: browser %.1f ms, bare %.1f ms, ratio %.2f\n", oc, bc, oc / bc);
    std::printf("  of the browser's time, taking the paths from the metadata: %.1f ms"
                " (through wide text and back: %.1f ms)\n",
                t, w);
    return 0;
}
