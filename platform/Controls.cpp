/*
 * Builds the standard dialog controls as GTK widgets inside each window's client frame, and routes
 * the MFC-style calls and messages to them. CreateDialogControl creates the CWnd and then a
 * Control subclass holding the widgets. AttachControl stores that control on the frame under a
 * quark, and ControlOf finds it there; the frame's data-destroy callback deletes it. The
 * DefWindowProc overrides of CButton, CEdit and CComboBox offer each message to the control's
 * DefProc first, then to CWnd. GTK signal handlers turn changes into WM_COMMAND through
 * Control::Command, which sends nothing while quiet is above zero; program-made changes are
 * wrapped in Quiet guards for that reason.
 */
#include "platform/Controls.h"

#include <algorithm>
#include <cwctype>

#include "platform/DC.h"
#include "platform/SysColors.h"
#include "platform/TextCodec.h"
#include "platform/detail/Control.h"
#include "platform/detail/ControlFactory.h"
#include "platform/detail/WndWidgets.h"

namespace Platform::detail {

// GTK takes UTF-8. The view spans the string's stored length, so the conversion does not stop at
// the first null character.
std::string Utf8(const CStringW& s) {
    return TextCodec::EncodeUtf8(std::wstring_view(s.GetString(), s.GetLength()));
}
// A null pointer, which GTK returns for example for a frame with no label, becomes the empty
// string.
CStringW Wide(const char* utf8) {
    return CStringW(TextCodec::DecodeUtf8OrCp1252(utf8 ? utf8 : ""));
}

// The key under which a control's frame holds it. Looked up by quark: a
// lookup by name compares the name with every key the widget holds, which
// costs more than many a control's own work (a tree filling many items
// looks its control up once per item).
static GQuark ControlKey() {
    // The static is initialised once, on the first call; every later call returns the same
    // interned quark.
    static const GQuark key = g_quark_from_static_string("trelvanix-control");
    return key;
}

// Returns null for a null window, for a window without a client frame, and for a frame that no
// control was attached to.
Control* ControlOf(const CWnd* wnd) {
    GtkWidget* frame = wnd ? WndWidgets::Client(wnd) : nullptr;
    return frame ? static_cast<Control*>(g_object_get_qdata(G_OBJECT(frame), ControlKey())) : nullptr;
}

// The ID is read from the window on each call. It is 0 when the handle no longer maps to a window.
UINT Control::Id() const {
    CWnd* w = CWnd::FromHandle(hwnd);
    return w ? w->GetDlgCtrlID() : 0;
}

// The ID goes in the low word of wParam, the notification code in the high word, and the control's
// handle in lParam.
void Control::Command(UINT code) {
    CWnd* w = CWnd::FromHandle(hwnd);
    CWnd* parent = w ? w->GetParent() : nullptr;
    // Nothing is sent while quiet is above zero. This is how changes the program makes itself stay
    // silent.
    if (!parent || quiet > 0) return;
    ::SendMessageW(parent->GetSafeHwnd(), WM_COMMAND, MAKEWPARAM(int(Id()), int(code)),
                   reinterpret_cast<LPARAM>(hwnd));
}

// The header's sender fields are filled before the parent check, so the caller's struct is stamped
// even when nothing is sent and 0 comes back.
LRESULT Control::Notify(NMHDR* nm, UINT code) {
    CWnd* w = CWnd::FromHandle(hwnd);
    CWnd* parent = w ? w->GetParent() : nullptr;
    nm->hwndFrom = hwnd;
    nm->idFrom = Id();
    nm->code = code;
    if (!parent) return 0;
    // The parent's reply to WM_NOTIFY is the result.
    return ::SendMessageW(parent->GetSafeHwnd(), WM_NOTIFY, Id(), reinterpret_cast<LPARAM>(nm));
}

namespace {
// Installed through SetControlTextHooks and called with a window's frame when its text is set. A
// frame with no control is left untouched.
void SetTextHook(GtkWidget* frame, const CStringW& text) {
    if (auto* c = static_cast<Control*>(g_object_get_qdata(G_OBJECT(frame), ControlKey()))) {
        // For every kind but an edit, the change is silenced, so setting a button's or combo box's
        // text sends no notification.
        Quiet q(c->kind == DialogControlKind::Edit ? nullptr : c); // an edit reports EN_CHANGE, as in Windows
        c->SetText(text);
    }
}
// Returns false when the frame has no control or the control cannot give its text, as with a
// button that has no widget.
bool GetTextHook(GtkWidget* frame, CStringW& text) {
    auto* c = static_cast<Control*>(g_object_get_qdata(G_OBJECT(frame), ControlKey()));
    return c && c->GetText(text);
}
// This is the destroy callback for the frame's data. It frees the control when the frame is
// finalized or another control replaces it under the key.
void DeleteControl(gpointer p) {
    delete static_cast<Control*>(p);
}
} // namespace

// Takes ownership of control in every case. The control is deleted at once when the window has no
// client frame; otherwise the frame holds it.
void AttachControl(CWnd* wnd, Control* control, GtkWidget* widget, GtkWidget* focus) {
    // The text hooks are installed on the first attach, before any control can be reached through
    // them.
    static bool hooked = false;
    if (!hooked) {
        SetControlTextHooks(&SetTextHook, &GetTextHook);
        hooked = true;
    }
    control->hwnd = wnd->GetSafeHwnd();
    control->frame = WndWidgets::Client(wnd);
    control->widget = widget;
    control->focus = focus;
    // Without a frame there is nothing to hold the control, and its widgets are never placed.
    if (!control->frame) {
        delete control;
        return;
    }
    // Any control attached to this frame before is replaced, and its destroy callback deletes it.
    g_object_set_qdata_full(G_OBJECT(control->frame), ControlKey(), control, &DeleteControl);
    if (widget) {
        CRect r;
        wnd->GetClientRect(&r);
        // The widget fills the client area from its origin. The fixed container places children at
        // their requested size, so the size request is what sets the widget's size.
        gtk_widget_set_size_request(widget, r.Width(), r.Height());
        gtk_fixed_put(GTK_FIXED(control->frame), widget, 0, 0);
        gtk_widget_show_all(widget);
        g_object_set_data(G_OBJECT(control->frame), "trelvanix-fill", widget);
    }
    if (focus) {
        g_object_set_data(G_OBJECT(control->frame), "trelvanix-focus", focus);
        // The frame itself is no tab stop; its widget is.
        gtk_widget_set_can_focus(control->frame, FALSE);
    }
}

} // namespace Platform::detail

using namespace Platform::detail;

namespace {

// ----- static text and group frame

// The box a static text lies in. It asks for no size of its own (the
// control's size is the template's, never what its text would need) and
// lays its label out at the control's width and the label's own height: a
// text taller than its control is cut at the control's edge, as the
// system's static control clips its text to its rectangle.
struct TxTextBox {
    // Needs no fields of its own. The GtkBin parent holds the one child, the label.
    GtkBin parent;
};
struct TxTextBoxClass {
    GtkBinClass parentClass;
};

// Defines tx_text_box_get_type and the parent-class pointer. The macro calls the two init
// functions below.
G_DEFINE_TYPE(TxTextBox, tx_text_box, GTK_TYPE_BIN)

void tx_text_box_init(TxTextBox* box) {
    // The box draws into its parent's window and needs no GdkWindow of its own.
    gtk_widget_set_has_window(GTK_WIDGET(box), FALSE);
}

// With constant size, GTK asks for no height-for-width. The label's wrapping therefore never feeds
// back into the box's request.
GtkSizeRequestMode TxTextBoxRequestMode(GtkWidget*) {
    return GTK_SIZE_REQUEST_CONSTANT_SIZE;
}

// Asking for zero in both directions keeps containers from sizing the box to its text.
void TxTextBoxPreferred(GtkWidget*, gint* minimum, gint* natural) {
    *minimum = *natural = 0;
}

void TxTextBoxPreferredFor(GtkWidget*, gint, gint* minimum, gint* natural) {
    *minimum = *natural = 0;
}

// The box takes exactly what the parent gives. The label may get more and is clipped to the box.
void TxTextBoxAllocate(GtkWidget* widget, GtkAllocation* a) {
    gtk_widget_set_allocation(widget, a);
    gtk_widget_set_clip(widget, a); // what lies outside is not drawn
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    if (!child || !gtk_widget_get_visible(child)) return;
    int minWidth = 0, naturalWidth = 0;
    gtk_widget_get_preferred_width(child, &minWidth, &naturalWidth);
    // The label gets at least its minimum width, even beyond the box. For example, a 60-pixel box
    // holding a label whose longest word needs 80 pixels gives the label 80, and the clip cuts it
    // at 60.
    GtkAllocation c{a->x, a->y, std::max(a->width, minWidth), 0};
    int minHeight = 0, naturalHeight = 0;
    gtk_widget_get_preferred_height_for_width(child, c.width, &minHeight, &naturalHeight);
    // Height works the same way. A label needing 50 pixels at that width, in a 30-pixel box, gets
    // 50 and shows its top 30 (yalign is 0).
    c.height = std::max(a->height, minHeight);
    gtk_widget_size_allocate(child, &c);
}

// Overrides every sizing method, so no default GtkBin path can return the child's own size.
void tx_text_box_class_init(TxTextBoxClass* c) {
    GtkWidgetClass* w = GTK_WIDGET_CLASS(c);
    w->get_request_mode = TxTextBoxRequestMode;
    w->get_preferred_width = TxTextBoxPreferred;
    w->get_preferred_height = TxTextBoxPreferred;
    w->get_preferred_height_for_width = TxTextBoxPreferredFor;
    w->get_preferred_width_for_height = TxTextBoxPreferredFor;
    w->size_allocate = TxTextBoxAllocate;
}

// Serves both static texts and group frames. For a group, widget is the GtkFrame and label stays
// null; for a text, label is the GtkLabel inside the text box.
struct StaticControl : Control {
    GtkWidget* label = nullptr;
    bool GetText(CStringW& t) override {
        // Wide turns a frame with no label into an empty text.
        t = Wide(kind == DialogControlKind::Group ? gtk_frame_get_label(GTK_FRAME(widget))
                                                  : gtk_label_get_text(GTK_LABEL(label)));
        return true;
    }
    bool SetText(const CStringW& t) override {
        // An empty text removes the frame's label rather than leaving an empty one in its border.
        if (kind == DialogControlKind::Group)
            gtk_frame_set_label(GTK_FRAME(widget), t.IsEmpty() ? nullptr : Utf8(t).c_str());
        else
            gtk_label_set_text(GTK_LABEL(label), Utf8(t).c_str()); // plain text, never markup
        return true;
    }
};

// ----- buttons
struct ButtonControl : Control {
    GtkWidget* noneRadio = nullptr; // the hidden radio that is active when none of the group is
    // Only the owner-drawn button sets this, between mouse down and mouse up. BM_GETSTATE and
    // OnPaint read it.
    bool pressed = false;
    bool GetText(CStringW& t) override {
        // Owner-drawn buttons have no widget and so no text of their own here.
        if (!widget) return false;
        t = Wide(gtk_button_get_label(GTK_BUTTON(widget)));
        return true;
    }
    bool SetText(const CStringW& t) override {
        if (!widget) return false;
        gtk_button_set_label(GTK_BUTTON(widget), Utf8(t).c_str());
        return true;
    }
    bool IsToggle() const { return kind == DialogControlKind::Check || kind == DialogControlKind::Radio; }
    // Push and owner-drawn buttons always read as unchecked.
    int GetCheck() const {
        return IsToggle() && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget)) ? BST_CHECKED
                                                                                     : BST_UNCHECKED;
    }
    void SetCheck(int check) {
        if (!IsToggle()) return;
        // Setting the toggle state emits clicked. The guard keeps OnButtonClicked from notifying
        // and from unchecking the radio's group.
        Quiet q(this);
        // Any value other than BST_CHECKED unchecks. A radio is turned off by turning its hidden
        // partner on, since the active member of a GTK radio group cannot simply be set inactive.
        if (check == BST_CHECKED)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), TRUE);
        else if (noneRadio)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(noneRadio), TRUE);
        else
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widget), FALSE);
    }
    // Releases the reference taken when the partner was sunk at creation.
    ~ButtonControl() override {
        if (noneRadio) g_object_unref(noneRadio);
    }
    // The check-state messages are answered for every kind. Mouse and key messages are taken only
    // for an owner-drawn button; returning false hands the message to CWnd.
    bool DefProc(CWnd* w, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override {
        switch (msg) {
        case BM_GETCHECK:
            r = GetCheck();
            return true;
        case BM_SETCHECK:
            SetCheck(int(wp));
            r = 0;
            return true;
        case BM_GETSTATE:
            // For example, an owner-drawn button held down gives 0 | 4 = 4, and a checked box
            // gives 1.
            r = GetCheck() | (pressed ? BST_PUSHED : 0);
            return true;
        case BM_CLICK:
            // With a widget, the click goes through GTK, so OnButtonClicked handles radio grouping
            // and the notification. An owner-drawn button sends BN_CLICKED directly. Neither path
            // is quieted.
            if (widget)
                gtk_button_clicked(GTK_BUTTON(widget));
            else
                Command(BN_CLICKED);
            r = 0;
            return true;
        default:
            break;
        }
        if (kind != DialogControlKind::OwnerDraw) return false;
        // The owner-drawn button's own mouse handling.
        switch (msg) {
        case WM_LBUTTONDOWN:
            pressed = true;
            // Capturing the mouse keeps the button-up coming here even after the pointer leaves,
            // so the release test below can decide.
            w->SetCapture();
            w->Invalidate();
            r = 0;
            return true;
        case WM_LBUTTONUP: {
            bool was = pressed;
            pressed = false;
            CWnd::ReleaseCapture();
            w->Invalidate();
            // For example, on a 75 by 23 button, a release at (80, 10) lies outside, so no click
            // is sent. PtInRect also excludes the right and bottom edges.
            CRect rc;
            w->GetClientRect(&rc);
            // Released over the button: a click.
            if (was && rc.PtInRect(CPoint(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)))) Command(BN_CLICKED);
            r = 0;
            return true;
        }
        case WM_KEYDOWN:
            // Only the space key clicks, but every key-down is consumed here.
            if (wp == VK_SPACE) Command(BN_CLICKED);
            r = 0;
            return true;
        default:
            return false;
        }
    }
};

void OnButtonClicked(GtkButton*, gpointer data) {
    auto* c = static_cast<ButtonControl*>(data);
    // A clicked signal that leaves a radio off is ignored. Only the radio that ends up on reports.
    if (c->kind == DialogControlKind::Radio && !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c->widget)))
        return;
    // quiet is zero only for a user's click or BM_CLICK. A program's SetCheck leaves the rest of
    // the group as it is, as the header says.
    if (c->kind == DialogControlKind::Radio && c->quiet == 0) {
        // An automatic radio button: the others of its group go off.
        auto* group =
            static_cast<std::vector<HWND>*>(g_object_get_data(G_OBJECT(c->frame), "trelvanix-group"));
        // The frame may hold its group's window list under this key; without one, only this button
        // changes. The cast skips any listed window that is not a button. Each SetCheck(0) runs
        // quieted, so the others send nothing.
        if (group)
            for (HWND h : *group)
                if (h != c->hwnd)
                    if (auto* o = dynamic_cast<ButtonControl*>(ControlOf(CWnd::FromHandle(h))))
                        o->SetCheck(0);
    }
    // The notification comes after the rest of the group is off, so a parent reading the group
    // sees the new state.
    c->Command(BN_CLICKED);
}

// ----- edit boxes
struct EditControl : Control {
    GtkWidget* entry = nullptr;      // single line
    GtkTextBuffer* buffer = nullptr; // multiline
    // Stored for both kinds, but only a single-line entry enforces it.
    UINT limit = 0;
    bool GetText(CStringW& t) override {
        if (entry) {
            t = Wide(gtk_entry_get_text(GTK_ENTRY(entry)));
        } else {
            GtkTextIter a, b;
            gtk_text_buffer_get_bounds(buffer, &a, &b);
            // The hidden characters are included too, so the text is the whole buffer.
            char* s = gtk_text_buffer_get_text(buffer, &a, &b, TRUE);
            t = Wide(s);
            g_free(s);
            // GTK keeps bare newlines and callers expect CR LF, so "a\nb" comes back as "a\r\nb".
            // A single-line entry is not converted.
            t.Replace(L"\n", L"\r\n");
        }
        return true;
    }
    bool SetText(const CStringW& text) override {
        if (entry) {
            gtk_entry_set_text(GTK_ENTRY(entry), Utf8(text).c_str());
        } else {
            CStringW t = text;
            // The reverse conversion. "a\r\nb" is stored as "a\nb", so a round trip gives back the
            // same text.
            t.Replace(L"\r\n", L"\n");
            gtk_text_buffer_set_text(buffer, Utf8(t).c_str(), -1);
        }
        return true;
    }
    bool DefProc(CWnd*, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override {
        r = 0;
        switch (msg) {
        case EM_SETSEL:
            // Only a single-line entry selects; a multiline edit ignores the message but still
            // counts it as handled. A negative end selects to the end of the text, as GTK reads
            // it.
            if (entry) gtk_editable_select_region(GTK_EDITABLE(entry), int(wp), int(lp));
            return true;
        case EM_LIMITTEXT:
            limit = UINT(wp);
            // GtkEntry takes at most 65535, so a limit of 100000 becomes 65535. A zero means no
            // limit to GTK.
            if (entry) gtk_entry_set_max_length(GTK_ENTRY(entry), int(std::min<UINT>(limit, 65535)));
            return true;
        case EM_SETREADONLY:
            // For a multiline edit, focus is the text view itself, not its scrolled window.
            if (entry)
                gtk_editable_set_editable(GTK_EDITABLE(entry), !wp);
            else
                gtk_text_view_set_editable(GTK_TEXT_VIEW(focus), !wp);
            r = TRUE;
            return true;
        default:
            return false;
        }
    }
};

// Connected to the entry's or the text buffer's changed signal. A text set through the window also
// reports, since SetTextHook leaves edits unquieted.
void OnEditChanged(GtkWidget*, gpointer data) {
    static_cast<EditControl*>(data)->Command(EN_CHANGE);
}

// Returning FALSE lets GTK's own focus handling run as well.
gboolean OnEditFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Control*>(data)->Command(EN_SETFOCUS);
    return FALSE;
}
gboolean OnEditFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<Control*>(data)->Command(EN_KILLFOCUS);
    return FALSE;
}

// Digits only: other characters typed or pasted are refused.
void OnDigitsInsert(GtkEditable* e, const gchar* text, gint length, gint*, gpointer) {
    // The test is per byte, and any byte outside ASCII digits refuses the whole insertion. A paste
    // of "12a" inserts nothing, and ReplaceSel on such an entry is filtered the same way.
    for (gint i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9') {
            // Stopping the emission keeps the default handler from inserting the text.
            g_signal_stop_emission_by_name(e, "insert-text");
            gtk_widget_error_bell(GTK_WIDGET(e));
            return;
        }
}

// ----- combo boxes
struct ComboControl : Control {
    GtkListStore* store = nullptr; // column 0 text, column 1 item data
    // With an edit field, the text is the field's contents. Otherwise it is the selected item's
    // text, or empty when nothing is selected.
    bool GetText(CStringW& t) override {
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)); child && GTK_IS_ENTRY(child)) {
            t = Wide(gtk_entry_get_text(GTK_ENTRY(child)));
            return true;
        }
        int sel = gtk_combo_box_get_active(GTK_COMBO_BOX(widget));
        t = sel >= 0 ? ItemText(sel) : CStringW();
        return true;
    }
    bool SetText(const CStringW& t) override {
        // A drop-down list with no edit field ignores the text but still reports success.
        if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget)); child && GTK_IS_ENTRY(child))
            gtk_entry_set_text(GTK_ENTRY(child), Utf8(t).c_str());
        return true;
    }
    int Count() const { return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), nullptr); }
    CStringW ItemText(int i) const {
        GtkTreeIter it;
        // A negative or too large index gives an empty string.
        if (i < 0 || !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), &it, nullptr, i)) return {};
        gchar* s = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(store), &it, 0, &s, -1);
        CStringW t = Wide(s);
        g_free(s);
        return t;
    }
    // Both sides are lowered with towlower, one wide character at a time, before comparing.
    int Find(int start, const wchar_t* text, bool exact) const {
        int n = Count();
        if (n == 0 || !text) return CB_ERR;
        std::wstring want(text);
        for (auto& ch : want)
            ch = wchar_t(std::towlower(wint_t(ch)));
        // The search starts after start and wraps round, so start itself is checked last. With 5
        // items and start 3, the order is 4, 0, 1, 2, 3. A start out of range, such as -1, begins
        // at 0.
        int from = (start < 0 || start >= n) ? 0 : start + 1;
        for (int k = 0; k < n; ++k) {
            int i = (from + k) % n;
            std::wstring have(ItemText(i).GetString());
            for (auto& ch : have)
                ch = wchar_t(std::towlower(wint_t(ch)));
            // As a prefix, an empty text matches the first item checked. An item shorter than the
            // text never matches.
            if (exact ? have == want : have.compare(0, want.size(), want) == 0) return i;
        }
        return CB_ERR;
    }
    bool DefProc(CWnd*, UINT msg, WPARAM wp, LPARAM, LRESULT& r) override {
        switch (msg) {
        case CB_GETCOUNT:
            r = Count();
            return true;
        case CB_GETCURSEL:
            r = gtk_combo_box_get_active(GTK_COMBO_BOX(widget));
            return true;
        case CB_SETCURSEL: {
            // The guard keeps OnComboChanged from sending CBN_SELCHANGE for the program's choice.
            Quiet q(this);
            int i = int(wp);
            // Any index out of range, -1 included, clears the selection and returns CB_ERR. With 3
            // items, SetCurSel(5) clears and returns -1.
            gtk_combo_box_set_active(GTK_COMBO_BOX(widget), i >= 0 && i < Count() ? i : -1);
            r = i >= 0 && i < Count() ? i : CB_ERR;
            return true;
        }
        default:
            return false;
        }
    }
};

void OnComboChanged(GtkComboBox* box, gpointer data) {
    auto* c = static_cast<ComboControl*>(data);
    // Only a change that leaves an item selected reports. One that clears the selection sends
    // nothing.
    if (gtk_combo_box_get_active(box) >= 0) c->Command(CBN_SELCHANGE);
}
void OnComboEntryChanged(GtkEditable*, gpointer data) {
    auto* c = static_cast<ComboControl*>(data);
    // While an item is active, changes in the field send nothing. Only text with no item selected
    // reports CBN_EDITCHANGE.
    if (gtk_combo_box_get_active(GTK_COMBO_BOX(c->widget)) < 0) c->Command(CBN_EDITCHANGE);
}

// Center wins when both flags are set, and neither flag gives left.
float XAlign(DWORD flags) {
    return (flags & DCF_CENTER) ? 0.5f : (flags & DCF_RIGHT) ? 1.0f : 0.0f;
}

// Returns null when the window has no control or has a control of another class.
template <class T> T* ControlAs(const CWnd* w) {
    return dynamic_cast<T*>(ControlOf(w));
}

} // namespace

// ----- building a control from a template line

namespace Platform {

CWnd* CreateDialogControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent) {
    // A null from the factory means the kind is not a special one, so it is built here.
    if (CWnd* special = detail::CreateSpecialControl(t, rect, parent)) return special;
    CWnd* wnd = nullptr;
    switch (t.kind) {
    case DialogControlKind::Button:
    case DialogControlKind::Default:
    case DialogControlKind::Check:
    case DialogControlKind::Radio:
    case DialogControlKind::OwnerDraw:
        wnd = new CButton;
        break;
    case DialogControlKind::Edit:
        wnd = new CEdit;
        break;
    case DialogControlKind::Combo:
        wnd = new CComboBox;
        break;
    // Every other kind becomes a plain static window, including a special kind whose factory
    // returned nothing.
    default:
        wnd = new CStatic;
        break;
    }
    DWORD style = WS_CHILD | WS_VISIBLE;
    if (t.flags & DCF_HIDDEN) style &= ~WS_VISIBLE;
    // An ID of -1 (IDC_STATIC) is stored as 0xFFFF, the value -1 takes as an unsigned 16-bit ID.
    if (!wnd->CreateEx(0, L"", t.text.GetString(), style, rect, parent, UINT(t.id == -1 ? 0xFFFF : t.id))) {
        // A window that failed to create is freed here and never reaches the caller.
        delete wnd;
        return nullptr;
    }
    // The window then has no Control, so ControlOf gives null and the message overrides fall back
    // to CWnd.
    if (!WndWidgets::Client(wnd)) return wnd; // no display
    GtkWidget* widget = nullptr;
    GtkWidget* focus = nullptr;
    Control* control = nullptr;
    // Converted once and shared by every branch below.
    std::string text = Utf8(t.text);
    switch (t.kind) {
    case DialogControlKind::Static: {
        auto* c = new StaticControl;
        c->label = gtk_label_new(text.c_str());
        // The label is wrapped, top-aligned and placed in the text box, so a long text wraps at
        // the template's width and is cut at its bottom.
        gtk_label_set_line_wrap(GTK_LABEL(c->label), TRUE);
        gtk_label_set_xalign(GTK_LABEL(c->label), XAlign(t.flags));
        gtk_label_set_yalign(GTK_LABEL(c->label), 0.0f);
        gtk_label_set_justify(GTK_LABEL(c->label), (t.flags & DCF_CENTER)  ? GTK_JUSTIFY_CENTER
                                                   : (t.flags & DCF_RIGHT) ? GTK_JUSTIFY_RIGHT
                                                                           : GTK_JUSTIFY_LEFT);
        widget = GTK_WIDGET(g_object_new(tx_text_box_get_type(), nullptr));
        gtk_container_add(GTK_CONTAINER(widget), c->label);
        control = c;
        break;
    }
    case DialogControlKind::Group: {
        auto* c = new StaticControl;
        // An empty text gives a frame with no label at all.
        widget = gtk_frame_new(t.text.IsEmpty() ? nullptr : text.c_str());
        control = c;
        break;
    }
    case DialogControlKind::Button:
    case DialogControlKind::Default:
    case DialogControlKind::Check:
    case DialogControlKind::Radio: {
        auto* c = new ButtonControl;
        if (t.kind == DialogControlKind::Check) {
            widget = gtk_check_button_new_with_label(text.c_str());
        } else if (t.kind == DialogControlKind::Radio) {
            // Radio buttons may all be off, as in Windows: each has a hidden
            // partner that is active when it is not.
            c->noneRadio = gtk_radio_button_new(nullptr);
            // Sinking the floating reference keeps the partner alive, since it never enters a
            // container, until the destructor releases it.
            g_object_ref_sink(c->noneRadio);
            // Joining the partner's group is what lets SetCheck turn this radio off.
            widget =
                gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(c->noneRadio), text.c_str());
        } else {
            widget = gtk_button_new_with_label(text.c_str());
        }
        if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); label && GTK_IS_LABEL(label)) {
            // Underscores in the text show as written instead of marking a mnemonic.
            gtk_label_set_use_underline(GTK_LABEL(label), FALSE);
            if (t.kind == DialogControlKind::Check || t.kind == DialogControlKind::Radio) {
                gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
                gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
            }
        }
        // A default button gets the theme's style for the suggested action.
        if (t.kind == DialogControlKind::Default)
            gtk_style_context_add_class(gtk_widget_get_style_context(widget), "suggested-action");
        focus = widget;
        g_signal_connect(widget, "clicked", G_CALLBACK(OnButtonClicked), c);
        control = c;
        break;
    }
    case DialogControlKind::OwnerDraw: {
        // An owner-drawn button has no widget. The frame itself takes focus and clicks through
        // DefProc, and it paints through CButton::OnPaint.
        control = new ButtonControl;
        gtk_widget_set_can_focus(WndWidgets::Client(wnd), TRUE);
        break;
    }
    case DialogControlKind::Edit: {
        auto* c = new EditControl;
        if (t.flags & DCF_MULTILINE) {
            GtkWidget* view = gtk_text_view_new();
            // Wrapping at word or character keeps the text within the width, which is why there is
            // no horizontal scroll bar below.
            gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
            gtk_text_view_set_editable(GTK_TEXT_VIEW(view), !(t.flags & DCF_READONLY));
            c->buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
            gtk_text_buffer_set_text(c->buffer, text.c_str(), -1);
            // The scrolled window is what fills the control; the view inside it takes the focus.
            widget = gtk_scrolled_window_new(nullptr, nullptr);
            gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget), GTK_POLICY_NEVER,
                                           GTK_POLICY_AUTOMATIC);
            gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(widget), GTK_SHADOW_IN);
            gtk_container_add(GTK_CONTAINER(widget), view);
            focus = view;
            // For a multiline edit, the buffer's changed signal drives EN_CHANGE.
            g_signal_connect(c->buffer, "changed", G_CALLBACK(OnEditChanged), c);
        } else {
            c->entry = widget = focus = gtk_entry_new();
            gtk_entry_set_text(GTK_ENTRY(c->entry), text.c_str());
            // A width of one character keeps the entry's own width from exceeding the template
            // rectangle. AttachControl's size request gives it its real width.
            gtk_entry_set_width_chars(GTK_ENTRY(c->entry), 1);
            gtk_entry_set_alignment(GTK_ENTRY(c->entry), XAlign(t.flags));
            if (t.flags & DCF_PASSWORD) gtk_entry_set_visibility(GTK_ENTRY(c->entry), FALSE);
            if (t.flags & DCF_READONLY) gtk_editable_set_editable(GTK_EDITABLE(c->entry), FALSE);
            if (t.flags & DCF_DIGITS) {
                gtk_entry_set_input_purpose(GTK_ENTRY(c->entry), GTK_INPUT_PURPOSE_DIGITS);
                g_signal_connect(c->entry, "insert-text", G_CALLBACK(OnDigitsInsert), nullptr);
            }
            g_signal_connect(c->entry, "changed", G_CALLBACK(OnEditChanged), c);
        }
        // The focus signals go on the widget that takes focus: the entry or the text view.
        g_signal_connect(focus, "focus-in-event", G_CALLBACK(OnEditFocusIn), c);
        g_signal_connect(focus, "focus-out-event", G_CALLBACK(OnEditFocusOut), c);
        control = c;
        break;
    }
    case DialogControlKind::Combo: {
        auto* c = new ComboControl;
        // Item data is kept as a 64-bit column, wide enough for a UINT_PTR.
        c->store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_UINT64);
        if (t.flags & DCF_DROPDOWN) {
            widget = gtk_combo_box_new_with_model_and_entry(GTK_TREE_MODEL(c->store));
            gtk_combo_box_set_entry_text_column(GTK_COMBO_BOX(widget), 0);
            GtkWidget* entry = gtk_bin_get_child(GTK_BIN(widget));
            // The same narrow width as a plain edit, so the field keeps to the template's width.
            gtk_entry_set_width_chars(GTK_ENTRY(entry), 1);
            g_signal_connect(entry, "changed", G_CALLBACK(OnComboEntryChanged), c);
            focus = entry;
        } else {
            widget = gtk_combo_box_new_with_model(GTK_TREE_MODEL(c->store));
            // The list without an edit field needs its own text renderer for column 0.
            GtkCellRenderer* cell = gtk_cell_renderer_text_new();
            // The box keeps its template's width whatever it lists: a longer
            // entry is cut short with an ellipsis, in the box and its list.
            g_object_set(cell, "ellipsize", PANGO_ELLIPSIZE_END, "max-width-chars", 1, nullptr);
            gtk_cell_layout_pack_start(GTK_CELL_LAYOUT(widget), cell, TRUE);
            gtk_cell_layout_set_attributes(GTK_CELL_LAYOUT(widget), cell, "text", 0, nullptr);
            focus = widget;
        }
        // The box took its own reference to the store. Dropping the creator's reference leaves the
        // box as the store's only owner, and c->store stays valid as long as the box lives.
        g_object_unref(c->store); // the combo box holds it
        for (const CStringW& item : t.items) {
            GtkTreeIter it;
            gtk_list_store_append(c->store, &it);
            // Template items start with zero as their item data.
            gtk_list_store_set(c->store, &it, 0, Utf8(item).c_str(), 1, guint64(0), -1);
        }
        // The box's changed signal reports selection changes; OnComboChanged filters it.
        g_signal_connect(widget, "changed", G_CALLBACK(OnComboChanged), c);
        control = c;
        break;
    }
    default:
        control = new StaticControl; // an empty place (html without its page)
        widget = nullptr;
        break;
    }
    // Set after the switch because each branch builds a different subclass.
    control->kind = t.kind;
    control->flags = t.flags;
    // From here the frame owns the control.
    AttachControl(wnd, control, widget, focus);
    if (t.flags & DCF_DISABLED) wnd->EnableWindow(FALSE);
    return wnd;
}

} // namespace Platform

// ----- CButton

int CButton::GetCheck() const {
    // The const_cast is needed only because SendMessageW is not const; BM_GETCHECK changes
    // nothing.
    return int(const_cast<CButton*>(this)->SendMessageW(BM_GETCHECK));
}
void CButton::SetCheck(int check) {
    SendMessageW(BM_SETCHECK, WPARAM(check));
}
UINT CButton::GetState() const {
    return UINT(const_cast<CButton*>(this)->SendMessageW(BM_GETSTATE));
}

LRESULT CButton::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    // The control's DefProc sees the message first. A window without a control, or a message
    // DefProc does not take, goes to CWnd.
    if (Control* c = ControlOf(this); c && c->DefProc(this, message, wParam, lParam, r)) return r;
    return CWnd::DefWindowProc(message, wParam, lParam);
}

// The WM_DRAWITEM that the parent reflects back lands here. DrawItem paints, and the message
// counts as handled.
BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        if (result) *result = TRUE;
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wParam, lParam, result);
}

BOOL CButton::OnEraseBkgnd(CDC* dc) {
    CRect r;
    GetClientRect(&r);
    // The background is filled with the button-face colour before the paint.
    dc->FillSolidRect(r, GetSysColor(COLOR_BTNFACE));
    return TRUE;
}

void CButton::OnPaint() {
    auto* c = static_cast<ButtonControl*>(ControlOf(this));
    CWnd* parent = GetParent();
    // Only owner-drawn buttons are painted here, and only when there is a parent to receive
    // WM_DRAWITEM.
    if (!c || c->kind != DialogControlKind::OwnerDraw || !parent) return;
    CDC dc(CurrentPaintContext());
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = GetDlgCtrlID();
    dis.itemAction = ODA_DRAWENTIRE;
    // For example, a pressed, enabled, unfocused button gets ODS_SELECTED alone.
    dis.itemState = (c->pressed ? UINT(ODS_SELECTED) : 0u) | (IsWindowEnabled() ? 0u : UINT(ODS_DISABLED)) |
                    (::GetFocus() == this ? UINT(ODS_FOCUS) : 0u);
    dis.hwndItem = GetSafeHwnd();
    // hDC points to the local CDC, which lives only while the parent handles the message.
    dis.hDC = &dc;
    GetClientRect(&dis.rcItem);
    ::SendMessageW(parent->GetSafeHwnd(), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

// ----- CEdit

LRESULT CEdit::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Edit messages go first to EditControl::DefProc, then to CWnd.
    LRESULT r = 0;
    if (Control* c = ControlOf(this); c && c->DefProc(this, message, wParam, lParam, r)) return r;
    return CWnd::DefWindowProc(message, wParam, lParam);
}

void CEdit::SetSel(int start, int end, BOOL) {
    SendMessageW(EM_SETSEL, WPARAM(start), LPARAM(end));
}

void CEdit::GetSel(int& start, int& end) const {
    start = end = 0;
    // A multiline edit always reports 0, 0. With no selection, both values are the caret position.
    if (auto* c = ControlAs<EditControl>(this); c && c->entry)
        gtk_editable_get_selection_bounds(GTK_EDITABLE(c->entry), &start, &end);
}

void CEdit::ReplaceSel(const wchar_t* text, BOOL) {
    auto* c = ControlAs<EditControl>(this);
    if (!c) return;
    std::string s = Utf8(CStringW(text ? text : L""));
    if (c->entry) {
        // The selection is deleted first, so the caret stands where the selection began, and the
        // insertion goes there.
        gtk_editable_delete_selection(GTK_EDITABLE(c->entry));
        int pos = gtk_editable_get_position(GTK_EDITABLE(c->entry));
        // The length is in UTF-8 bytes. pos moves past the inserted text, and the caret is set
        // after it.
        gtk_editable_insert_text(GTK_EDITABLE(c->entry), s.c_str(), int(s.size()), &pos);
        gtk_editable_set_position(GTK_EDITABLE(c->entry), pos);
    } else {
        // The multiline path does the same on the buffer, inserting at the cursor where the
        // deleted selection was.
        gtk_text_buffer_delete_selection(c->buffer, TRUE, TRUE);
        gtk_text_buffer_insert_at_cursor(c->buffer, s.c_str(), int(s.size()));
    }
}

void CEdit::SetLimitText(UINT max) {
    SendMessageW(EM_LIMITTEXT, max);
}
BOOL CEdit::SetReadOnly(BOOL readOnly) {
    return BOOL(SendMessageW(EM_SETREADONLY, WPARAM(readOnly)));
}

// ----- CComboBox

LRESULT CComboBox::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    if (Control* c = ControlOf(this); c && c->DefProc(this, message, wParam, lParam, r)) return r;
    return CWnd::DefWindowProc(message, wParam, lParam);
}

// An index of -1 appends.
int CComboBox::AddString(const wchar_t* text) {
    return InsertString(-1, text);
}

int CComboBox::InsertString(int index, const wchar_t* text) {
    auto* c = ControlAs<ComboControl>(this);
    if (!c) return CB_ERR;
    // Changing the list is quieted, so the store's changes raise no selection notification.
    Quiet q(c);
    int n = c->Count();
    // An out-of-range index appends. With 3 items, index 7 or -1 inserts at 3 and returns 3.
    if (index < 0 || index > n) index = n;
    GtkTreeIter it;
    gtk_list_store_insert(c->store, &it, index);
    gtk_list_store_set(c->store, &it, 0, Utf8(CStringW(text ? text : L"")).c_str(), 1, guint64(0), -1);
    return index;
}

// On success the result is the new count of items; a bad index gives CB_ERR.
int CComboBox::DeleteString(UINT index) {
    auto* c = ControlAs<ComboControl>(this);
    GtkTreeIter it;
    if (!c || !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(c->store), &it, nullptr, int(index)))
        return CB_ERR;
    Quiet q(c);
    gtk_list_store_remove(c->store, &it);
    return c->Count();
}

// The list is cleared under a guard, so clearing the selection along with it sends nothing.
void CComboBox::ResetContent() {
    if (auto* c = ControlAs<ComboControl>(this)) {
        Quiet q(c);
        gtk_list_store_clear(c->store);
    }
}

int CComboBox::GetCount() const {
    return int(const_cast<CComboBox*>(this)->SendMessageW(CB_GETCOUNT));
}
int CComboBox::GetCurSel() const {
    return int(const_cast<CComboBox*>(this)->SendMessageW(CB_GETCURSEL));
}
int CComboBox::SetCurSel(int index) {
    return int(SendMessageW(CB_SETCURSEL, WPARAM(index)));
}

void CComboBox::GetLBText(int index, CStringW& text) const {
    auto* c = ControlAs<ComboControl>(this);
    // An index out of range gives an empty text.
    text = c ? c->ItemText(index) : CStringW();
}

int CComboBox::GetLBTextLen(int index) const {
    auto* c = ControlAs<ComboControl>(this);
    if (!c || index < 0 || index >= c->Count()) return CB_ERR;
    // The length is counted in wide characters of the item's text.
    return c->ItemText(index).GetLength();
}

int CComboBox::FindString(int start, const wchar_t* prefix) const {
    auto* c = ControlAs<ComboControl>(this);
    return c ? c->Find(start, prefix, false) : CB_ERR;
}

int CComboBox::FindStringExact(int start, const wchar_t* text) const {
    auto* c = ControlAs<ComboControl>(this);
    return c ? c->Find(start, text, true) : CB_ERR;
}

int CComboBox::SelectString(int start, const wchar_t* prefix) {
    int i = FindString(start, prefix);
    // SetCurSel is quieted, so the selection is made without CBN_SELCHANGE.
    if (i != CB_ERR) SetCurSel(i);
    return i;
}

int CComboBox::SetItemData(int index, UINT_PTR data) {
    auto* c = ControlAs<ComboControl>(this);
    GtkTreeIter it;
    if (!c || index < 0 || !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(c->store), &it, nullptr, index))
        return CB_ERR;
    // The value is stored widened to 64 bits and returned as a UINT_PTR by GetItemData.
    gtk_list_store_set(c->store, &it, 1, guint64(data), -1);
    return 0;
}

UINT_PTR CComboBox::GetItemData(int index) const {
    auto* c = ControlAs<ComboControl>(this);
    // A bad index gives 0, the same as an item whose stored data is 0.
    GtkTreeIter it;
    if (!c || index < 0 || !gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(c->store), &it, nullptr, index))
        return 0;
    guint64 v = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(c->store), &it, 1, &v, -1);
    return UINT_PTR(v);
}
