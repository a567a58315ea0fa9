// How the options dialog looks on the X server: the controls' tool tips
// (by real pointer input), and every page against its golden image and
// its template's rectangles.
//
// TRELVANIX_UPDATE_GOLDEN=1 writes the golden images in
// tests/dialogs/golden/ instead of comparing.
#include <gtest/gtest.h>

#include <cairo.h>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include <gtk/gtk.h>

#include "dialogs/DestinationList.h"
#include "dialogs/OptionPfade.h"
#include "dialogs/OptionsDialog.h"
#include "platform/CommonDialogs.h"
#include "platform/ListCtrl.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "platform/detail/WndWidgets.h"
#include "tests/dialogs/DialogScript.h"
#include "tests/dialogs/WindowScreenshot.h"
#include "tests/gui/XInput.h"
#include "tests/support/LoopScripts.h"
#include "tests/support/GoldenFailure.h"
#include "tests/support/TestSupport.h"

using namespace TrelvanixOptionen;
using TestSupport::Wide;

using DialogTests::DuringModal;
using DialogTests::WaitFor;
using DialogTests::WaitForPaint;

namespace {

// Each UTF-16 unit becomes one char by truncation, so only ASCII text converts faithfully; here it
// names traces and golden files.
std::string Narrow(const CStringW& w) {
    std::string s;
    for (int i = 0; i < w.GetLength(); ++i)
        s += char(w[i]);
    return s;
}

// The text of the tool tip window now shown, empty when none is.
std::string FindLabelText(GtkWidget* w) {
    // Depth-first search: a label answers with its own text. Anything that is neither a label nor
    // a container yields an empty string.
    if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
    std::string found;
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        // The loop stops at the first non-empty text, so a label whose text is empty does not end
        // the search.
        for (GList* l = children; l && found.empty(); l = l->next)
            found = FindLabelText(GTK_WIDGET(l->data));
        // The list from gtk_container_get_children belongs to the caller, but the children in it
        // do not, so only the list is freed.
        g_list_free(children);
    }
    return found;
}

// Scans every toplevel for a mapped window with the tooltip type hint whose GType is
// GtkTooltipWindow. It returns that window's label text, optionally with its screen rectangle (GDK
// origin plus allocation) and the window itself. The result is empty when no such window is
// mapped.
std::string ShownToolTip(CRect* where = nullptr, GtkWidget** window = nullptr) {
    std::string text;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        if (!gtk_widget_get_mapped(w) ||
            gtk_window_get_type_hint(GTK_WINDOW(w)) != GDK_WINDOW_TYPE_HINT_TOOLTIP ||
            std::string(G_OBJECT_TYPE_NAME(w)) != "GtkTooltipWindow")
            continue;
        // When several windows match, the last one in the toplevel list overwrites the text,
        // rectangle and window of earlier ones.
        text = FindLabelText(w);
        if (window) *window = w;
        if (where) {
            int x = 0, y = 0;
            gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
            *where =
                CRect(x, y, x + gtk_widget_get_allocated_width(w), y + gtk_widget_get_allocated_height(w));
        }
    }
    // The toplevel list is owned by the caller, while its windows are not, so only the list is
    // freed.
    g_list_free(tops);
    return text;
}

CRect ScreenRect(CWnd* control) {
    CRect r;
    control->GetWindowRect(&r);
    return r;
}

// Renders the dialog off screen at its allocated size and returns a surface the caller must
// destroy. The surface is first painted magenta, so any pixel the widget tree leaves unpainted
// stands out in the image and in the golden comparison.
cairo_surface_t* RenderDialog(CDialog& dlg) {
    GtkWidget* top = dlg.GetTopWidget();
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, gtk_widget_get_allocated_width(top),
                                                    gtk_widget_get_allocated_height(top));
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 0, 1);
    cairo_paint(cr);
    gtk_widget_draw(top, cr);
    cairo_destroy(cr);
    // The flush must come before Pixel reads the data directly.
    cairo_surface_flush(s);
    return s;
}

// In an RGB24 surface each pixel is a native-endian 32-bit word with an unused top byte, so the
// mask leaves 0xRRGGBB. Rows are addressed by stride, which can exceed width*4. There is no bounds
// check, so callers keep x and y inside the surface.
std::uint32_t Pixel(cairo_surface_t* s, int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xFFFFFF;
}

// The largest absolute difference over the three 8-bit channels. For example, 0x102030 against
// 0x10203A gives 10, and black against white gives 255.
int ChannelDistance(std::uint32_t a, std::uint32_t b) {
    int d = 0;
    for (int shift : {0, 8, 16})
        d = std::max(d, std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)));
    return d;
}

// Where the dialog shows text, in its window's coordinates: labels, the
// text inside edits and combo boxes, the cells of trees and lists.
void CollectTextRegions(GtkWidget* w, GtkWidget* top, std::vector<CRect>& out) {
    // Returning here skips the whole subtree, so hidden pages and their children add no regions.
    if (!gtk_widget_is_drawable(w)) return;
    // Translates a rectangle from the widget's own coordinates into top's, keeping its size.
    auto add = [&](GtkWidget* of, CRect r) {
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(of, top, r.left, r.top, &x, &y);
        out.emplace_back(x, y, x + r.Width(), y + r.Height());
    };
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    if (GTK_IS_LABEL(w) || GTK_IS_CELL_VIEW(w)) {
        add(w, CRect(-2, -1, a.width + 2, a.height + 1)); // unhinted glyphs reach out a pixel
    } else if (GTK_IS_ENTRY(w)) {
        add(w, CRect(3, 3, a.width - 3, a.height - 3)); // the frame stays outside
    } else if (GTK_IS_TREE_VIEW(w)) {
        GtkTreeView* tree = GTK_TREE_VIEW(w);
        GtkTreeModel* model = gtk_tree_view_get_model(tree);
        GtkTreeIter it;
        // gtk_tree_model_iter_next moves between siblings, so only top-level rows get a region;
        // child rows are not visited.
        for (bool more = model && gtk_tree_model_get_iter_first(model, &it); more;
             more = gtk_tree_model_iter_next(model, &it)) {
            GtkTreePath* path = gtk_tree_model_get_path(model, &it);
            GdkRectangle cell;
            gtk_tree_view_get_cell_area(tree, path, nullptr, &cell);
            int x = 0, y = 0;
            // Cell areas are in the bin window below the column headers; converting to widget
            // coordinates adds the header offset.
            gtk_tree_view_convert_bin_window_to_widget_coords(tree, cell.x, cell.y, &x, &y);
            // The region runs from the cell to at least the widget's right edge. For example, an
            // 80-pixel cell at x 10 in a 300-pixel-wide view yields a 290-pixel-wide region.
            add(w, CRect(x, y, x + std::max(cell.width, a.width - x), y + cell.height));
            gtk_tree_path_free(path);
        }
    }
    if (GTK_IS_CONTAINER(w)) {
        // The unary plus turns the lambda into a plain C function pointer, which cannot capture,
        // so top and out travel through this pair as the callback's data.
        std::pair<GtkWidget*, std::vector<CRect>*> args(top, &out);
        // With the containers' own parts: the list headers' labels.
        gtk_container_forall(
            GTK_CONTAINER(w),
            +[](GtkWidget* child, gpointer data) {
                auto* a = static_cast<std::pair<GtkWidget*, std::vector<CRect>*>*>(data);
                CollectTextRegions(child, a->first, *a->second);
            },
            &args);
    }
}

// The regions are in top's coordinates. They may overlap or repeat, which is harmless because
// callers only test points against them.
std::vector<CRect> TextRegions(GtkWidget* top) {
    std::vector<CRect> out;
    CollectTextRegions(top, top, out);
    return out;
}

// A linear scan; an empty list contains no point.
bool InAny(const std::vector<CRect>& rects, int x, int y) {
    for (const CRect& r : rects)
        if (r.PtInRect(CPoint(x, y))) return true;
    return false;
}

// Font hinting moves and reshapes glyphs, so text is compared by what a
// reader sees: the region's background, where its ink lies (within a few
// pixels) and how much ink there is (greyed text has far less).
std::string CompareText(cairo_surface_t* a, cairo_surface_t* e, const CRect& region) {
    // The region is clipped to the actual image. The golden image is read at the same coordinates,
    // since CompareWithGolden has already checked that both sizes match.
    CRect r = region;
    r.IntersectRect(r, CRect(0, 0, cairo_image_surface_get_width(a), cairo_image_surface_get_height(a)));
    // A region lying wholly outside the image reports no fault.
    if (r.IsRectEmpty()) return std::string();
    // The background is the most frequent exact colour in the region. On a tie the smallest colour
    // value wins, because std::map iterates in ascending key order and max_element keeps the first
    // maximum.
    auto background = [&](cairo_surface_t* s) {
        std::map<std::uint32_t, int> counts;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                ++counts[Pixel(s, x, y)];
        return std::max_element(counts.begin(), counts.end(),
                                [](auto& l, auto& h) { return l.second < h.second; })
            ->first;
    };
    // The box starts inverted, so the first inked pixel sets all four edges. A left edge still at
    // INT_MAX after the scan means no ink was found. The amount sums every pixel's distance, so
    // faint anti-aliasing counts too.
    struct SInk {
        CRect box{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        long amount = 0;
    };
    auto ink = [&](cairo_surface_t* s, std::uint32_t bg) {
        SInk k;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const int d = ChannelDistance(Pixel(s, x, y), bg);
                k.amount += d;
                // Only pixels more than 64 from the background widen the box, so a light fringe
                // does not stretch it. The right and bottom edges are exclusive.
                if (d > 64) {
                    k.box.left = std::min<int>(k.box.left, x);
                    k.box.top = std::min<int>(k.box.top, y);
                    k.box.right = std::max<int>(k.box.right, x + 1);
                    k.box.bottom = std::max<int>(k.box.bottom, y + 1);
                }
            }
        return k;
    };
    const std::uint32_t bga = background(a), bge = background(e);
    const SInk ka = ink(a, bga), ke = ink(e, bge);
    auto where = [&] {
        return " in the text at " + std::to_string(r.left) + "," + std::to_string(r.top) + " " +
               std::to_string(r.Width()) + "x" + std::to_string(r.Height());
    };
    // The checks run in order and the first failure is the only one reported for this region.
    if (ChannelDistance(bga, bge) > 24) return "another background" + where();
    if ((ka.box.left == INT_MAX) != (ke.box.left == INT_MAX)) return "text shown or gone" + where();
    // Each edge of the ink box may shift by up to 3 pixels before the text counts as moved.
    if (ka.box.left != INT_MAX &&
        (std::abs(ka.box.left - ke.box.left) > 3 || std::abs(ka.box.right - ke.box.right) > 3 ||
         std::abs(ka.box.top - ke.box.top) > 3 || std::abs(ka.box.bottom - ke.box.bottom) > 3))
        return "text moved or changed its length" + where();
    const long larger = std::max(ka.amount, ke.amount);
    // The amounts must differ by more than a quarter of the larger one. For example, 1000 against
    // 700 gives 300*4 = 1200 > 1000, a fault, while 1000 against 800 gives 800, which passes.
    if (larger > 0 && std::abs(ka.amount - ke.amount) * 4 > larger)
        return "text drawn lighter or darker" + where();
    return std::string();
}

// Everything but text is compared pixel by pixel: a pixel is off when no
// pixel of the other image within one pixel of it comes close in colour.
int OffPixels(cairo_surface_t* a, cairo_surface_t* b, const std::vector<CRect>& skipped,
              cairo_surface_t* diff) {
    // Reads b at a's coordinates, so both surfaces must be the same size; CompareWithGolden checks
    // this first. The comparison runs one way, from a's pixels to b, so callers run it in both
    // directions.
    const int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    constexpr int kCloseEnough = 16; // light frames differ from their background by about 40
    int off = 0;
    unsigned char* d = diff ? cairo_image_surface_get_data(diff) : nullptr;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t pa = Pixel(a, x, y);
            // Pixels in skipped regions count as matching and never turn red in the map.
            bool close = InAny(skipped, x, y);
            // Searching the 3x3 neighbourhood lets a one-pixel shift pass.
            for (int dy = -1; dy <= 1 && !close; ++dy)
                for (int dx = -1; dx <= 1 && !close; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < w && ny < h &&
                        ChannelDistance(pa, Pixel(b, nx, ny)) <= kCloseEnough)
                        close = true;
                }
            if (!close) ++off;
            if (d) {
                // A third of the pixel's average brightness, so the image shows dimly behind the
                // red off pixels. For example, white gives 255*3/9 = 85.
                const std::uint32_t grey = ((pa >> 16 & 0xFF) + (pa >> 8 & 0xFF) + (pa & 0xFF)) / 9;
                // This writes straight into the map's data, so the caller must call
                // cairo_surface_mark_dirty afterwards, as CompareWithGolden does.
                reinterpret_cast<std::uint32_t*>(d + y * cairo_image_surface_get_stride(diff))[x] =
                    close ? (grey << 16 | grey << 8 | grey) : 0xFF0000u;
            }
        }
    }
    return off;
}

// Compares with tests/dialogs/golden/<name>.png: text by CompareText,
// the rest pixel by pixel; `ignored` is not compared at all. On a
// difference the actual image and a map of the off pixels are kept in
// golden-failures/ beside the build and named in the message.
std::string CompareWithGolden(cairo_surface_t* image, const std::string& name, const std::vector<CRect>& text,
                              const std::vector<CRect>& ignored) {
    const std::string golden = TestSupport::SourceDir() + "/tests/dialogs/golden/" + name + ".png";
    // Only a value starting with '1' switches to writing. The golden file is overwritten and
    // success is returned without any comparison.
    if (const char* u = std::getenv("TRELVANIX_UPDATE_GOLDEN"); u && *u == '1') {
        std::filesystem::create_directories(std::filesystem::path(golden).parent_path());
        cairo_surface_write_to_png(image, golden.c_str());
        return std::string();
    }
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    // On a missing or unreadable file, cairo returns an error surface rather than null, hence the
    // status check. Destroying that surface at the end is still valid.
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    cairo_surface_t* diff = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    std::string problem;
    int off = 0;
    if (cairo_surface_status(expected) != CAIRO_STATUS_SUCCESS) {
        problem = "no golden image " + golden;
    } else if (cairo_image_surface_get_width(expected) != w ||
               cairo_image_surface_get_height(expected) != h) {
        problem = "golden image " + golden + " has another size";
    } else {
        cairo_surface_flush(expected);
        std::vector<CRect> skipped = ignored;
        skipped.insert(skipped.end(), text.begin(), text.end());
        // The sum counts differences found in either direction, so a pixel that is off both ways
        // is counted twice. Only the first direction fills the map.
        off = OffPixels(image, expected, skipped, diff) + OffPixels(expected, image, skipped, nullptr);
        cairo_surface_mark_dirty(diff);
        if (off) problem = std::to_string(off) + " pixels differ from " + golden;
        // Text regions are checked even when pixels already differ, and their faults are joined
        // with "; ". A region is skipped when its top-left corner lies in an ignored rectangle,
        // and only that corner is tested.
        for (const CRect& r : text) {
            if (InAny(ignored, r.left, r.top)) continue;
            const std::string fault = CompareText(image, expected, r);
            if (!fault.empty()) problem += (problem.empty() ? "" : "; ") + fault + " of " + golden;
        }
    }
    // The map goes along only when pixels differ, so a failure of text alone keeps just the actual
    // image.
    if (!problem.empty()) problem += TestSupport::KeepGoldenFailure(image, off ? diff : nullptr, name);
    cairo_surface_destroy(diff);
    cairo_surface_destroy(expected);
    return problem;
}

// Each test gets its own application object and a profile in a fresh temporary directory, so
// stored values start from the same state rather than from earlier runs.
struct OptionsLook : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    std::string dir;
    std::string regFile;
    CStringW listFile;
    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        // Still pictures: no blinking caret, no transitions.
        g_object_set(gtk_settings_get_default(), "gtk-cursor-blink", FALSE, "gtk-enable-animations", FALSE,
                     nullptr);
        dir = TestSupport::MakeTempDir("look");
        regFile = dir + "Trelvanix.reg";
        listFile = Wide(dir + "Destinations.txt");
        app.Profile().Open(Wide(regFile), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
        app.WriteProfileStringW(L"Proxy", L"PeerProxyType", L"none");
        app.WriteProfileStringW(L"DHT", L"DHT Bootstrap", L"127.0.0.1:6881");
        app.WriteProfileStringW(L"Connection", L"UPnPForwardIp", L"");
        app.WriteProfileStringW(L"Paths", L"ASDSingle", L"/srv/torrents/");
        app.WriteProfileStringW(L"Configuration", L"Last Option", L"Connection");
        // Every message box answers OK at once, so none can block the modal loop.
        Platform::SetMessageBoxHook([](const CStringW&, const CStringW&, UINT) { return IDOK; });
    }
    // Resetting the hook keeps later tests in the same process from inheriting it.
    void TearDown() override { Platform::SetMessageBoxHook(nullptr); }

    // Walks only the root-level items and selects each one whose text matches, so with duplicate
    // labels the last match stays selected. With no match, the selection does not change.
    static void Select(COptionsDialog& dlg, const CStringW& label) {
        for (HTREEITEM item = dlg.m_Tree.GetRootItem(); item; item = dlg.m_Tree.GetNextSiblingItem(item))
            if (dlg.m_Tree.GetItemText(item) == label) dlg.m_Tree.SelectItem(item);
    }
};

// Asks a page (or the dialog) for the tip of one of its controls, as the
// tool tip does.
BOOL AskToolTip(CWnd& owner, CWnd* control, UINT flags, std::wstring& text) {
    NMTTDISPINFOW info{};
    info.hdr.hwndFrom = control->GetSafeHwnd();
    // The id carries the control's window handle. Under TTF_IDISHWND the owner reads it as a
    // handle; without the flag it is a plain id.
    info.hdr.idFrom = reinterpret_cast<UINT_PTR>(control->GetSafeHwnd());
    info.hdr.code = TTN_NEEDTEXTW;
    info.uFlags = flags;
    owner.SendMessageW(WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
    // Text the owner points to in lpszText wins; otherwise the inline szText buffer is used.
    // Because info starts zeroed, an owner that does not answer leaves both empty, and the call
    // returns FALSE.
    text = info.lpszText ? info.lpszText : info.szText;
    return !text.empty();
}

} // namespace

TEST_F(OptionsLook, PagesAnswerTipsOnlyForTheirOwnControlsByWindow) {
    struct {
        const wchar_t* page; // empty: the dialog itself
        int id;
        const wchar_t* tip; // null: none
    } cases[] = {
        {L"", 1091, L"Option list"},
        {L"", 1052, nullptr},
        {L"Connection", 1029, L"no upload or download limits for peers on the local network"},
        {L"Torrents", 1078, nullptr},
        {L"Torrents", 1005, L"Default seeding time, 0 for unlimited"},
        {L"Torrents", 1101, L"Let libtorrent manage which torrents are active and which are paused"},
        {L"DHT", 1069, L"Default DHT bootstrap node, i.e. dht.example.org:1500"},
        {L"Encryption", 1054, L"Level of encryption to use"},
        {L"Disk Cache", 1104, L"ram used to cache pieces"},
        {L"Visual", 1065, L"Path to color scheme folder"},
        {L"Database", 1024, L"Password for user name"},
        {L"Extensions", 1111, L"Trelvanix PEX"},
        {L"Extensions", 1112, nullptr},
        {L"Proxy", 1103, L"Password name for proxy access"},
        {L"Paths", 1062, nullptr},
    };
    COptionsDialog dlg(listFile);
    // The lambda runs from inside the modal loop that DoModal starts at the end of the test.
    DuringModal(dlg, [&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.IsWindowVisible() != FALSE; }));
        for (const auto& c : cases) {
            // An empty page string means the dialog itself owns the control.
            CDialog* owner = *c.page ? dlg.PageFor(c.page) : &dlg;
            ASSERT_NE(owner, nullptr);
            CWnd* control = owner->GetDlgItem(c.id);
            ASSERT_NE(control, nullptr) << c.id;
            std::wstring text;
            SCOPED_TRACE(Narrow(c.page) + " " + std::to_string(c.id));
            EXPECT_EQ(AskToolTip(*owner, control, TTF_IDISHWND, text) != FALSE, c.tip != nullptr);
            if (c.tip) {
                EXPECT_EQ(text, c.tip);
                // Under 80 characters, the length of the notification's own szText buffer.
                EXPECT_LT(text.size(), 80u);
            }
            // A tool named by an id rather than by its window gets nothing.
            EXPECT_FALSE(AskToolTip(*owner, control, 0, text));
        }
    });
    dlg.DoModal();
}

TEST_F(OptionsLook, RestingThePointerOnAControlShowsItsTip) {
    struct {
        const wchar_t* page; // empty: the dialog itself
        int id;
        const char* tip;
    } cases[] = {
        {L"", 1091, "Option list"},
        {L"Connection", 1001, "Global upload limit, local torrent settings cannot override this"},
        {L"Connection", 1050, "Local ip address for port forwarding"},
        {L"Torrents", 1101, "Let libtorrent manage which torrents are active and which are paused"},
        {L"DHT", 1009, "UDP listen port for incoming DHT requests"},
        {L"Extensions", 1111, "Trelvanix PEX"},
        {L"Database", 1019, "Database server port"},
    };
    COptionsDialog dlg(listFile);
    std::map<std::string, std::string> shown;
    bool tipBesideControl = false;
    DuringModal(dlg, [&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.IsWindowVisible() != FALSE; }));
        for (const auto& c : cases) {
            // Only pages are selected in the tree; cases owned by the dialog itself keep the
            // current page.
            if (*c.page) Select(dlg, c.page);
            CDialog* owner = *c.page ? dlg.PageFor(c.page) : &dlg;
            ASSERT_TRUE(WaitFor([&] { return owner->IsWindowVisible() != FALSE; }));
            ASSERT_TRUE(WaitForPaint(dlg.GetTopWidget()));
            const CRect r = ScreenRect(owner->GetDlgItem(c.id));
            const CPoint p = r.CenterPoint();
            XMoveTo(p.x + 1, p.y);
            // Moving away by a pixel and back makes the pointer arrive at the centre through real
            // motion, even if it already rested there.
            XMoveTo(p.x, p.y);
            CRect tip;
            GtkWidget* tipWindow = nullptr;
            // The wait is not asserted. A tip that never appears is recorded as it is and fails
            // after the loop, so the remaining cases still run.
            WaitFor([&] { return ShownToolTip(&tip, &tipWindow) == c.tip; });
            shown[c.tip] = ShownToolTip();
            // Only this case checks the tip's position and saves a screenshot, which covers the
            // union of the dialog and the tip. The image is taken from the root window, is not
            // compared, and is not saved when the capture returns null.
            if (c.id == 1001 && tipWindow) {
                ASSERT_TRUE(WaitForPaint(tipWindow));
                // The tip shows near the pointer.
                tipBesideControl = std::abs(tip.top - r.bottom) < 64 || std::abs(tip.bottom - r.top) < 64;
                const CRect dialogRect = ScreenRect(&dlg);
                CRect all;
                all.UnionRect(dialogRect, tip);
                GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), all.left, all.top,
                                                             all.Width(), all.Height());
                if (shot) {
                    gdk_pixbuf_save(shot, TestSupport::ScreenshotPath("options-tooltip.png").c_str(), "png",
                                    nullptr, nullptr);
                    g_object_unref(shot);
                }
            }
        }
    });
    dlg.DoModal();
    // A tip never recorded reads as an empty string from the map, so its expectation fails here.
    for (const auto& c : cases)
        EXPECT_EQ(shown[c.tip], c.tip);
    EXPECT_TRUE(tipBesideControl);
}

TEST_F(OptionsLook, EveryPageMatchesItsGoldenImageAndItsTemplate) {
    COptionsDialog dlg(listFile);
    DuringModal(dlg, [&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.IsWindowVisible() != FALSE; }));
        for (const CStringW& label : PageLabels()) {
            if (label == L"About") continue; // a web page: see the About page's own tests
            SCOPED_TRACE(Narrow(label));
            Select(dlg, label);
            CDialog* page = dlg.PageFor(label);
            ASSERT_NE(page, nullptr);
            ASSERT_TRUE(WaitFor([&] { return page->IsWindowVisible() != FALSE; }));
            ASSERT_TRUE(WaitForPaint(dlg.GetTopWidget()));

            // Each control at its template rectangle.
            const DialogTemplate& t = page->GetTemplate();
            // Control positions are measured relative to the page's client widget, in the same
            // pixel units that MapDialogRect yields for the template.
            GtkWidget* pageClient = WndWidgets::Client(page);
            for (const DialogControlTemplate& c : t.controls) {
                // Template controls with no positive id, or with no window found for their id, are
                // not measured.
                CWnd* w = c.id > 0 ? page->GetDlgItem(c.id) : nullptr;
                if (!w) continue;
                CRect want(c.x, c.y, c.x + c.cx, c.y + c.cy);
                page->MapDialogRect(&want);
                // When the control's client widget carries "trelvanix-fill" data, that widget is
                // measured instead of the client.
                auto* inner = static_cast<GtkWidget*>(
                    g_object_get_data(G_OBJECT(WndWidgets::Client(w)), "trelvanix-fill"));
                GtkWidget* measured = inner ? inner : WndWidgets::Client(w);
                GtkAllocation a;
                gtk_widget_get_allocation(measured, &a);
                int x = 0, y = 0;
                gtk_widget_translate_coordinates(measured, pageClient, 0, 0, &x, &y);
                SCOPED_TRACE(std::string(DialogControlKindName(c.kind)) + " " + std::to_string(c.id));
                // Each edge and size may be off by one pixel.
                EXPECT_NEAR(x, want.left, 1);
                EXPECT_NEAR(y, want.top, 1);
                EXPECT_NEAR(a.width, want.Width(), 1);
                // Combo boxes are checked for position and width only.
                if (c.kind != DialogControlKind::Combo) {
                    EXPECT_NEAR(a.height, want.Height(), 1);
                }
            }

            // Whether the database client library loads differs between
            // machines: it enables "Use Database" or not.
            // The address list shows this machine's first address.
            std::vector<CRect> ignored;
            const int machineDependent = label == L"Database" ? 1027 : label == L"Connection" ? 1050 : 0;
            if (machineDependent) {
                // The control's screen rectangle is moved into dialog client coordinates and grown
                // by two pixels on each side.
                CRect box = ScreenRect(page->GetDlgItem(machineDependent));
                dlg.ScreenToClient(&box);
                box.InflateRect(2, 2);
                ignored.push_back(box);
            }
            // For example, "Disk Cache" becomes "options-Disk-Cache" and then, through MakeLower
            // (which changes name in place), the file name "options-disk-cache".
            CStringW name = L"options-" + label;
            name.Replace(L" ", L"-");
            cairo_surface_t* image = RenderDialog(dlg);
            // The lists draw their own headers.
            std::vector<CRect> text = TextRegions(dlg.GetTopWidget());
            // Each list's header strip is added as a text region: as wide as the list, and as tall
            // as its header starting at the list's top.
            for (const DialogControlTemplate& c : t.controls)
                if (auto* list = dynamic_cast<CListCtrl*>(c.id > 0 ? page->GetDlgItem(c.id) : nullptr)) {
                    CRect header = ScreenRect(list);
                    dlg.ScreenToClient(&header);
                    header.bottom = header.top + list->GetHeaderHeight();
                    text.push_back(header);
                }
            const std::string fault = CompareWithGolden(image, Narrow(name.MakeLower()), text, ignored);
            cairo_surface_destroy(image);
            // EXPECT rather than ASSERT, so every page is compared even after one fails.
            EXPECT_TRUE(fault.empty()) << fault;
        }
    });
    dlg.DoModal();
}

// The Paths page paints its keyword list through the list's own rows: the
// focused list's selected row is highlighted across the whole width (past
// its columns), framed by the focus mark, with its texts shortened to
// their columns. The toolkit's own list painting would show none of these.
TEST_F(OptionsLook, PathsPageListPaintsItsOwnRows) {
    app.WriteProfileInt(L"Paths", L"ASDMode", 1); // by keyword: the list is enabled
    // The test never selects a page; it only waits for Paths to become visible.
    app.WriteProfileStringW(L"Configuration", L"Last Option", L"Paths");
    CStringW problem;
    ASSERT_TRUE(WriteDestinationFile(listFile,
                                     {{L"linux", L"/srv/iso/"},
                                      {L"music", L"/home/u/Music/a folder name far too long for its column/"},
                                      {L"film, television series and documentaries", L"/data/"}},
                                     problem))
        << problem.GetString();
    COptionsDialog dlg(listFile);
    DuringModal(dlg, [&] {
        auto* page = dynamic_cast<COptionPfade*>(dlg.PageFor(L"Paths"));
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(WaitFor([&] { return page->IsWindowVisible() != FALSE; }));
        ASSERT_EQ(page->m_List.GetItemCount(), 3);
        // Row 1, the "music" entry, becomes both selected and focused.
        page->m_List.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        page->m_List.SetFocus();
        ASSERT_TRUE(WaitFor([&] { return GetFocus() == &page->m_List; }));
        // Waits until no platform messages are queued, so the selection and focus changes have
        // been handled before the picture is taken.
        ASSERT_TRUE(WaitFor([&] { return Platform::QueuedMessageCount() == 0; }));
        ASSERT_TRUE(WaitForPaint(dlg.GetTopWidget()));
        cairo_surface_t* image = RenderDialog(dlg);
        // Labels and edits by their text; the list's rows and header pixel
        // by pixel.
        std::vector<CRect> text = TextRegions(dlg.GetTopWidget());
        // No ignored regions: the whole dialog is compared.
        const std::string fault = CompareWithGolden(image, "options-paths-rows", text, {});
        cairo_surface_destroy(image);
        EXPECT_TRUE(fault.empty()) << fault;
        // This test closes the dialog itself, so DoModal returns.
        dlg.SendMessageW(WM_COMMAND, IDCANCEL, 0);
    });
    dlg.DoModal();
}
