/*
 * Tests the window layer against a real GTK display. It covers creating, painting, sizing, titling
 * and hiding top-level windows, which window an owner counts as its last active popup, and
 * children dying with their parent. It also covers standard cursors and class registration, cursor
 * changes over the pointed window, pointer events injected into the GDK queue, and the non-client
 * picture of a framed window. Each display test skips when there is no display, and waits through
 * PumpMessagesUntil with a 30-second limit instead of assuming events arrive at once.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <cstdint>
#include <iterator>
#include <set>

#include "platform/Cursor.h"
#include "platform/DC.h"
#include "platform/Dialog.h"
#include "platform/DialogTemplate.h"
#include "platform/Messages.h"
#include "tests/support/TestSupport.h"
#include "platform/Wnd.h"
#include "platform/detail/WndFrame.h"
#include "platform/detail/WndWidgets.h"

namespace {

// Probe counts OnCreate and OnClose calls and records every size OnSize reports.
class Probe : public TestSupport::CRedWindow {
public:
    int created = 0, closes = 0;
    std::vector<std::pair<int, int>> sizes;

protected:
    int OnCreate(LPCREATESTRUCT) override {
        // Returning 0 lets creation go on.
        ++created;
        return 0;
    }
    void OnSize(UINT, int cx, int cy) override { sizes.emplace_back(cx, cy); }
    void OnClose() override { ++closes; }
};

} // namespace

TEST(Windows, TopLevelWindowCreatesPaintsAndMoves) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
    Probe w;
    // The 200x100 rectangle comes back below as the client size.
    ASSERT_TRUE(w.CreateEx(0, L"Probe", L"Probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(30, 40, 230, 140), nullptr, 0));
    EXPECT_EQ(w.created, 1);
    Platform::PumpMessagesUntil([&] { return w.paints > 0; }, 30000);
    EXPECT_GT(w.paints, 0);
    CRect client;
    w.GetClientRect(&client);
    EXPECT_EQ(client.Width(), 200);
    EXPECT_EQ(client.Height(), 100);
    w.MoveWindow(30, 40, 300, 150);
    // The size arrives as a message, so the test pumps until an OnSize with width 300 shows up.
    Platform::PumpMessagesUntil([&] { return !w.sizes.empty() && w.sizes.back().first == 300; }, 30000);
    ASSERT_FALSE(w.sizes.empty());
    EXPECT_EQ(w.sizes.back(), std::make_pair(300, 150));
    w.SetWindowTextW(L"Title \u00e9");
    CStringW title;
    w.GetWindowTextW(title);
    EXPECT_EQ(title, L"Title \u00e9");
    w.ShowWindow(SW_HIDE);
    EXPECT_FALSE(w.IsWindowVisible());
    EXPECT_TRUE(w.DestroyWindow());
    // After DestroyWindow, the old handle is no longer a window.
    EXPECT_FALSE(IsWindow(w.m_hWnd));
}

TEST(Windows, LastActivePopupIsTheOwnedWindowShownLast) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
    DialogTemplate t;
    std::string err;
    // A one-button dialog template with id 9301, used for both dialogs below.
    ASSERT_TRUE(ParseDialogTemplate("dialog 9301 120 60 \"Owned\" font \"MS Shell Dlg\" 8\n"
                                    "default 1 60 40 50 14 \"OK\"\n",
                                    t, err))
        << err;
    Probe main;
    ASSERT_TRUE(main.CreateEx(0, L"Probe", L"Main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(30, 40, 330, 240),
                              nullptr, 0));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return main.paints > 0; }, 30000));
    // With no owned popup shown, the window is its own last active popup.
    EXPECT_EQ(main.GetLastActivePopup(), &main);

    // A dialog it owns, and one that dialog owns in turn.
    CDialog dialog, nested;
    dialog.UseTemplate(t);
    nested.UseTemplate(t);
    ASSERT_TRUE(dialog.Create(9301, &main));
    dialog.ShowWindow(SW_SHOW);
    EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return main.GetLastActivePopup() == &dialog; }, 30000));
    ASSERT_TRUE(nested.Create(9301, &dialog));
    nested.ShowWindow(SW_SHOW);
    EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return main.GetLastActivePopup() == &nested; }, 30000));
    // The nested dialog is last for its direct owner too, not only for main.
    EXPECT_EQ(dialog.GetLastActivePopup(), &nested);
    // A window it does not own counts for nothing.
    Probe other;
    ASSERT_TRUE(other.CreateEx(0, L"Probe", L"Other", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                               CRect(400, 40, 500, 140), nullptr, 0));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return other.paints > 0; }, 30000));
    // An unowned window shown later does not change main's answer.
    EXPECT_EQ(main.GetLastActivePopup(), &nested);
    // Hidden or gone, a popup is no longer the one.
    nested.ShowWindow(SW_HIDE);
    // Hiding takes effect without pumping: the answer falls back to the dialog that is still
    // shown.
    EXPECT_EQ(main.GetLastActivePopup(), &dialog);
    dialog.DestroyWindow();
    nested.DestroyWindow();
    EXPECT_EQ(main.GetLastActivePopup(), &main);
    other.DestroyWindow();
    main.DestroyWindow();
}

TEST(Windows, ChildWindowsGoBeforeTheirParent) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
    Probe parent, child;
    ASSERT_TRUE(parent.CreateEx(0, L"P", L"P", WS_VISIBLE, CRect(0, 0, 200, 200), nullptr, 0));
    ASSERT_TRUE(child.CreateEx(0, L"C", L"C", WS_CHILD | WS_VISIBLE, CRect(10, 10, 60, 60), &parent, 7));
    EXPECT_EQ(child.GetParent(), &parent);
    EXPECT_EQ(child.GetDlgCtrlID(), 7u);
    HWND c = child.m_hWnd;
    parent.DestroyWindow();
    // Destroying the parent destroys the child window as well.
    EXPECT_FALSE(IsWindow(c));
}

namespace {

// Reads the cursor set on the GDK window of w's client widget. With no window or no cursor set it
// returns GDK_BLANK_CURSOR, so blank here means none of its own.
GdkCursorType CursorTypeOver(const CWnd& w) {
    GdkWindow* gw = gtk_widget_get_window(WndWidgets::Client(&w));
    GdkCursor* c = gw ? gdk_window_get_cursor(gw) : nullptr;
    return c ? gdk_cursor_get_cursor_type(c) : GDK_BLANK_CURSOR;
}

class MouseProbe : public Probe {
public:
    int moves = 0;

protected:
    void OnMouseMove(UINT, CPoint) override { ++moves; }
};

} // namespace

TEST(Cursors, StandardShapesAndClasses) {
    const LPCWSTR names[] = {IDC_ARROW,    IDC_IBEAM,  IDC_WAIT,   IDC_CROSS,   IDC_SIZENWSE,
                             IDC_SIZENESW, IDC_SIZEWE, IDC_SIZENS, IDC_SIZEALL, IDC_HAND};
    std::set<HCURSOR> seen;
    // Each standard name loads a non-null cursor, loading it again gives the same handle, and the
    // set size proves all ten are distinct.
    for (LPCWSTR name : names) {
        HCURSOR c = LoadCursor(nullptr, name);
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(LoadCursor(nullptr, name), c);
        seen.insert(c);
    }
    EXPECT_EQ(seen.size(), std::size(names));
    // An id outside the standard set loads nothing, and neither does the name spelled out as text.
    EXPECT_EQ(LoadCursor(nullptr, MAKEINTRESOURCEW(32516)), nullptr);
    EXPECT_EQ(LoadCursor(nullptr, L"IDC_ARROW"), nullptr);

    const UINT style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    // Registering the same style and cursor gives the same class name. A different cursor or an
    // extra style bit gives a different one.
    LPCWSTR cross = AfxRegisterWndClass(style, LoadCursor(nullptr, IDC_CROSS));
    EXPECT_STREQ(AfxRegisterWndClass(style, LoadCursor(nullptr, IDC_CROSS)), cross);
    EXPECT_STRNE(AfxRegisterWndClass(style, LoadCursor(nullptr, IDC_ARROW)), cross);
    EXPECT_STRNE(AfxRegisterWndClass(style | CS_SAVEBITS, LoadCursor(nullptr, IDC_CROSS)), cross);
}

TEST(Cursors, ClassCursorShowsOverTheWindowAndSetCursorChangesThePointedOne) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
    MouseProbe parent, plain;
    Probe crossed;
    ASSERT_TRUE(parent.CreateEx(0, AfxRegisterWndClass(0, LoadCursor(nullptr, IDC_ARROW)), L"P", WS_VISIBLE,
                                CRect(0, 0, 300, 200), nullptr, 0));
    ASSERT_TRUE(crossed.CreateEx(0, AfxRegisterWndClass(0, LoadCursor(nullptr, IDC_CROSS)), L"C",
                                 WS_CHILD | WS_VISIBLE, CRect(10, 10, 110, 110), &parent, 1));
    ASSERT_TRUE(
        plain.CreateEx(0, L"Plain", L"N", WS_CHILD | WS_VISIBLE, CRect(150, 10, 250, 110), &parent, 2));
    Platform::PumpMessagesUntil([&] { return crossed.paints > 0 && plain.paints > 0; }, 30000);
    EXPECT_EQ(CursorTypeOver(parent), GDK_LEFT_PTR);
    EXPECT_EQ(CursorTypeOver(crossed), GDK_CROSSHAIR);
    // The plain window sets no cursor, so the parent's arrow shows over it.
    EXPECT_EQ(CursorTypeOver(plain), GDK_BLANK_CURSOR); // none of its own: its parent's shows

    // A real pointer move into the plain window makes it the pointed one.
    GdkWindow* gw = gtk_widget_get_window(WndWidgets::Client(&plain));
    GdkDisplay* display = gdk_window_get_display(gw);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    // The pointer is warped to 50,50 inside plain, and the test waits for a real mouse move so
    // plain becomes the pointed window.
    gdk_device_warp(pointer, gdk_window_get_screen(gw), ox + 50, oy + 50);
    Platform::PumpMessagesUntil([&] { return plain.moves > 0; }, 30000);
    ASSERT_GT(plain.moves, 0);
    SetCursor(LoadCursor(nullptr, IDC_SIZEWE));
    EXPECT_EQ(CursorTypeOver(plain), GDK_SB_H_DOUBLE_ARROW);
    // SetCursor changes the cursor of the pointed window only and returns the previous cursor.
    EXPECT_EQ(SetCursor(LoadCursor(nullptr, IDC_HAND)), LoadCursor(nullptr, IDC_SIZEWE));
    EXPECT_EQ(CursorTypeOver(plain), GDK_HAND2);
    EXPECT_EQ(CursorTypeOver(crossed), GDK_CROSSHAIR);
    parent.DestroyWindow();
}

// A press and a pointer move that arrive together (read from the X server in
// one batch): the move reaches the window without any further input.
TEST(PointerInput, AMoveQueuedRightBehindAPressIsDelivered) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
    struct Pressed : MouseProbe {
        int presses = 0;
        CPoint last;
        // Overrides record each press and the last move point, on top of MouseProbe's move count.
        void OnLButtonDown(UINT, CPoint) override { ++presses; }
        void OnMouseMove(UINT flags, CPoint p) override {
            MouseProbe::OnMouseMove(flags, p);
            last = p;
        }
    } w;
    ASSERT_TRUE(w.CreateEx(0, L"Plain", L"Pressed", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(40, 40, 240, 190),
                           nullptr, 0));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.paints > 0; }, 30000));
    GdkWindow* gw = gtk_widget_get_window(WndWidgets::Client(&w));
    GdkDisplay* display = gdk_window_get_display(gw);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    auto make = [&](GdkEventType type, double x, double y) {
        GdkEvent* e = gdk_event_new(type);
        // The window is referenced because freeing the event releases it. send_event FALSE makes
        // the events look as if they came from the server.
        e->any.window = GDK_WINDOW(g_object_ref(gw));
        e->any.send_event = FALSE;
        gdk_event_set_device(e, pointer);
        if (type == GDK_MOTION_NOTIFY) {
            e->motion.x = x, e->motion.y = y, e->motion.time = GDK_CURRENT_TIME;
            e->motion.state = GDK_BUTTON1_MASK;
        } else {
            e->button.x = x, e->button.y = y, e->button.button = 1, e->button.time = GDK_CURRENT_TIME;
        }
        return e;
    };
    const int movesBefore = w.moves;
    GdkEvent* press = make(GDK_BUTTON_PRESS, 10, 10);
    GdkEvent* move = make(GDK_MOTION_NOTIFY, 60, 70);
    // Both events are queued back to back before any pumping, and put_event stores copies, so the
    // originals are freed at once.
    gdk_display_put_event(display, press);
    gdk_display_put_event(display, move);
    gdk_event_free(press);
    gdk_event_free(move);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.presses > 0; }, 30000));
    // The move must arrive without any further input once the press has been handled.
    EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return w.moves > movesBefore; }, 30000))
        << "the move stayed in the toolkit's queue";
    // The move is delivered in client coordinates, unchanged as 60,70.
    EXPECT_EQ(w.last, CPoint(60, 70));
    w.DestroyWindow();
}

namespace {

// An undecorated window with a 10 pixel frame whose WM_NCPAINT paints the
// whole window grey (the part under the client included).
class CFramed : public CWnd {
public:
    LRESULT OnNcCalcSize(WPARAM, LPARAM lParam) {
        // Shrinks the proposed client rectangle by 10 on every side, so a 100x80 window gets an
        // 80x60 client starting at 10,10.
        auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
        CRect c = p->rgrc[0];
        c.DeflateRect(10, 10);
        p->rgrc[0] = c;
        return 0;
    }
    LRESULT OnNcPaint(WPARAM, LPARAM) {
        // The window DC covers the whole window, so the grey also falls under the client area.
        CWindowDC dc(this);
        const CSize s = GetWindowSize();
        dc.FillSolidRect(0, 0, s.cx, s.cy, RGB(128, 128, 128));
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CFramed, CWnd)
ON_MESSAGE(WM_NCCALCSIZE, &CFramed::OnNcCalcSize)
ON_MESSAGE(WM_NCPAINT, &CFramed::OnNcPaint)
END_MESSAGE_MAP()

std::uint32_t BufferPixel(CWnd& w, int x, int y) {
    // Flushes pending cairo drawing, steps to row y by the stride, reads pixel x as 32 bits and
    // drops the top byte, leaving the RGB part.
    cairo_surface_t* s = w.NonClient()->buffer;
    cairo_surface_flush(s);
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s) +
                                                  y * cairo_image_surface_get_stride(s))[x] &
           0xFFFFFFu;
}

} // namespace

// The frame's picture holds the frame's paint around the client and white
// under it, also after drawing outside a paint fell on the client's part
// and after the client moved.
TEST(Windows, FramePictureIsWhiteUnderTheClient) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
    CFramed w;
    ASSERT_TRUE(w.CreateEx(0, L"Framed", L"Framed", WS_POPUP | WS_VISIBLE, CRect(30, 40, 130, 120), nullptr, 0));
    ASSERT_NE(w.NonClient(), nullptr);
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return w.NonClient()->buffer && w.NonClient()->bufferValid; }, 30000));
    auto check = [&](int width, int height, const char* when) {
        SCOPED_TRACE(when);
        // Points 5,5 and the right edge are in the 10-pixel frame, so grey. Points 10,10, the
        // centre and width-11,height-11 are the first, middle and last client pixels, so white.
        EXPECT_EQ(BufferPixel(w, 5, 5), 0x808080u);
        EXPECT_EQ(BufferPixel(w, width - 3, height / 2), 0x808080u);
        EXPECT_EQ(BufferPixel(w, 10, 10), 0xFFFFFFu);
        EXPECT_EQ(BufferPixel(w, width / 2, height / 2), 0xFFFFFFu);
        EXPECT_EQ(BufferPixel(w, width - 11, height - 11), 0xFFFFFFu);
    };
    WndFrame::Repaint(&w);
    check(100, 80, "first paint");
    // A second repaint must give the same picture.
    WndFrame::Repaint(&w);
    check(100, 80, "second paint");
    {
        // Drawing on the window outside a paint reaches the picture as it is.
        CWindowDC dc(&w);
        // This fill covers the whole window outside any paint, frame included, and shows up in the
        // picture at once.
        dc.FillSolidRect(0, 0, 100, 80, RGB(0, 0, 255));
    }
    EXPECT_EQ(BufferPixel(w, 50, 40), 0x0000FFu);
    // The repaint restores grey in the frame and white under the client.
    WndFrame::Repaint(&w);
    check(100, 80, "after drawing outside a paint");
    // The picture is rebuilt at the new size. The test waits until it is 160 wide and valid again.
    w.MoveWindow(30, 40, 160, 100);
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            return w.NonClient()->buffer && cairo_image_surface_get_width(w.NonClient()->buffer) == 160 &&
                   w.NonClient()->bufferValid;
        },
        30000));
    WndFrame::Repaint(&w);
    check(160, 100, "resized");
    w.DestroyWindow();
}
