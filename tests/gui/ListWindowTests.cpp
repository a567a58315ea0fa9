// The lists and buttons in a real dialog, driven by real input (XTest):
// header clicks sort the peer list with the arrow following, a double
// click edits the cell under the pointer, Escape keeps the row, and the
// priority button keeps its choice after the dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include <gtk/gtk.h>

#include <libtorrent/address.hpp>

#include "gui/FarbKnopf.h"
#include "tests/gui/GaugeImage.h"
#include <cairo.h>
#include "gui/ListEditCtrl.h"
#include "gui/PeerListenAnsicht.h"
#include "gui/PrioritaetsButton.h"
#include "platform/SystemMetrics.h"
#include "platform/WinApp.h"
#include "platform/DC.h"
#include "platform/DataExchange.h"
#include "platform/Dialog.h"
#include "platform/Messages.h"
#include "platform/SysColors.h"
#include "platform/detail/WndWidgets.h"
#include "tests/gui/XInput.h"
#include "tests/support/LoopScripts.h"
#include "tests/support/SurfacePicture.h"
#include "tests/support/TestSupport.h"

using TrelvanixGrafik::CPeerListenAnsicht;

namespace {

// Pixels darker than mid-grey (text ink) in a rectangle of an RGB24 image.
int InkIn(cairo_surface_t* image, const CRect& r) {
    return TestSupport::CountPixels(TestSupport::ReadPicture(image), r.left, r.top, r.right, r.bottom,
                                    TestSupport::IsInk);
}

// Pixels of a colour in a rectangle of an RGB24 image.
int PixelsOf(cairo_surface_t* image, const CRect& r, COLORREF colour) {
    return TestSupport::CountPixels(
        TestSupport::ReadPicture(image), r.left, r.top, r.right, r.bottom,
        [colour](std::uint32_t p) { return RGB(p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF) == colour; });
}

// Whether two images have the same pixels in a rectangle.
bool SamePixels(cairo_surface_t* a, cairo_surface_t* b, const CRect& r) {
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    const int stride = cairo_image_surface_get_stride(a);
    for (int y = int(r.top); y < int(r.bottom); ++y)
        if (std::memcmp(cairo_image_surface_get_data(a) + y * stride + r.left * 4,
                        cairo_image_surface_get_data(b) + y * stride + r.left * 4, size_t(r.Width()) * 4))
            return false;
    return true;
}

// Texts measured in a font, off screen.
struct STextMeasure {
    CBitmap bitmap;
    CDC dc;
    explicit STextMeasure(CFont& font) {
        bitmap.CreateBitmap(4, 4, 1, 32, nullptr);
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&bitmap);
        dc.SelectObject(&font);
    }
    int Width(const CStringW& text) { return dc.GetTextExtent(text).cx; }
    // The longest start of the text (one character at least) that fits
    // into width pixels with "..." after it.
    CStringW Fitted(const CStringW& text, int width) {
        int n = text.GetLength() - 1;
        while (n > 1 && Width(text.Left(n) + L"...") > width)
            --n;
        return text.Left(n) + L"...";
    }
};

bool WaitFor(const std::function<bool()>& done) {
    return Platform::PumpMessagesUntil(done, 10000);
}

void DuringModal(std::function<void()> script) {
    TestSupport::RunFromLoop(std::move(script));
}

// A client point of a window in screen coordinates.
CPoint ScreenPoint(CWnd* w, int x, int y) {
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(WndWidgets::Client(w)), &ox, &oy);
    return CPoint(ox + x, oy + y);
}

// The editable list, telling when it repaints its focus and selection.
class CWatchedListEdit : public CListEditCtrl {
public:
    int focusRedraws = 0;
    void RedrawFocusAndSelection() override {
        ++focusRedraws;
        CListEditCtrl::RedrawFocusAndSelection();
    }
};

class CListsDialog : public CDialog {
public:
    CPeerListenAnsicht peers{L"Liberation Sans"};
    CWatchedListEdit edit;
    CFarbKnopf farb;
    CPrioritaetsButton prio;
    std::vector<SPeerRow> rows;

    CListsDialog() {
        DialogTemplate t;
        std::string err;
        EXPECT_TRUE(ParseDialogTemplate(
            TestSupport::ReadBytes(TestSupport::SourceDir() + "/tests/gui/data/9002-lists.dlg"), t, err))
            << err;
        UseTemplate(t);
        const char* ips[] = {"10.0.0.3", "::1", "10.0.0.1", "10.0.0.2"};
        std::int64_t sent[] = {300, 100, 400, 200};
        for (int i = 0; i < 4; ++i) {
            SPeerRow r;
            r.peer.ip = libtorrent::tcp::endpoint(libtorrent::make_address(ips[i]), 6881);
            r.peer.total_upload = sent[i];
            r.address = TestSupport::Wide(ips[i]);
            rows.push_back(r);
        }
    }
    bool Shown() { return m_hWnd && GetTopWidget() && gtk_widget_get_mapped(GetTopWidget()); }
    std::vector<std::int64_t> SentOrder() {
        std::vector<std::int64_t> v;
        for (int i = 0; i < peers.GetItemCount(); ++i)
            v.push_back(reinterpret_cast<SPeerRow*>(peers.GetItemData(i))->peer.total_upload);
        return v;
    }
    int ArrowOf(int column) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        peers.GetHeaderCtrl()->GetItem(column, &item);
        return item.fmt & int(HDF_SORTUP | HDF_SORTDOWN);
    }

protected:
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, 1100, peers);
        DDX_Control(dx, 1101, edit);
        DDX_Control(dx, 1102, farb);
        DDX_Control(dx, 1103, prio);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        const wchar_t* titles[] = {L"IP",   L"Country", L"Client", L"%",          L"Received",
                                   L"Sent", L"UL B/s",  L"DL B/s", L"Extensions", L"Connection"};
        for (int i = 0; i < 10; ++i)
            peers.InsertColumn(i, titles[i], i >= 3 && i <= 7 ? LVCFMT_RIGHT : LVCFMT_LEFT, 60);
        for (size_t i = 0; i < rows.size(); ++i) {
            int item = peers.InsertItem(int(i), rows[i].address);
            CStringW sent;
            sent.Format(L"%lld", (long long)rows[i].peer.total_upload);
            peers.SetItemText(item, 5, sent);
            peers.SetItemData(item, reinterpret_cast<UINT_PTR>(&rows[i]));
        }
        edit.InsertColumn(0, L"Keyword", LVCFMT_LEFT, 120);
        edit.InsertColumn(1, L"Folder", LVCFMT_LEFT, 200);
        const wchar_t* keys[][2] = {
            {L"linux", L"/srv/iso/"}, {L"music", L"/home/u/Music/"}, {L"film", L"/data/"}};
        for (int i = 0; i < 3; ++i) {
            edit.InsertItem(i, keys[i][0]);
            edit.SetItemText(i, 1, keys[i][1]);
        }
        farb.SetColors(0xFF000000, RGB(200, 30, 100));
        return TRUE;
    }
    void OnEditDblClk(NMHDR* nm, LRESULT*) {
        auto* lv = reinterpret_cast<NMITEMACTIVATE*>(nm);
        if (lv->iItem >= 0) edit.SendMessageW(LVM_EDITLABEL, WPARAM(lv->iItem));
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CListsDialog, CDialog)
ON_NOTIFY(NM_DBLCLK, 1101, &CListsDialog::OnEditDblClk)
END_MESSAGE_MAP()

class ListWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
    }
};

TEST_F(ListWindowTest, HeaderClicksSortWithTheArrowFollowing) {
    CListsDialog dlg;
    std::vector<std::int64_t> asc, desc;
    int arrowAsc = 0, arrowDesc = 0, arrowIp = 0, arrowSentAfter = -1;
    std::vector<std::int64_t> byIp;
    DuringModal([&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
        int y = dlg.peers.GetHeaderHeight() / 2;
        CPoint sent = ScreenPoint(&dlg.peers, 5 * 60 + 30, y);
        XClickAt(sent.x, sent.y);
        ASSERT_TRUE(WaitFor([&] { return dlg.peers.GetSortColumn() == 5; }));
        asc = dlg.SentOrder();
        arrowAsc = dlg.ArrowOf(5);
        XClickAt(sent.x, sent.y);
        ASSERT_TRUE(WaitFor([&] { return dlg.peers.GetSortDirection() == -1; }));
        desc = dlg.SentOrder();
        arrowDesc = dlg.ArrowOf(5);
        CPoint ip = ScreenPoint(&dlg.peers, 30, y);
        XClickAt(ip.x, ip.y);
        ASSERT_TRUE(WaitFor([&] { return dlg.peers.GetSortColumn() == 0; }));
        byIp = dlg.SentOrder();
        arrowIp = dlg.ArrowOf(0);
        arrowSentAfter = dlg.ArrowOf(5);
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(asc, (std::vector<std::int64_t>{100, 200, 300, 400}));
    EXPECT_EQ(arrowAsc, int(HDF_SORTUP));
    EXPECT_EQ(desc, (std::vector<std::int64_t>{400, 300, 200, 100}));
    EXPECT_EQ(arrowDesc, int(HDF_SORTDOWN));
    // 10.0.0.1, .2, .3, then the IPv6 peer.
    EXPECT_EQ(byIp, (std::vector<std::int64_t>{400, 200, 300, 100}));
    EXPECT_EQ(arrowIp, int(HDF_SORTUP));
    EXPECT_EQ(arrowSentAfter, 0);
}

TEST_F(ListWindowTest, DoubleClickEditsTheCellUnderThePointerAndEscapeKeepsTheRow) {
    CListsDialog dlg;
    int editLeft = -1, columnLeft = -1, inkAboveWhileEditing = -1;
    CStringW edited;
    UINT stateAfter = 99;
    int countAfterEscape = -1, countAfterEmpty = -1;
    CStringW firstAfterEscape;
    DuringModal([&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
        CListEditCtrl& list = dlg.edit;
        CRect row;
        list.GetItemRect(1, &row, LVIR_BOUNDS);
        // Row 1, column 1.
        CPoint cell = ScreenPoint(&list, 120 + 50, (row.top + row.bottom) / 2);
        XDoubleClickAt(cell.x, cell.y);
        ASSERT_TRUE(WaitFor([&] { return list.GetEditControl() != nullptr && list.m_nEditColumn == 1; }));
        // The other rows keep their texts in the edited column.
        {
            CRect client, above;
            list.GetClientRect(&client);
            list.GetItemRect(0, &above, LVIR_BOUNDS);
            cairo_surface_t* image = GaugeImage::Render(list, client.Width(), client.Height());
            inkAboveWhileEditing = InkIn(image, CRect(124, above.top, 312, above.bottom));
            cairo_surface_destroy(image);
        }
        CRect er;
        list.GetEditControl()->GetWindowRect(&er);
        CPoint origin = ScreenPoint(&list, 0, 0);
        editLeft = er.left - origin.x;
        columnLeft = 120;
        XTapKey("End");
        XTypeText("x");
        XTapKey("Return");
        ASSERT_TRUE(WaitFor([&] { return list.GetEditControl() == nullptr; }));
        edited = list.GetItemText(1, 1);
        stateAfter = list.GetItemState(1, LVIS_SELECTED | LVIS_FOCUSED);
        // Column 0 of row 0, cancelled.
        list.GetItemRect(0, &row, LVIR_BOUNDS);
        cell = ScreenPoint(&list, 30, (row.top + row.bottom) / 2);
        XDoubleClickAt(cell.x, cell.y);
        ASSERT_TRUE(WaitFor([&] { return list.GetEditControl() != nullptr && list.m_nEditColumn == 0; }));
        list.GetEditControl()->SetWindowTextW(L"");
        XTapKey("Escape");
        ASSERT_TRUE(WaitFor([&] { return list.GetEditControl() == nullptr; }));
        countAfterEscape = list.GetItemCount();
        firstAfterEscape = list.GetItemText(0, 0);
        // Confirmed empty: the row goes (elsewhere in the cell, so that the
        // clicks do not join the last double click).
        XDoubleClickAt(cell.x + 20, cell.y);
        ASSERT_TRUE(WaitFor([&] { return list.GetEditControl() != nullptr && list.m_nEditColumn == 0; }));
        list.GetEditControl()->SetWindowTextW(L"");
        XTapKey("Return");
        ASSERT_TRUE(WaitFor([&] { return list.GetEditControl() == nullptr; }));
        countAfterEmpty = list.GetItemCount();
        ASSERT_TRUE(dlg.IsWindowVisible()); // Escape and Enter went to the edit, not the dialog
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_NEAR(editLeft, columnLeft, 1);
    EXPECT_GT(inkAboveWhileEditing, 10) << "row 0's folder was not drawn while row 1's was edited";
    EXPECT_EQ(edited, CStringW(L"/home/u/Music/x"));
    EXPECT_EQ(stateAfter, 0u);
    EXPECT_EQ(countAfterEscape, 3);
    EXPECT_EQ(firstAfterEscape, CStringW(L"linux"));
    EXPECT_EQ(countAfterEmpty, 2);
}

TEST_F(ListWindowTest, EditableListRepaintsItsFocusOnlyWhenTheFocusEntersOrLeavesIt) {
    // Not over the dialog when it appears, wherever an earlier test left the
    // pointer: on a desktop without a window manager the keyboard focus
    // follows it, and the dialog would gain and lose the focus once more.
    XMoveTo(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
    CListsDialog dlg;
    ASSERT_TRUE(dlg.Create(9002, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown() && GetFocus() != nullptr; }));
    CWatchedListEdit& list = dlg.edit;
    CWnd* ok = dlg.GetDlgItem(IDOK);
    ok->SetFocus();
    ASSERT_TRUE(WaitFor([&] { return GetFocus() == ok; }));
    list.focusRedraws = 0;
    // Into the list: its focused row is repainted.
    list.SetFocus();
    ASSERT_TRUE(WaitFor([&] { return GetFocus() == &list && list.focusRedraws == 1; })) << list.focusRedraws;
    // Into its edit box and back: nothing more.
    CRect row;
    list.GetItemRect(1, &row, LVIR_BOUNDS);
    CPoint cell = ScreenPoint(&list, 40, (row.top + row.bottom) / 2);
    XMoveTo(cell.x, cell.y);
    list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    XTapKey("F2");
    ASSERT_TRUE(WaitFor([&] { return list.GetEditControl() && GetFocus() == list.GetEditControl(); }));
    XTapKey("Escape");
    ASSERT_TRUE(WaitFor([&] { return !list.GetEditControl() && GetFocus() == &list; }));
    ASSERT_TRUE(WaitFor([&] { return Platform::QueuedMessageCount() == 0; }));
    EXPECT_EQ(list.focusRedraws, 1);
    // Out of the list.
    ok->SetFocus();
    EXPECT_TRUE(WaitFor([&] { return GetFocus() == ok && list.focusRedraws == 2; })) << list.focusRedraws;

    dlg.DestroyWindow();
}

// The focused row of the focused list carries the system's focus mark: a
// dotted frame on all four sides of the row's band, the right and bottom
// sides one pixel in.
TEST_F(ListWindowTest, EditableListFramesItsFocusedRowOnAllFourSides) {
    CListsDialog dlg;
    ASSERT_TRUE(dlg.Create(9002, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
    CListEditCtrl& list = dlg.edit;
    list.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    list.SetFocus();
    ASSERT_TRUE(WaitFor([&] { return GetFocus() == &list; }));
    CRect client, bounds, label;
    list.GetClientRect(&client);
    list.GetItemRect(1, &bounds, LVIR_BOUNDS);
    list.GetItemRect(1, &label, LVIR_LABEL);
    ASSERT_LT(bounds.right, client.Width()); // the band reaches past the columns
    // The band ends 2 pixels short of the client width; the frame lies on
    // its outer pixels, the right and bottom ones one pixel in.
    const int left = label.left, right = client.Width() - 2 - 2, top = bounds.top, bottom = bounds.bottom - 2;
    cairo_surface_t* image = GaugeImage::Render(list, client.Width(), client.Height());
    const COLORREF band = GetSysColor(COLOR_HIGHLIGHT), mark = band ^ 0xFFFFFF;
    // The left side's middle lies under the first column's text.
    struct {
        const char* side;
        CRect line;
    } sides[] = {{"top", CRect(left, top, right + 1, top + 1)},
                 {"bottom", CRect(left, bottom, right + 1, bottom + 1)},
                 {"right", CRect(right, top, right + 1, bottom + 1)},
                 {"left, upper end", CRect(left, top, left + 1, top + 3)},
                 {"left, lower end", CRect(left, bottom - 2, left + 1, bottom + 1)}};
    for (const auto& s : sides) {
        const int length = std::max(s.line.Width(), s.line.Height());
        const int dots = PixelsOf(image, s.line, mark);
        // Every other pixel, the rest the band's.
        EXPECT_GE(dots, length / 2) << s.side;
        EXPECT_LE(dots, length / 2 + 1) << s.side;
        EXPECT_EQ(dots + PixelsOf(image, s.line, band), length) << s.side;
    }
    // Inside the frame the band keeps its colour.
    EXPECT_EQ(PixelsOf(image, CRect(right - 20, top + 1, right, bottom), mark), 0);
    cairo_surface_destroy(image);
    dlg.DestroyWindow();
}

// An edit ended by a click on another control is taken over (as Enter
// would) and the keyboard focus stays on the control the user clicked.
TEST_F(ListWindowTest, AnEditEndedByAClickElsewhereLeavesTheFocusThere) {
    CListsDialog dlg;
    ASSERT_TRUE(dlg.Create(9002, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
    CListEditCtrl& list = dlg.edit;
    CRect row;
    list.GetItemRect(1, &row, LVIR_BOUNDS);
    CPoint cell = ScreenPoint(&list, 120 + 50, (row.top + row.bottom) / 2);
    XDoubleClickAt(cell.x, cell.y);
    ASSERT_TRUE(WaitFor([&] { return list.GetEditControl() && GetFocus() == list.GetEditControl(); }));
    XTapKey("End");
    XTypeText("x");
    ASSERT_TRUE(WaitFor([&] {
        CStringW typed;
        list.GetEditControl()->GetWindowTextW(typed);
        return typed == L"/home/u/Music/x";
    }));
    // A row of the peer list.
    CPoint peer = ScreenPoint(&dlg.peers, 30, dlg.peers.GetHeaderHeight() + dlg.peers.GetRowHeight() / 2);
    XClickAt(peer.x, peer.y);
    ASSERT_TRUE(WaitFor([&] { return list.GetEditControl() == nullptr; }));
    ASSERT_TRUE(WaitFor([&] { return Platform::QueuedMessageCount() == 0; }));
    EXPECT_EQ(GetFocus(), &dlg.peers);
    EXPECT_EQ(list.GetItemText(1, 1), CStringW(L"/home/u/Music/x"));
    dlg.DestroyWindow();
}

// A cell text wider than its column keeps its start and ends with "...",
// in left, right and centred columns: a size of 3145728 bytes in a column
// of 50 pixels never reads as 145728.
TEST_F(ListWindowTest, CutCellsKeepTheirStartAndEndWithDots) {
    CListsDialog dlg;
    ASSERT_TRUE(dlg.Create(9002, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
    CListCtrl files;
    ASSERT_TRUE(files.Create(DWORD(WS_VISIBLE) | DWORD(LVS_REPORT), CRect(10, 10, 300, 120), &dlg, 1200));
    struct {
        int fmt, width;
        const wchar_t* text;
        int textLeft; // the cell's text box starts this far in, and ends 6 pixels in
    } columns[] = {{LVCFMT_LEFT, 60, L"Lecture recordings/Week 01.mp4", 2},
                   {LVCFMT_RIGHT, 50, L"3145728", 6},
                   {LVCFMT_CENTER, 45, L"100.00 percent", 6}};
    for (int c = 0; c < 3; ++c)
        files.InsertColumn(c, L"", columns[c].fmt, columns[c].width);
    files.InsertItem(0, columns[0].text);
    for (int c = 1; c < 3; ++c)
        files.SetItemText(0, c, columns[c].text);
    // What fits, measured in the list's own font.
    CFont font;
    font.CreateFontW(-11, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, L"Liberation Sans");
    STextMeasure measure(font);
    CStringW fitted[3];
    for (int c = 0; c < 3; ++c) {
        const CStringW text = columns[c].text;
        const int box = columns[c].width - columns[c].textLeft - 6;
        fitted[c] = measure.Fitted(text, box);
        ASSERT_GT(measure.Width(text), box) << c;
    }
    EXPECT_EQ(fitted[1].Left(1), CStringW(L"3"));

    CRect client, cells;
    files.GetClientRect(&client);
    files.GetItemRect(0, &cells, LVIR_BOUNDS);
    cairo_surface_t* cut = GaugeImage::Render(files, client.Width(), client.Height());
    // The same row with the fitted texts, which fit as they are.
    files.SetItemText(0, 0, fitted[0]);
    files.SetItemText(0, 1, fitted[1]);
    files.SetItemText(0, 2, fitted[2]);
    cairo_surface_t* shown = GaugeImage::Render(files, client.Width(), client.Height());
    int left = 0;
    for (int c = 0; c < 3; ++c) {
        CRect cell(left, cells.top, left + columns[c].width, cells.bottom);
        EXPECT_GT(InkIn(cut, cell), 10) << c;
        EXPECT_TRUE(SamePixels(cut, shown, cell))
            << "column " << c << " does not show "
            << std::string(fitted[c].str().begin(), fitted[c].str().end());
        left += columns[c].width;
    }
    cairo_surface_destroy(cut);
    cairo_surface_destroy(shown);
    files.DestroyWindow();
    dlg.DestroyWindow();
}

// The peer list's right-aligned cells keep their start as well: a rate of
// "2047.9" in a narrowed "DL B/s" column ends with "..." instead of
// reading as 47.9.
TEST_F(ListWindowTest, PeerListCutsARateAtItsEndNotItsStart) {
    CListsDialog dlg;
    ASSERT_TRUE(dlg.Create(9002, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
    CPeerListenAnsicht& peers = dlg.peers;
    const int column = 7, width = 38;
    peers.SetColumnWidth(column, width);
    const auto* row = reinterpret_cast<const SPeerRow*>(peers.GetItemData(0));
    ASSERT_NE(row, nullptr);
    peers.m_dwNow = row->lastSeen; // just seen: the rate in its full colour
    const CStringW rate = L"2047.9";
    // The cell's text box: 2 pixels in from the column's left, 4 narrower.
    const int box = width - 4;
    CFont font; // the list's text font
    font.CreateFontW(14, 0, 0, 0, 400, 0, 0, 0, 1, 7, 2, 4, 0x30 | 2, L"Liberation Sans");
    STextMeasure measure(font);
    ASSERT_GT(measure.Width(rate), box);
    const CStringW fitted = measure.Fitted(rate, box);
    ASSERT_LE(measure.Width(fitted), box) << "the test's column is too narrow";

    CRect client, item;
    peers.GetClientRect(&client);
    peers.GetItemRect(0, &item, LVIR_BOUNDS);
    int left = item.left;
    for (int c = 0; c < column; ++c)
        left += peers.GetColumnWidth(c);
    const CRect cell(left, item.top, left + width, item.bottom);
    peers.SetItemText(0, column, rate);
    cairo_surface_t* cut = GaugeImage::Render(peers, client.Width(), client.Height());
    peers.SetItemText(0, column, fitted);
    cairo_surface_t* shown = GaugeImage::Render(peers, client.Width(), client.Height());
    EXPECT_GT(InkIn(shown, cell), 10);
    EXPECT_TRUE(SamePixels(cut, shown, cell))
        << "the cell does not show " << std::string(fitted.str().begin(), fitted.str().end());
    cairo_surface_destroy(cut);
    cairo_surface_destroy(shown);
    dlg.DestroyWindow();
}

TEST_F(ListWindowTest, ListsAndColourButtonMatchTheirGoldenImages) {
    CListsDialog dlg;
    ASSERT_TRUE(dlg.Create(9002, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
    // Fixed state: focus on OK, a sorted peer list with a selected row, rows
    // of each fade step, a banned and an interesting peer, extensions.
    dlg.GetDlgItem(IDOK)->SetFocus();
    dlg.peers.m_dwNow = 100000;
    std::uint32_t ages[] = {1000, 4000, 7000, 0};
    for (size_t i = 0; i < dlg.rows.size(); ++i)
        dlg.rows[i].lastSeen = 100000 - ages[i];
    dlg.rows[1].banned = true;
    dlg.rows[2].peer.flags |= libtorrent::peer_info::interesting;
    dlg.rows[2].hasExtensions = true;
    dlg.rows[3].peer.flags |= libtorrent::peer_info::local_connection;
    for (int i = 0; i < dlg.peers.GetItemCount(); ++i) {
        dlg.peers.SetItemText(i, 7, L"1234");
        dlg.peers.SetItemText(i, 6, L"56");
        dlg.peers.SetItemText(i, 9, L"TCP");
    }
    // A client name with an '&', drawn as it came.
    dlg.peers.SetItemText(0, 2, L"A&B 1.0");
    dlg.peers.UpdateSortArrows();
    dlg.peers.Sort();
    dlg.peers.SetItemState(2, LVIS_SELECTED, LVIS_SELECTED);
    dlg.edit.SetItemState(1, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    struct {
        CWnd* wnd;
        const char* name;
    } shots[] = {{&dlg.peers, "list-peers"}, {&dlg.edit, "list-edit"}, {&dlg.farb, "button-colour"}};
    for (auto& s : shots) {
        CRect r;
        s.wnd->GetClientRect(&r);
        cairo_surface_t* image = GaugeImage::Render(*s.wnd, r.Width(), r.Height());
        std::string fault = GaugeImage::CompareWithGolden(image, s.name);
        cairo_surface_destroy(image);
        EXPECT_TRUE(fault.empty()) << fault;
    }
    // Pressed, the colour button draws sunken.
    CPoint p = ScreenPoint(&dlg.farb, 10, 10);
    XMoveTo(p.x, p.y);
    dlg.farb.SendMessageW(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10));
    CRect r;
    dlg.farb.GetClientRect(&r);
    cairo_surface_t* image = GaugeImage::Render(dlg.farb, r.Width(), r.Height());
    std::string fault = GaugeImage::CompareWithGolden(image, "button-colour-pressed");
    cairo_surface_destroy(image);
    EXPECT_TRUE(fault.empty()) << fault;
    dlg.farb.SendMessageW(WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    dlg.DestroyWindow();
}

TEST_F(ListWindowTest, PriorityButtonKeepsTheChoiceAfterTheDialog) {
    CListsDialog dlg;
    DuringModal([&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
        CPoint p = ScreenPoint(&dlg.prio, 8, 8);
        XClickAt(p.x, p.y);
        ASSERT_TRUE(WaitFor([&] { return dlg.prio.GetCheck() == BST_CHECKED; }));
        XTapKey("Escape");
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(dlg.prio.WasChecked());
    CPrioritaetsButton never;
    EXPECT_FALSE(never.WasChecked());
}

} // namespace

// Stored widths are clamped to 10..4096 and a bad sort direction becomes 1;
// what is saved reads back the same.
TEST_F(ListWindowTest, ColumnSettingsAreClampedAndRoundTrip) {
    CWinApp app{L"TrelvanixListTest"};
    app.WriteProfileInt(L"Peers", L"PI00", 5);
    app.WriteProfileInt(L"Peers", L"PI01", 99999);
    app.WriteProfileInt(L"Peers", L"PI02", 123);
    app.WriteProfileInt(L"Peers", L"PI Sort Column", 3);
    app.WriteProfileInt(L"Peers", L"PI Sort Direction", 7);
    CListsDialog dlg;
    int widths[3] = {};
    int column = -1, direction = 0;
    DuringModal([&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
        dlg.peers.LoadColumnSettings(L"Peers");
        for (int i = 0; i < 3; ++i)
            widths[i] = dlg.peers.GetColumnWidth(i);
        column = dlg.peers.GetSortColumn();
        direction = dlg.peers.GetSortDirection();
        dlg.peers.SaveColumnSettings(L"Saved");
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(widths[0], 10);
    EXPECT_EQ(widths[1], 4096);
    EXPECT_EQ(widths[2], 123);
    EXPECT_EQ(column, 3);
    EXPECT_EQ(direction, 1);
    EXPECT_EQ(app.GetProfileInt(L"Saved", L"PI01", 0), 4096u);
    EXPECT_EQ(app.GetProfileInt(L"Saved", L"PI02", 0), 123u);
    EXPECT_EQ(app.GetProfileInt(L"Saved", L"PI Sort Column", 0), 3u);
    EXPECT_EQ(app.GetProfileInt(L"Saved", L"PI Sort Direction", 0), 1u);
}
