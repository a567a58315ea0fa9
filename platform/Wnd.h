// Windows on GTK 3: a top-level window is an X11 GtkWindow, every window's
// client area a GtkFixed with its own GdkWindow, child windows are placed in
// their parent's client area. Without a display, windows are message-only:
// they have a handle, receive messages and timers, but show nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/CStringW.h"
#include "platform/Cursor.h"
#include "platform/Geometry.h"
#include "platform/Messages.h"
#include "platform/NonClient.h"
#include "platform/Notify.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;

class CWnd;
class CDC;
class CMenu;
struct WndNonClient;
struct RegionData;
using HRGN = RegionData*;

// Mouse tracking (TrackMouseEvent).
enum : DWORD { TME_HOVER = 0x1, TME_LEAVE = 0x2, TME_CANCEL = 0x80000000 };
constexpr DWORD HOVER_DEFAULT = 0xFFFFFFFF;
struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};
// Asks for one WM_MOUSELEAVE when the pointer leaves the window (TME_LEAVE)
// and one WM_MOUSEHOVER when it rests on it for the hover time (TME_HOVER).
BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme);

struct CREATESTRUCTW {
    void* lpCreateParams;
    HWND hwndParent;
    int cy, cx, y, x;
    DWORD style;
    const wchar_t* lpszName;
    const wchar_t* lpszClass;
    DWORD dwExStyle;
};
using LPCREATESTRUCT = CREATESTRUCTW*;

// Message maps: one static table per class, chained to the base class's.
using AFX_PMSG_MESSAGE = LRESULT (CWnd::*)(WPARAM, LPARAM);
using AFX_PMSG_COMMAND = void (CWnd::*)();
struct NMHDR;
using AFX_PMSG_NOTIFY = void (CWnd::*)(NMHDR*, LRESULT*);
using AFX_PMSG_NOTIFY_EX = BOOL (CWnd::*)(UINT, NMHDR*, LRESULT*);

struct AFX_MSGMAP_ENTRY {
    // Command matches notification codes 0 and 1 only (menus, accelerators,
    // BN_CLICKED); Control matches one id and one code; the Reflect kinds
    // run in the control that sent the notification, before its parent;
    // NotifyEx handlers return FALSE to let the search go on.
    enum Kind {
        Message,
        Registered,
        Command,
        CommandRange,
        Control,
        ControlReflect,
        Notify,
        NotifyReflect,
        NotifyEx
    };
    Kind kind;
    UINT id;
    UINT idLast;
    const UINT* registeredId;
    AFX_PMSG_MESSAGE onMessage;
    AFX_PMSG_COMMAND onCommand;
    UINT code = 0;
    AFX_PMSG_NOTIFY onNotify = nullptr;
    AFX_PMSG_NOTIFY_EX onNotifyEx = nullptr;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*baseMap)();
    const AFX_MSGMAP_ENTRY* entries;
    size_t count;
};

#define DECLARE_MESSAGE_MAP()                                                                                \
protected:                                                                                                   \
    static const AFX_MSGMAP* GetThisMessageMap();                                                            \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                               \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                                      \
        return GetThisMessageMap();                                                                          \
    }                                                                                                        \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                                        \
        using ThisClass [[maybe_unused]] = theClass;                                                         \
        using TheBaseClass = baseClass;                                                                      \
        static const AFX_MSGMAP_ENTRY entries[] = {

#define END_MESSAGE_MAP()                                                                                    \
    { AFX_MSGMAP_ENTRY::Message, 0, 0, nullptr, nullptr, nullptr }                                           \
    }                                                                                                        \
    ;                                                                                                        \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries,                                \
                                   sizeof(entries) / sizeof(entries[0]) - 1};                                \
    return &map;                                                                                             \
    }

#define ON_MESSAGE(message, memberFn)                                                                        \
    {AFX_MSGMAP_ENTRY::Message,                                                                              \
     (message),                                                                                              \
     (message),                                                                                              \
     nullptr,                                                                                                \
     static_cast<AFX_PMSG_MESSAGE>(static_cast<LRESULT (ThisClass::*)(WPARAM, LPARAM)>(memberFn)),           \
     nullptr},
#define ON_REGISTERED_MESSAGE(idVariable, memberFn)                                                          \
    {AFX_MSGMAP_ENTRY::Registered,                                                                           \
     0,                                                                                                      \
     0,                                                                                                      \
     &(idVariable),                                                                                          \
     static_cast<AFX_PMSG_MESSAGE>(static_cast<LRESULT (ThisClass::*)(WPARAM, LPARAM)>(memberFn)),           \
     nullptr},
#define ON_COMMAND(commandId, memberFn)                                                                      \
    {AFX_MSGMAP_ENTRY::Command,                                                                              \
     (commandId),                                                                                            \
     (commandId),                                                                                            \
     nullptr,                                                                                                \
     nullptr,                                                                                                \
     static_cast<AFX_PMSG_COMMAND>(static_cast<void (ThisClass::*)()>(memberFn))},
#define ON_COMMAND_RANGE(firstId, lastId, memberFn)                                                          \
    {AFX_MSGMAP_ENTRY::CommandRange,                                                                         \
     (firstId),                                                                                              \
     (lastId),                                                                                               \
     nullptr,                                                                                                \
     static_cast<AFX_PMSG_MESSAGE>(static_cast<LRESULT (ThisClass::*)(WPARAM, LPARAM)>(memberFn)),           \
     nullptr},

// Notifications (WM_COMMAND codes and WM_NOTIFY records): handlers are
// void fn() for the control entries and void fn(NMHDR*, LRESULT*) for the
// notify entries.
#define ON_CONTROL(notifyCode, controlId, memberFn)                                                          \
    {AFX_MSGMAP_ENTRY::Control,                                                                              \
     (controlId),                                                                                            \
     (controlId),                                                                                            \
     nullptr,                                                                                                \
     nullptr,                                                                                                \
     static_cast<AFX_PMSG_COMMAND>(static_cast<void (ThisClass::*)()>(memberFn)),                            \
     (notifyCode),                                                                                           \
     nullptr},
#define ON_CONTROL_REFLECT(notifyCode, memberFn)                                                             \
    {AFX_MSGMAP_ENTRY::ControlReflect,                                                                       \
     0,                                                                                                      \
     0,                                                                                                      \
     nullptr,                                                                                                \
     nullptr,                                                                                                \
     static_cast<AFX_PMSG_COMMAND>(static_cast<void (ThisClass::*)()>(memberFn)),                            \
     (notifyCode),                                                                                           \
     nullptr},
#define ON_NOTIFY(notifyCode, controlId, memberFn)                                                           \
    {AFX_MSGMAP_ENTRY::Notify,                                                                               \
     UINT(controlId),                                                                                        \
     UINT(controlId),                                                                                        \
     nullptr,                                                                                                \
     nullptr,                                                                                                \
     nullptr,                                                                                                \
     UINT(notifyCode),                                                                                       \
     static_cast<AFX_PMSG_NOTIFY>(static_cast<void (ThisClass::*)(NMHDR*, LRESULT*)>(memberFn))},
#define ON_NOTIFY_REFLECT(notifyCode, memberFn)                                                              \
    {AFX_MSGMAP_ENTRY::NotifyReflect,                                                                        \
     0,                                                                                                      \
     0,                                                                                                      \
     nullptr,                                                                                                \
     nullptr,                                                                                                \
     nullptr,                                                                                                \
     UINT(notifyCode),                                                                                       \
     static_cast<AFX_PMSG_NOTIFY>(static_cast<void (ThisClass::*)(NMHDR*, LRESULT*)>(memberFn))},
// BOOL fn(UINT id, NMHDR*, LRESULT*); FALSE passes the notification on.
// Tool tips are sent by the tip itself, whose id is 0:
// ON_NOTIFY_EX(TTN_NEEDTEXTW, 0, &CMyDialog::OnToolTipText).
#define ON_NOTIFY_EX(notifyCode, controlId, memberFn)                                                        \
    {AFX_MSGMAP_ENTRY::NotifyEx,                                                                             \
     UINT(controlId),                                                                                        \
     UINT(controlId),                                                                                        \
     nullptr,                                                                                                \
     nullptr,                                                                                                \
     nullptr,                                                                                                \
     UINT(notifyCode),                                                                                       \
     nullptr,                                                                                                \
     static_cast<AFX_PMSG_NOTIFY_EX>(static_cast<BOOL (ThisClass::*)(UINT, NMHDR*, LRESULT*)>(memberFn))},
#define ON_BN_CLICKED(id, memberFn) ON_CONTROL(BN_CLICKED, id, memberFn)
#define ON_EN_CHANGE(id, memberFn) ON_CONTROL(EN_CHANGE, id, memberFn)
#define ON_EN_KILLFOCUS(id, memberFn) ON_CONTROL(EN_KILLFOCUS, id, memberFn)
#define ON_CBN_SELCHANGE(id, memberFn) ON_CONTROL(CBN_SELCHANGE, id, memberFn)
#define ON_CBN_EDITCHANGE(id, memberFn) ON_CONTROL(CBN_EDITCHANGE, id, memberFn)
#define ON_LBN_SELCHANGE(id, memberFn) ON_CONTROL(LBN_SELCHANGE, id, memberFn)
#define ON_LBN_DBLCLK(id, memberFn) ON_CONTROL(LBN_DBLCLK, id, memberFn)

// Mouse key state flags in wParam.
enum : UINT { MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8, MK_MBUTTON = 0x10 };
// WM_SIZE types.
enum : UINT { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
// SetWindowPos flags.
enum : UINT {
    SWP_NOSIZE = 0x1,
    SWP_NOMOVE = 0x2,
    SWP_NOZORDER = 0x4,
    SWP_NOACTIVATE = 0x10,
    SWP_SHOWWINDOW = 0x40,
    SWP_HIDEWINDOW = 0x80,
};
// Some virtual-key codes.
enum : UINT {
    VK_BACK = 0x08,
    VK_TAB = 0x09,
    VK_RETURN = 0x0D,
    VK_ESCAPE = 0x1B,
    VK_SPACE = 0x20,
    VK_PRIOR = 0x21,
    VK_NEXT = 0x22,
    VK_END = 0x23,
    VK_HOME = 0x24,
    VK_LEFT = 0x25,
    VK_UP = 0x26,
    VK_RIGHT = 0x27,
    VK_DOWN = 0x28,
    VK_DELETE = 0x2E,
    VK_F1 = 0x70,
    VK_F5 = 0x74,
};

class CWnd {
public:
    CWnd();
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }
    static CWnd* FromHandle(HWND hWnd);

    virtual BOOL CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style,
                          const RECT& rect, CWnd* parent, UINT id, void* param = nullptr);
    virtual BOOL Create(const wchar_t* className, const wchar_t* windowName, DWORD style, const RECT& rect,
                        CWnd* parent, UINT id, void* param = nullptr);
    virtual BOOL DestroyWindow();

    BOOL ShowWindow(int cmdShow);
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    BOOL IsZoomed() const { return FALSE; }
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(const RECT& r, BOOL repaint = TRUE) {
        MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, repaint);
    }
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    void GetClientRect(RECT* r) const;
    void GetWindowRect(RECT* r) const;
    // The size GetWindowRect gives, without asking the display server for
    // the position (painting needs only the size).
    CSize GetWindowSize() const { return m_rect.Size(); }
    void ScreenToClient(POINT* p) const;
    void ScreenToClient(RECT* r) const;
    void ClientToScreen(POINT* p) const;
    void ClientToScreen(RECT* r) const;
    void Invalidate(BOOL erase = TRUE);
    void InvalidateRect(const RECT* r, BOOL erase = TRUE);
    void UpdateWindow();
    void SetWindowTextW(const wchar_t* text);
    void GetWindowTextW(CStringW& text) const;
    int GetWindowTextLengthW() const;
    CWnd* GetParent() const { return m_parent; }
    // Moves this window into another parent's client area (null: no change).
    CWnd* SetParent(CWnd* newParent);
    // Takes over an existing window (a dialog's control): from now on its
    // messages come to this object. UnsubclassWindow hands it back to a
    // plain window object that deletes itself with the window.
    BOOL SubclassWindow(HWND hWnd);
    HWND UnsubclassWindow();
    UINT GetDlgCtrlID() const { return m_id; }
    DWORD GetStyle() const { return m_style; }
    // Changes the style bits; a top-level window without WS_CAPTION has no
    // decoration of the window manager (it draws its own frame).
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    // The system menu (the caption's right-click menu); revert rebuilds it.
    CMenu* GetSystemMenu(BOOL revert);
    // Shows the system menu at a screen point and carries out its choice.
    void ShowSystemMenu(CPoint screen);
    // The non-client state of a top-level window (platform use), or null.
    WndNonClient* NonClient() const { return m_nc.get(); }
    BOOL EnableWindow(BOOL enable = TRUE);
    // WM_SETREDRAW: a control that honours it stops showing changes until
    // redrawing is on again (a tree takes many new items faster so).
    void SetRedraw(BOOL redraw = TRUE) { SendMessageW(WM_SETREDRAW, WPARAM(redraw), 0); }
    BOOL IsWindowEnabled() const { return (m_style & WS_DISABLED) == 0; }
    BOOL SetForegroundWindow();
    void BringWindowToTop();
    CWnd* GetLastActivePopup();
    CWnd* SetFocus();
    void SetCapture();
    static void ReleaseCapture();
    // Asks for one WM_MOUSELEAVE when the pointer leaves the window.
    void TrackMouseLeave();
    // Asks for one WM_MOUSEHOVER when the pointer rests on the window for
    // hoverTime ms (HOVER_DEFAULT: 400 ms) within a 4 x 4 pixel square.
    void TrackMouseHover(DWORD hoverTime = HOVER_DEFAULT);
    // Gives the window a shape: only the region's pixels are drawn and take
    // mouse input (clicks elsewhere go to the window below). The window owns
    // the region from then on; null removes the shape.
    int SetWindowRgn(HRGN rgn, BOOL redraw);
    // The window's current shape (owned by the window), or null.
    HRGN GetWindowRgnHandle() const { return m_windowRgn; }
    void DragAcceptFiles(BOOL accept = TRUE) { m_acceptFiles = accept != 0; }
    // The window's icon for the window list and task switcher: the big one
    // (big TRUE) and the small one; a window with only one shows that.
    // Returns the icon set before (null at first).
    HICON SetIcon(HICON icon, BOOL big);
    HICON GetIcon(BOOL big) const { return m_icons[big ? 1 : 0]; }

    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, void* unused) {
        return ::SetTimer(m_hWnd, id, elapse, unused);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    BOOL PostMessageW(UINT msg, WPARAM w = 0, LPARAM l = 0) { return ::PostMessageW(m_hWnd, msg, w, l); }
    LRESULT SendMessageW(UINT msg, WPARAM w = 0, LPARAM l = 0) { return ::SendMessageW(m_hWnd, msg, w, l); }

    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL PreTranslateMessage(MSG* msg);
    // The current message's default handling (inside a handler).
    LRESULT Default();

    // The top-level GTK window (null for child and message-only windows).
    GtkWidget* GetTopWidget() const { return m_top; }
    // The cairo context of the paint in progress (inside WM_PAINT only).
    static cairo_t* CurrentPaintContext();
    // The window whose paint is in progress, or null.
    static CWnd* CurrentPaintWindow();
    // Runs WM_ERASEBKGND and WM_PAINT with their drawing going to cr (the
    // window's own painting, and off-screen renderings of it).
    void PaintInto(cairo_t* cr);

    static const AFX_MSGMAP* GetThisMessageMap();

protected:
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // Called after WM_NCDESTROY; window objects that delete themselves override it.
    virtual void PostNcDestroy() {}

    virtual int OnCreate(LPCREATESTRUCT) { return 0; }
    virtual void OnDestroy() {}
    virtual void OnPaint();
    virtual BOOL OnEraseBkgnd(CDC*) { return TRUE; }
    virtual void OnSize(UINT, int, int) {}
    virtual void OnMove(int, int) {}
    virtual void OnTimer(UINT_PTR) {}
    virtual void OnClose();
    virtual void OnMouseMove(UINT, CPoint) {}
    virtual void OnLButtonDown(UINT, CPoint) {}
    virtual void OnLButtonUp(UINT, CPoint) {}
    virtual void OnLButtonDblClk(UINT, CPoint) {}
    virtual void OnRButtonDown(UINT, CPoint) {}
    virtual void OnRButtonUp(UINT, CPoint) {}
    virtual void OnMouseLeave() {}
    virtual void OnMouseHover(UINT, CPoint) {}
    virtual BOOL OnMouseWheel(UINT, short, CPoint) { return FALSE; }
    virtual void OnKeyDown(UINT, UINT, UINT) {}
    virtual void OnChar(UINT, UINT, UINT) {}
    virtual void OnSysCommand(UINT, LPARAM) {}
    virtual BOOL OnCommand(WPARAM, LPARAM) { return FALSE; }
    // WM_NOTIFY that no map entry handled.
    virtual BOOL OnNotify(WPARAM, LPARAM, LRESULT*) { return FALSE; }
    // A notification (WM_COMMAND, WM_NOTIFY, WM_DRAWITEM) that this control
    // sent to its parent, reflected back first: TRUE when handled here.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    friend class CDialog;
    virtual void OnShowWindow(BOOL, UINT) {}
    virtual void OnVScroll(UINT, UINT, CWnd*) {}
    virtual void OnHScroll(UINT, UINT, CWnd*) {}

private:
    friend struct WndGtk;
    friend struct WndWidgets;
    bool DispatchMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    void DetachWidgets();
    void ConnectSignals(bool widget, bool top);
    void ApplyWindowShape();
    void StopHoverTimer();
    // Wholly outside the client area of its parent (a window or parent
    // without a size yet counts as inside).
    bool OutsideParent() const;
    // The same for the window or one of its ancestors.
    bool OutsideParentsView() const;
    void UpdateChildVisibility();
    // Hands the icons to the top-level GTK window (when there is one).
    void ApplyIcons();

    GtkWidget* m_top = nullptr;
    GtkWidget* m_widget = nullptr;
    CWnd* m_parent = nullptr;
    std::vector<CWnd*> m_children;
    DWORD m_style = 0;
    UINT m_id = 0;
    CStringW m_title;
    CSize m_sizeSent{-1, -1}; // the size the last WM_SIZE reported
    CRect m_rect;             // window rectangle: screen for top-level, parent client for children
    bool m_iconic = false;
    bool m_trackLeave = false;
    bool m_trackHover = false;
    bool m_pointerInside = false; // between the pointer's entering and leaving (crossing events)
    bool m_drawSkipped = false;   // invalidated while outside its parent's view
    DWORD m_hoverTime = 400;
    unsigned m_hoverSource = 0; // GLib source of the hover check
    CPoint m_hoverAnchor{-100000, -100000};
    HRGN m_windowRgn = nullptr;
    HCURSOR m_cursor = nullptr; // the class cursor, then the last SetCursor over the window
    bool m_acceptFiles = false;
    bool m_destroying = false;
    MSG m_currentMsg{};
    std::unique_ptr<WndNonClient> m_nc; // top-level windows
    std::unique_ptr<CMenu> m_sysMenu;
    HICON m_icons[2] = {nullptr, nullptr}; // small, big
};

// The window that holds the keyboard focus (it or one of its own widgets),
// or null.
CWnd* GetFocus();
// The pointer position in screen coordinates.
BOOL GetCursorPos(POINT* p);

// True when a display is open (windows are real).
bool PlatformHasDisplay();
// Opens the display (GDK's X11 backend). Returns false when there is none.
bool PlatformInitDisplay(int* argc, char*** argv);
