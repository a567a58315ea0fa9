// Filling, sorting and painting 2,000 peer rows: the peer list
// (CPeerListenAnsicht, owner-drawn through CDC) against a plain GtkTreeView
// with the same ten text columns, measured in the same run. Prints the
// median of each phase and the ratio. Goal: the peer list at most 2x the
// tree view. Needs a display (DISPLAY).
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <libtorrent/address.hpp>

#include "gui/PeerListenAnsicht.h"
#include "platform/Messages.h"

namespace {

constexpr int kRows = 2000;
constexpr int kRounds = 7;
constexpr int kWidth = 800, kHeight = 600;

// Times one call of f on the steady clock and returns the elapsed milliseconds as a double, so
// short phases keep their fractions.
double Ms(const std::function<void()>& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

// Takes the samples by value and sorts the copy; each vector given here holds kRounds = 7 values,
// so v[3] is the true middle one.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::vector<SPeerRow> MakeRows() {
    std::vector<SPeerRow> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        SPeerRow& r = rows[size_t(i)];
        std::string ip = "10." + std::to_string((i * 7919) % 256) + "." + std::to_string((i * 31) % 256) +
                         "." + std::to_string(i % 256);
        r.peer.ip = libtorrent::tcp::endpoint(libtorrent::make_address(ip), std::uint16_t(6881 + i % 50));
        r.peer.total_upload = (i * 104729LL) % 1000003;
        r.peer.total_download = (i * 7919LL) % 1000033;
        // The address holds only digits and dots, so widening it byte by byte gives the same text.
        r.address = CStringW(std::wstring(ip.begin(), ip.end()).c_str());
        r.client = L"Client 1.2.3";
        r.clientLower = L"client 1.2.3";
        r.lastSeen = 0;
    }
    return rows;
}

// The ten cell texts of one row, built the same way for both widgets so each side shows identical
// strings.
struct Texts {
    std::string cells[10];
};

Texts TextsOf(const SPeerRow& r) {
    Texts t;
    // Narrows the wide address back char by char; safe to do so only because it holds ASCII.
    t.cells[0] = std::string(r.address.GetLength(), ' ');
    for (int k = 0; k < r.address.GetLength(); ++k)
        t.cells[0][size_t(k)] = char(r.address[k]);
    t.cells[1] = "DE";
    t.cells[2] = "Client 1.2.3";
    t.cells[3] = "50.0";
    // Column 4 ("Received") takes total_download and column 5 ("Sent") total_upload, matching the
    // titles.
    t.cells[4] = std::to_string(r.peer.total_download);
    t.cells[5] = std::to_string(r.peer.total_upload);
    t.cells[6] = "1024";
    t.cells[7] = "2048";
    t.cells[8] = "Yes";
    t.cells[9] = "TCP";
    return t;
}

} // namespace

int main(int argc, char** argv) {
    Platform::InitUiThread();
    if (!PlatformInitDisplay(&argc, &argv)) {
        std::fprintf(stderr, "list_bench needs a display\n");
        return 1;
    }
    std::vector<SPeerRow> rows = MakeRows();
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);

    // The peer list inside a plain parent window.
    CWnd parent;
    // The list is created as child 100 of this window; the same id goes into the WM_NOTIFY headers
    // of the sort phase.
    parent.CreateEx(0, L"", L"bench", WS_OVERLAPPED, CRect(0, 0, kWidth, kHeight), nullptr, 0);
    TrelvanixGrafik::CPeerListenAnsicht list(L"Liberation Sans");
    list.Create(LVS_REPORT | LVS_OWNERDRAWFIXED | LVS_SHOWSELALWAYS, CRect(0, 0, kWidth, kHeight), &parent,
                100);
    const wchar_t* titles[] = {L"IP",   L"Country", L"Client", L"%",          L"Received",
                               L"Sent", L"UL B/s",  L"DL B/s", L"Extensions", L"Connection"};
    // Ten columns of 78 px fill 780 of the 800 px width, the same layout the tree view gets below.
    for (int i = 0; i < 10; ++i)
        list.InsertColumn(i, titles[i], LVCFMT_LEFT, 78);
    parent.ShowWindow(SW_SHOW);
    list.ShowWindow(SW_SHOW);

    // The tree view in an off-screen window.
    GtkWidget* offscreen = gtk_offscreen_window_new();
    GType types[10];
    std::fill(std::begin(types), std::end(types), G_TYPE_STRING);
    GtkListStore* store = gtk_list_store_newv(10, types);
    GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    for (int i = 0; i < 10; ++i) {
        GtkTreeViewColumn* col =
            gtk_tree_view_column_new_with_attributes("col", gtk_cell_renderer_text_new(), "text", i, nullptr);
        // Fixed sizing on every column is required by GTK before fixed height mode may be turned
        // on.
        gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
        gtk_tree_view_column_set_fixed_width(col, 78);
        gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
    }
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(view), TRUE);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroller), view);
    gtk_container_add(GTK_CONTAINER(offscreen), scroller);
    gtk_widget_set_size_request(offscreen, kWidth, kHeight);
    gtk_widget_show_all(offscreen);
    // Pumps messages before the first round, so showing and first layout of both windows fall
    // outside the timings.
    Platform::PumpMessages(200);

    std::vector<double> fillList, sortList, paintList, fillTree, sortTree, paintTree;
    for (int round = 0; round < kRounds; ++round) {
        fillList.push_back(Ms([&] {
            // Cleared first so every round fills 2,000 rows into an empty list.
            list.DeleteAllItems();
            for (int i = 0; i < kRows; ++i) {
                Texts t = TextsOf(rows[size_t(i)]);
                int item = list.InsertItem(i, rows[size_t(i)].address);
                for (int k = 1; k < 10; ++k)
                    list.SetItemText(item, k,
                                     CStringW(std::wstring(t.cells[k].begin(), t.cells[k].end()).c_str()));
                // Each item points at its element of rows; the vector is never resized afterwards,
                // so these pointers stay valid for the list's life.
                list.SetItemData(item, reinterpret_cast<UINT_PTR>(&rows[size_t(i)]));
            }
        }));
        sortList.push_back(Ms([&] {
            // Sorting goes through the same path as a header click: an LVN_COLUMNCLICK
            // notification sent to the parent, first on "Sent", then on the address.
            NMLISTVIEW click{};
            click.hdr = NMHDR{list.GetSafeHwnd(), 100, LVN_COLUMNCLICK};
            click.iSubItem = 5;
            parent.SendMessageW(WM_NOTIFY, 100, reinterpret_cast<LPARAM>(&click)); // sort by "Sent"
            click.iSubItem = 0;
            parent.SendMessageW(WM_NOTIFY, 100, reinterpret_cast<LPARAM>(&click)); // then by address
        }));
        paintList.push_back(Ms([&] {
            cairo_t* cr = cairo_create(surface);
            list.PaintInto(cr);
            cairo_destroy(cr);
            cairo_surface_flush(surface);
        }));

        fillTree.push_back(Ms([&] {
            // Cleared first, like the peer list, so each fill starts empty.
            gtk_list_store_clear(store);
            for (int i = 0; i < kRows; ++i) {
                Texts t = TextsOf(rows[size_t(i)]);
                GtkTreeIter it;
                // Position -1 appends; the column and value pairs end at the trailing -1.
                gtk_list_store_insert_with_values(
                    store, &it, -1, 0, t.cells[0].c_str(), 1, t.cells[1].c_str(), 2, t.cells[2].c_str(), 3,
                    t.cells[3].c_str(), 4, t.cells[4].c_str(), 5, t.cells[5].c_str(), 6, t.cells[6].c_str(),
                    7, t.cells[7].c_str(), 8, t.cells[8].c_str(), 9, t.cells[9].c_str(), -1);
            }
        }));
        sortTree.push_back(Ms([&] {
            // Two sorts, by "Sent" and then by the address, mirroring the two clicks sent to the
            // peer list.
            gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(store), 5, GTK_SORT_ASCENDING);
            gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(store), 0, GTK_SORT_ASCENDING);
        }));
        // Back to unsorted outside the timing, so the next round's fill does not insert into a
        // store kept sorted.
        gtk_tree_sortable_set_sort_column_id(GTK_TREE_SORTABLE(store),
                                             GTK_TREE_SORTABLE_UNSORTED_SORT_COLUMN_ID, GTK_SORT_ASCENDING);
        paintTree.push_back(Ms([&] {
            // Drains pending GTK events inside the timing, so the tree view's layout of its new
            // rows counts as paint.
            while (gtk_events_pending())
                gtk_main_iteration_do(FALSE); // layout of the new rows
            cairo_t* cr = cairo_create(surface);
            gtk_widget_draw(scroller, cr);
            cairo_destroy(cr);
            cairo_surface_flush(surface);
        }));
    }
    // Each total is a sum of per-phase medians, not the median of per-round totals.
    double list_total = Median(fillList) + Median(sortList) + Median(paintList);
    double tree_total = Median(fillTree) + Median(sortTree) + Median(paintTree);
    std::printf("%d rows, median of %d rounds (ms)      fill     sort    paint    total\n", kRows, kRounds);
    std::printf("CPeerListenAnsicht               %8.2f %8.2f %8.2f %8.2f\n", Median(fillList),
                Median(sortList), Median(paintList), list_total);
    std::printf("GtkTreeView                      %8.2f %8.2f %8.2f %8.2f\n", Median(fillTree),
                Median(sortTree), Median(paintTree), tree_total);
    std::printf("ratio peer list / tree view: %.2f (goal: at most 2)\n", list_total / tree_total);
    cairo_surface_destroy(surface);
    gtk_widget_destroy(offscreen);
    return 0;
}
