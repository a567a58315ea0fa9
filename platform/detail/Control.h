// Toolkit side of the dialog controls: every control window (a CWnd whose
// client widget is a GtkFixed) holds one Control record with its GTK widget.
// The record belongs to the window's widget, so it follows the window when
// another object subclasses it.
#pragma once

#include <memory>

#include <gtk/gtk.h>

#include "platform/DialogTemplate.h"
#include "platform/Wnd.h"

namespace Platform::detail {

struct Control {
    virtual ~Control() = default;
    HWND hwnd = nullptr;
    GtkWidget* frame = nullptr;  // the window's own client widget
    GtkWidget* widget = nullptr; // the control's widget, filling the frame
    GtkWidget* focus = nullptr;  // the widget that takes the keyboard focus
    DialogControlKind kind = DialogControlKind::Static;
    DWORD flags = 0;
    int quiet = 0; // > 0 while the program changes the control: no notifications

    virtual bool GetText(CStringW&) { return false; }
    virtual bool SetText(const CStringW&) { return false; }
    // Default handling of a message sent to the control; false: not its own.
    virtual bool DefProc(CWnd*, UINT, WPARAM, LPARAM, LRESULT&) { return false; }

    UINT Id() const;
    // WM_COMMAND with the code to the parent.
    void Command(UINT code);
    // WM_NOTIFY to the parent (the header is filled in here).
    LRESULT Notify(NMHDR* nm, UINT code);
};

struct Quiet {
    Control* c;
    explicit Quiet(Control* c) : c(c) {
        if (c) ++c->quiet;
    }
    ~Quiet() {
        if (c) --c->quiet;
    }
};

Control* ControlOf(const CWnd* wnd);
// Puts the control's widget into the window and hands the record to it.
void AttachControl(CWnd* wnd, Control* control, GtkWidget* widget, GtkWidget* focus);

std::string Utf8(const CStringW& s);
CStringW Wide(const char* utf8);

void SetControlTextHooks(void (*set)(GtkWidget*, const CStringW&), bool (*get)(GtkWidget*, CStringW&));

// The style class that drops the theme's minimum sizes (see Dialog.cpp).
void InstallDialogCss();

} // namespace Platform::detail
