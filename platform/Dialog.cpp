/*
 * Builds and runs template dialogs on GTK. Build turns the template's dialog-unit rectangles into
 * pixels through font base units, creates the window and then the controls in tab order, records
 * their ids, radio groups and default button, and sends WM_INITDIALOG. DoModal disables the owner,
 * pushes the dialog onto a stack of running modal dialogs and spins nested loops until
 * EndModalLoop marks it ended; Create shows a modeless one. Key presses on the top window become
 * IDCANCEL or default-button commands. CSS installed once makes controls fit their template
 * rectangles and carry the template font size, and the item helpers all search the id-to-handle
 * list m_items.
 */
#include "platform/Dialog.h"

#include <cstdio>
#include <map>
#include <set>

#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include "platform/CommonDialogs.h"
#include "platform/DC.h"
#include "platform/DataExchange.h"
#include "platform/SysColors.h"
#include "platform/WinApp.h"
#include "platform/detail/Control.h"
#include "platform/detail/WndWidgets.h"

using namespace Platform::detail;

namespace {

// Modal dialogs whose nested loops are running, innermost last.
std::vector<CDialog*> g_modalStack;

// The face argument is ignored, so the CSS font class and the base-unit measurement always agree
// on the family actually drawn.
std::string FontFamily(const CStringW&) {
    // Every dialog face becomes Liberation Sans (metric-compatible with the
    // faces the templates name).
    return "Liberation Sans";
}

} // namespace

namespace Platform::detail {

// With no default screen the function returns before setting the flag, so a later call made once a
// display exists still installs the rules.
void InstallDialogCss() {
    static bool installed = false;
    if (installed || !gdk_screen_get_default()) return;
    installed = true;
    // Controls fill their template rectangles exactly: no minimum sizes, and
    // the paddings shrink to what the dialog-unit heights leave room for.
    static const char css[] = R"css(
.trelvanix-dialog entry, .trelvanix-dialog button, .trelvanix-dialog combobox button,
.trelvanix-dialog spinbutton, .trelvanix-dialog checkbutton, .trelvanix-dialog radiobutton,
.trelvanix-dialog progressbar, .trelvanix-dialog progressbar trough, .trelvanix-dialog progressbar progress,
.trelvanix-dialog scrollbar, .trelvanix-dialog scrollbar slider, .trelvanix-dialog treeview header button {
  min-height: 0; min-width: 0;
}
.trelvanix-dialog progressbar.horizontal > trough, .trelvanix-dialog progressbar.horizontal > trough > progress {
  min-width: 0; min-height: 0;
}
.trelvanix-dialog progressbar { -GtkProgressBar-min-horizontal-bar-width: 0; -GtkProgressBar-min-horizontal-bar-height: 0; }
.trelvanix-dialog entry { padding: 0 3px; }
.trelvanix-dialog button { padding: 0 4px; }
.trelvanix-dialog combobox button { padding: 0 4px; }
.trelvanix-dialog combobox entry { padding: 0 3px; }
.trelvanix-dialog checkbutton, .trelvanix-dialog radiobutton { padding: 0; }
.trelvanix-dialog checkbutton check, .trelvanix-dialog radiobutton radio { min-width: 12px; min-height: 12px; margin: 0 4px 0 0; }
.trelvanix-dialog treeview header button { padding: 0 4px; }
.trelvanix-dialog frame > border { border-radius: 0; }
.trelvanix-dialog * { transition: none; animation: none; }
)css";
    // The screen keeps the provider after the local reference is dropped below, so the rules stay
    // in force for every later dialog.
    GtkCssProvider* p = gtk_css_provider_new();
    gtk_css_provider_load_from_data(p, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(p);
}

} // namespace Platform::detail

namespace {
// The class that gives a dialog its template font.
std::string FontClass(const CStringW& face, int pointSize) {
    // One class per point size, installed once; e.g. size 8 gives "trelvanix-font-8" with a rule
    // setting Liberation Sans at 8pt on the dialog and all its descendants, one priority above the
    // dialog rules.
    static std::set<std::string> installed;
    std::string cls = "trelvanix-font-" + std::to_string(pointSize);
    if (installed.insert(cls).second && gdk_screen_get_default()) {
        std::string css = "." + cls + ", ." + cls + " * { font-family: \"" + FontFamily(face) +
                          "\"; font-size: " + std::to_string(pointSize) + "pt; }";
        GtkCssProvider* p = gtk_css_provider_new();
        gtk_css_provider_load_from_data(p, css.c_str(), -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(p),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        g_object_unref(p);
    }
    return cls;
}
} // namespace

// Measured with a private font map fixed at 96 dpi, so results do not depend on screen settings;
// each (family, size) pair is measured once and then served from the cache.
void GetDialogBaseUnits(const CStringW& face, int pointSize, int& baseX, int& baseY) {
    static std::map<std::pair<std::string, int>, std::pair<int, int>> cache;
    std::string family = FontFamily(face);
    auto key = std::make_pair(family, pointSize);
    if (auto it = cache.find(key); it != cache.end()) {
        baseX = it->second.first;
        baseY = it->second.second;
        return;
    }
    PangoFontMap* map = pango_cairo_font_map_new();
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(map), 96.0);
    PangoContext* ctx = pango_font_map_create_context(map);
    PangoFontDescription* desc = pango_font_description_from_string(family.c_str());
    pango_font_description_set_size(desc, pointSize * PANGO_SCALE);
    PangoLayout* layout = pango_layout_new(ctx);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_text(layout, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", -1);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    PangoFontMetrics* metrics = pango_context_get_metrics(ctx, desc, nullptr);
    // Ascent and descent are each rounded up to whole pixels before adding; e.g. 10.2 and 2.5
    // pixels give 11 + 3 = 14.
    int height = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics)) +
                 PANGO_PIXELS_CEIL(pango_font_metrics_get_descent(metrics));
    pango_font_metrics_unref(metrics);
    g_object_unref(layout);
    pango_font_description_free(desc);
    g_object_unref(ctx);
    g_object_unref(map);
    // The width of the 52 letters divided by 26 is twice the average character width, and (that +
    // 1) / 2 rounds it half up; e.g. 338 px gives 13, then 7.
    baseX = (logical.width / 26 + 1) / 2;
    baseY = height;
    cache[key] = {baseX, baseY};
}

struct DialogGtk {
    // Keys with Ctrl or Alt pass through for shortcuts. Escape becomes an IDCANCEL click unless an
    // in-place list edit has the focus; returning TRUE stops GTK from handling the key further.
    static gboolean OnKey(GtkWidget* top, GdkEventKey* e, gpointer data) {
        auto* dlg = static_cast<CDialog*>(data);
        if (!dlg->m_hWnd || (e->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK))) return FALSE;
        if (e->keyval == GDK_KEY_Escape) {
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
            if (focus && g_object_get_data(G_OBJECT(focus), "trelvanix-label-edit")) return FALSE;
            dlg->SendMessageW(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            return TRUE;
        }
        if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter || e->keyval == GDK_KEY_ISO_Enter) {
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
            // An in-place edit of a list ends itself.
            if (focus && g_object_get_data(G_OBJECT(focus), "trelvanix-label-edit")) return FALSE;
            // A multi-line edit takes its line breaks, a focused push button presses itself.
            if (focus && (GTK_IS_TEXT_VIEW(focus) || (GTK_IS_BUTTON(focus) && !GTK_IS_TOGGLE_BUTTON(focus))))
                return FALSE;
            // A disabled default button swallows Enter with no command. A default id with no
            // control is still sent with a null lParam, so IDOK reaches OnOK even without an OK
            // button.
            UINT id = dlg->GetDefID();
            CWnd* button = dlg->GetDlgItem(int(id));
            if (button && !button->IsWindowEnabled()) return TRUE;
            dlg->SendMessageW(WM_COMMAND, MAKEWPARAM(int(id), BN_CLICKED),
                              reinterpret_cast<LPARAM>(button ? button->GetSafeHwnd() : nullptr));
            return TRUE;
        }
        return FALSE;
    }
};

namespace {
// Asks the control's parent with WM_NOTIFY/TTN_NEEDTEXTW, using the control handle as idFrom
// (TTF_IDISHWND). The handler may either point lpszText at text or fill szText.
gboolean OnControlTooltip(GtkWidget*, gint, gint, gboolean, GtkTooltip* tip, gpointer data) {
    HWND h = static_cast<HWND>(data);
    CWnd* control = CWnd::FromHandle(h);
    CWnd* dialog = control ? control->GetParent() : nullptr;
    if (!dialog) return FALSE;
    NMTTDISPINFOW info{};
    info.hdr.hwndFrom = h;
    info.hdr.idFrom = reinterpret_cast<UINT_PTR>(h);
    info.hdr.code = TTN_NEEDTEXTW;
    info.uFlags = TTF_IDISHWND;
    dialog->SendMessageW(WM_NOTIFY, info.hdr.idFrom, reinterpret_cast<LPARAM>(&info));
    // Terminates szText at its last element, so text a handler wrote without a terminator still
    // ends inside the buffer.
    info.szText[79] = 0;
    const wchar_t* text = info.lpszText ? info.lpszText : info.szText;
    if (!text || !*text) return FALSE;
    gtk_tooltip_set_text(tip, Platform::detail::Utf8(CStringW(text)).c_str()); // never markup
    return TRUE;
}
} // namespace

// Covers each control's client widget and its optional "trelvanix-fill" widget. An earlier handler
// is disconnected first, so repeated calls never stack handlers.
BOOL CDialog::EnableToolTips(BOOL enable) {
    for (auto& [id, h] : m_items) {
        CWnd* c = FromHandle(h);
        if (!c || !WndWidgets::Client(c)) continue;
        GtkWidget* widgets[] = {
            WndWidgets::Client(c),
            static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(WndWidgets::Client(c)), "trelvanix-fill"))};
        for (GtkWidget* w : widgets) {
            if (!w) continue;
            g_signal_handlers_disconnect_by_func(w, reinterpret_cast<gpointer>(&OnControlTooltip), h);
            gtk_widget_set_has_tooltip(w, enable);
            if (enable) g_signal_connect(w, "query-tooltip", G_CALLBACK(OnControlTooltip), h);
        }
    }
    return TRUE;
}

CDialog::CDialog() = default;
CDialog::CDialog(UINT idTemplate, CWnd* parent) : m_nIDTemplate(idTemplate), m_pParentWnd(parent) {}

// Removing the dismiss handler first keeps a later termination signal from calling EndModalLoop on
// a destroyed object.
CDialog::~CDialog() {
    Platform::RemoveDismissHandler(this);
    if (m_hWnd) DestroyWindow();
}

// Fails when a window already exists. The template is loaded only once, so one set by UseTemplate
// is kept, and the base units must be set before any MapDialogRect because mapping reads
// m_baseX/m_baseY.
bool CDialog::Build(CWnd* owner, bool modal) {
    if (m_hWnd) return false;
    if (!m_haveTemplate) {
        if (!Platform::LoadDialogTemplate(m_nIDTemplate, m_template)) return false;
        m_haveTemplate = true;
    }
    GetDialogBaseUnits(m_template.face, m_template.pointSize, m_baseX, m_baseY);
    CRect r(0, 0, m_template.cx, m_template.cy);
    MapDialogRect(&r);
    // Modal dialogs are always top-level; a child window needs both the template option and an
    // owner.
    bool child = m_template.child && owner && !modal;
    if (child) {
        if (!CreateEx(0, L"", m_template.caption.GetString(), WS_CHILD, r, owner, m_nIDTemplate))
            return false;
    } else {
        if (owner) {
            CRect o;
            owner->GetWindowRect(&o);
            // Centres over the owner: an owner at left 100 and 800 wide with a 400-wide dialog
            // puts the dialog at left 300.
            r.OffsetRect(o.left + (o.Width() - r.Width()) / 2, o.top + (o.Height() - r.Height()) / 2);
            // Kept on the owner's monitor: centred over a small owner near an
            // edge, the caption and the buttons would lie past the edge.
            GdkDisplay* display = gdk_display_get_default();
            if (GdkMonitor* monitor =
                    display ? gdk_display_get_monitor_at_point(display, o.CenterPoint().x, o.CenterPoint().y)
                            : nullptr) {
                GdkRectangle area;
                gdk_monitor_get_workarea(monitor, &area);
                // Right and bottom are pulled in before left and top are pushed out, so a dialog
                // larger than the work area ends up aligned to its top-left corner.
                if (r.right > area.x + area.width) r.OffsetRect(area.x + area.width - r.right, 0);
                if (r.bottom > area.y + area.height) r.OffsetRect(0, area.y + area.height - r.bottom);
                if (r.left < area.x) r.OffsetRect(area.x - r.left, 0);
                if (r.top < area.y) r.OffsetRect(0, area.y - r.top);
            }
        }
        // Top-level dialogs get no parent window; ownership is expressed further down through
        // transient_for on the owner's top-level ancestor.
        if (!CreateEx(0, L"", m_template.caption.GetString(), WS_CAPTION | WS_SYSMENU, r, nullptr, 0))
            return false;
    }
    GtkWidget* client = WndWidgets::Client(this);
    if (!client) return false;
    InstallDialogCss();
    // A child dialog has no top widget, so the classes go on its client widget instead.
    GtkWidget* styled = GetTopWidget() ? GetTopWidget() : client;
    gtk_style_context_add_class(gtk_widget_get_style_context(styled), "trelvanix-dialog");
    gtk_style_context_add_class(gtk_widget_get_style_context(styled),
                                FontClass(m_template.face, m_template.pointSize).c_str());
    if (GtkWidget* top = GetTopWidget()) {
        GtkWindow* w = GTK_WINDOW(top);
        gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_window_set_resizable(w, m_template.resizable);
        gtk_window_set_skip_taskbar_hint(w, TRUE);
        if (owner) {
            CWnd* ownerTop = owner;
            while (ownerTop->GetParent())
                ownerTop = ownerTop->GetParent();
            if (ownerTop->GetTopWidget())
                gtk_window_set_transient_for(w, GTK_WINDOW(ownerTop->GetTopWidget()));
        }
        gtk_window_set_modal(w, modal);
        // Fixed-size dialogs request exactly the mapped template size. Resizable ones get only a
        // minimum, each axis at least 1 pixel when just the other axis was set.
        if (!m_template.resizable) gtk_widget_set_size_request(client, r.Width(), r.Height());
        if (m_template.resizable) {
            MINMAXINFO info{};
            SendMessageW(WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
            if (info.ptMinTrackSize.x > 0 || info.ptMinTrackSize.y > 0) {
                GdkGeometry hints{};
                hints.min_width = std::max(1, int(info.ptMinTrackSize.x));
                hints.min_height = std::max(1, int(info.ptMinTrackSize.y));
                gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
            }
        }
        g_signal_connect(top, "key-press-event", G_CALLBACK(DialogGtk::OnKey), this);
    }

    // The controls, in tab order.
    m_items.clear();
    // Clearing m_controls destroys the control objects of any earlier build, and m_defId falls
    // back to IDOK when no Default control exists.
    m_controls.clear();
    m_radioGroups.clear();
    m_defId = IDOK;
    bool defFound = false;
    std::vector<HWND>* group = nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GList* chain = nullptr;
    for (const DialogControlTemplate& t : m_template.controls) {
        CRect cr(t.x, t.y, t.x + t.cx, t.y + t.cy);
        MapDialogRect(&cr);
        CWnd* c = Platform::CreateDialogControl(t, cr, this);
        // A control that fails to create is left out of m_items, so GetDlgItem returns null for
        // its id.
        if (!c) continue;
        m_controls.emplace_back(c);
        m_items.emplace_back(t.id, c->GetSafeHwnd());
        // Only the first Default control in tab order becomes the default button.
        if (t.kind == DialogControlKind::Default && !defFound) {
            m_defId = UINT(t.id);
            defFound = true;
        }
        // A radio starts a new group when none is open or when it has DCF_TABGROUP; a non-radio
        // with DCF_TABGROUP closes the group. So R1 R2 Edit R3 make one group, while R1 R2
        // Edit(tabgroup) R3 make two. Groups live behind unique_ptr, so the vector pointer stored
        // on each widget stays valid as the list grows.
        if (t.kind == DialogControlKind::Radio) {
            if (!group || (t.flags & DCF_TABGROUP)) {
                m_radioGroups.push_back(std::make_unique<std::vector<HWND>>());
                group = m_radioGroups.back().get();
            }
            group->push_back(c->GetSafeHwnd());
            g_object_set_data(G_OBJECT(WndWidgets::Client(c)), "trelvanix-group", group);
        } else if (t.flags & DCF_TABGROUP) {
            group = nullptr;
        }
        if (WndWidgets::Client(c)) chain = g_list_append(chain, WndWidgets::Client(c));
    }
    // The focus chain follows tab order; the call is deprecated in GTK 3, hence the warning
    // guards.
    gtk_container_set_focus_chain(GTK_CONTAINER(client), chain);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free(chain);

    // Nonzero from WM_INITDIALOG lets the dialog pick the focus: the first control in tab order
    // with a focusable widget that is enabled and visible. Zero leaves the focus where
    // OnInitDialog put it.
    if (WindowProc(WM_INITDIALOG, 0, 0)) {
        // The first control that takes the focus gets it.
        for (auto& [id, h] : m_items) {
            CWnd* c = FromHandle(h);
            GtkWidget* f = c && WndWidgets::Client(c)
                               ? static_cast<GtkWidget*>(
                                     g_object_get_data(G_OBJECT(WndWidgets::Client(c)), "trelvanix-focus"))
                               : nullptr;
            if (f && c->IsWindowEnabled() && (c->GetStyle() & WS_VISIBLE)) {
                c->SetFocus();
                break;
            }
        }
    }
    return true;
}

CDialog* Platform::ActiveModalDialog() {
    return g_modalStack.empty() ? nullptr : g_modalStack.back();
}

// Without a display it prints a message and returns -1. The owner defaults to the application's
// main window and is then raised to its top-level ancestor.
INT_PTR CDialog::DoModal() {
    if (!PlatformHasDisplay()) {
        std::fprintf(stderr, "Dialog %u needs a display\n", m_nIDTemplate);
        return -1;
    }
    CWnd* owner = m_pParentWnd;
    if (!owner)
        if (CWinApp* app = AfxGetApp()) owner = app->m_pMainWnd;
    while (owner && owner->GetParent())
        owner = owner->GetParent();
    m_modal = true;
    m_modalEnded = false;
    m_modalResult = -1;
    if (!Build(owner, true)) {
        m_modal = false;
        return -1;
    }
    // Only an owner that was enabled is disabled and remembered, so an owner already disabled by
    // an outer dialog stays disabled afterwards.
    if (owner && owner->IsWindowEnabled()) {
        owner->EnableWindow(FALSE);
        m_disabledOwner = owner;
    }
    // A termination signal ends the loop with IDCANCEL directly, bypassing OnCancel and
    // UpdateData.
    Platform::AddDismissHandler(this, [this] { EndModalLoop(IDCANCEL); });
    g_modalStack.push_back(this);
    ShowWindow(SW_SHOW);
    if (GetTopWidget()) gtk_window_present(GTK_WINDOW(GetTopWidget()));
    // EndModalLoop ends the nested loop only when this dialog is innermost; otherwise it just
    // marks the dialog ended and the loop keeps spinning.
    while (!m_modalEnded) {
        Platform::RunNestedLoop();
        if (!m_modalEnded) { // the program is ending
            m_modalEnded = true;
            m_modalResult = IDCANCEL;
        }
    }
    // Removed wherever it sits in the stack, since it need not be the innermost entry.
    std::erase(g_modalStack, this);
    Platform::RemoveDismissHandler(this);
    if (m_disabledOwner) {
        m_disabledOwner->EnableWindow(TRUE);
        m_disabledOwner->SetForegroundWindow();
        m_disabledOwner = nullptr;
    }
    // Destroying the window clears the item lists through PostNcDestroy; the control objects
    // themselves stay until the next build or the destructor.
    if (m_hWnd) DestroyWindow();
    m_modal = false;
    // An outer dialog ended while this one ran: its loop ends now.
    if (!g_modalStack.empty() && g_modalStack.back()->m_modalEnded) Platform::EndNestedLoop();
    return m_modalResult;
}

// The parent becomes the owner, or the container of a child dialog. Returns FALSE without a
// display or when building fails.
BOOL CDialog::Create(UINT idTemplate, CWnd* parent) {
    m_nIDTemplate = idTemplate;
    m_pParentWnd = parent;
    m_modal = false;
    if (!PlatformHasDisplay()) return FALSE;
    if (!Build(parent, false)) return FALSE;
    ShowWindow(SW_SHOW);
    if (GetTopWidget()) gtk_window_present(GTK_WINDOW(GetTopWidget()));
    return TRUE;
}

// Idempotent: the first result wins. An outer dialog ended beneath an inner one has its loop
// stopped by the inner DoModal once that dialog returns.
void CDialog::EndModalLoop(int result) {
    if (m_modalEnded) return;
    m_modalResult = result;
    m_modalEnded = true;
    if (!g_modalStack.empty() && g_modalStack.back() == this) Platform::EndNestedLoop();
}

// A modeless dialog is only hidden, so its window and controls remain and it can be shown again.
void CDialog::EndDialog(int result) {
    if (m_modal)
        EndModalLoop(result);
    else if (m_hWnd)
        ShowWindow(SW_HIDE);
}

// Fills the controls from the members, and returns TRUE so Build focuses the first focusable
// control.
BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

// When validation fails the dialog stays open with the failing control focused.
void CDialog::OnOK() {
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

// Only Failure is caught; other exceptions reach the caller. Members exchanged before the failing
// one keep their new values.
BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CDataExchange::Failure&) {
        return FALSE;
    }
    return TRUE;
}

// Only BN_CLICKED from IDOK or IDCANCEL is handled; any other default-button id sent on Enter
// returns FALSE here.
BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
    if (HIWORD(wParam) != BN_CLICKED) return FALSE;
    switch (LOWORD(wParam)) {
    case IDOK:
        OnOK();
        return TRUE;
    case IDCANCEL:
        OnCancel();
        return TRUE;
    default:
        return FALSE;
    }
}

// The close box goes through the same IDCANCEL command as Escape, so an OnCommand or OnCancel
// override sees both.
void CDialog::OnClose() {
    SendMessageW(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

BOOL CDialog::OnEraseBkgnd(CDC* dc) {
    CRect r;
    GetClientRect(&r);
    dc->FillSolidRect(r, GetSysColor(COLOR_BTNFACE));
    return TRUE;
}

// The BOOL from OnInitDialog becomes the result Build reads to decide whether to set the focus.
LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnInitDialog();
    return CWnd::DefWindowProc(message, wParam, lParam);
}

// After destruction GetDlgItem and GetControlIds find nothing, and the radio group vectors are
// freed.
void CDialog::PostNcDestroy() {
    m_items.clear();
    m_radioGroups.clear();
    // The control objects go with the next build or the dialog object.
}

// Linear search in tab order; with duplicate ids, the first one is returned.
CWnd* CDialog::GetDlgItem(int id) const {
    for (auto& [cid, h] : m_items)
        if (cid == id) return FromHandle(h);
    return nullptr;
}

std::vector<int> CDialog::GetControlIds() const {
    std::vector<int> ids;
    for (auto& [id, h] : m_items)
        ids.push_back(id);
    return ids;
}

void CDialog::GetDlgItemText(int id, CStringW& text) const {
    text.Empty();
    if (CWnd* c = GetDlgItem(id)) c->GetWindowTextW(text);
}

void CDialog::SetDlgItemText(int id, const wchar_t* text) {
    if (CWnd* c = GetDlgItem(id)) c->SetWindowTextW(text);
}

// A signed read accepts the int range and an unsigned read accepts 0 through UINT32_MAX. "-5" read
// as signed returns UINT(-5) with translated TRUE; read as unsigned it returns 0 with translated
// FALSE.
UINT CDialog::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const {
    CStringW t;
    GetDlgItemText(id, t);
    long long v = 0;
    bool ok =
        ParseDialogInteger(t, v) && (isSigned ? v >= INT32_MIN && v <= INT32_MAX : v >= 0 && v <= UINT32_MAX);
    if (translated) *translated = ok;
    return ok ? UINT(v) : 0;
}

// When signed, the value is reinterpreted as int, so 4294967295 is shown as "-1".
void CDialog::SetDlgItemInt(int id, UINT value, BOOL isSigned) {
    CStringW t;
    if (isSigned)
        t.Format(L"%d", int(value));
    else
        t.Format(L"%u", value);
    SetDlgItemText(id, t);
}

void CDialog::CheckDlgButton(int id, UINT check) {
    if (CWnd* c = GetDlgItem(id)) c->SendMessageW(BM_SETCHECK, check);
}

UINT CDialog::IsDlgButtonChecked(int id) const {
    CWnd* c = GetDlgItem(id);
    return c ? UINT(c->SendMessageW(BM_GETCHECK)) : 0;
}

// Compares id values rather than tab positions, so every control whose id falls in the range is
// set and controls outside it are untouched.
void CDialog::CheckRadioButton(int firstId, int lastId, int checkId) {
    for (auto& [id, h] : m_items)
        if (id >= firstId && id <= lastId)
            if (CWnd* c = FromHandle(h))
                c->SendMessageW(BM_SETCHECK, id == checkId ? BST_CHECKED : BST_UNCHECKED);
}

// Returns the first checked id in tab order, or 0 when none in the range is checked.
int CDialog::GetCheckedRadioButton(int firstId, int lastId) const {
    for (auto& [id, h] : m_items)
        if (id >= firstId && id <= lastId && IsDlgButtonChecked(id) == BST_CHECKED) return id;
    return 0;
}

// Null is ignored. For a single-line edit, all of its text is also selected so typing replaces it.
void CDialog::GotoDlgCtrl(CWnd* control) {
    if (!control) return;
    control->SetFocus();
    if (auto* c = ControlOf(control);
        c && c->kind == DialogControlKind::Edit && c->focus && GTK_IS_ENTRY(c->focus))
        gtk_editable_select_region(GTK_EDITABLE(c->focus), 0, -1);
}

// Equivalent to v*baseX/4 and v*baseY/8 rounded half up: with baseX 6, x 5 gives (60+4)/8 = 8, and
// with baseY 13, y 14 gives (364+8)/16 = 23.
void CDialog::MapDialogRect(RECT* r) const {
    // Rounded to the nearest pixel, as MulDiv does.
    auto x = [this](LONG v) { return LONG((v * m_baseX * 2 + 4) / 8); };
    auto y = [this](LONG v) { return LONG((v * m_baseY * 2 + 8) / 16); };
    r->left = x(r->left);
    r->right = x(r->right);
    r->top = y(r->top);
    r->bottom = y(r->bottom);
}
