/*
 * Puts a GTK folder-chooser widget inside a dialog as a CFolderCtrl and tells the parent when the
 * chosen folder changes. CreateFolderControl builds the CWnd from a template and attaches a
 * FolderControl that holds the chooser and the folder last reported. Both chooser signals lead to
 * Changed, which sends FCN_SELCHANGE only when the folder differs from the one last reported, so
 * one change that fires both signals is reported once. GetFolder and SetFolder reach that
 * FolderControl through F and fail softly when it is missing.
 */
#include "platform/FolderCtrl.h"

#include <sys/stat.h>

#include "platform/detail/Control.h"
#include "platform/detail/ControlFactory.h"
#include "platform/detail/WndWidgets.h"

using namespace Platform::detail;

namespace {

struct FolderControl : Control {
    GtkFileChooser* chooser = nullptr;
    CStringW reported; // the folder the parent was last told of

    // Prefers the selected entry and falls back to the folder being shown; trailing slashes are
    // stripped but a lone "/" is kept, e.g. "/home/a//" becomes "/home/a".
    CStringW Current() const {
        gchar* name = gtk_file_chooser_get_filename(chooser);
        if (!name) name = gtk_file_chooser_get_current_folder(chooser);
        CStringW folder = name ? Wide(name) : CStringW();
        g_free(name);
        while (folder.GetLength() > 1 && folder[folder.GetLength() - 1] == L'/')
            folder = folder.Left(folder.GetLength() - 1);
        return folder;
    }
    void Changed() {
        const CStringW now = Current();
        // Empty results and repeats are dropped, which keeps a single report per new folder.
        if (now.IsEmpty() || now == reported) return;
        reported = now;
        // The program's own SetFolder is reported too (the dialog updates
        // its texts from it).
        const int q = quiet;
        quiet = 0;
        Command(FCN_SELCHANGE);
        quiet = q;
    }
};

void OnChooserChanged(GtkFileChooser*, gpointer data) {
    static_cast<FolderControl*>(data)->Changed();
}

// Null when the window has no FolderControl attached, e.g. when it was created without client
// widgets.
FolderControl* F(const CFolderCtrl* w) {
    return dynamic_cast<FolderControl*>(ControlOf(w));
}

} // namespace

namespace Platform::detail {
CWnd* CreateFolderControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent) {
    auto* w = new CFolderCtrl;
    DWORD style = WS_CHILD | ((t.flags & DCF_HIDDEN) ? 0u : DWORD(WS_VISIBLE));
    // A template id of -1 becomes 0xFFFF as the control id.
    if (!w->CreateEx(0, L"", L"", style, rect, parent, UINT(t.id == -1 ? 0xFFFF : t.id))) {
        delete w;
        return nullptr;
    }
    // Without client widgets the bare CWnd is returned; GetFolder then gives an empty string and
    // SetFolder returns FALSE.
    if (!WndWidgets::Client(w)) return w;
    auto* c = new FolderControl;
    c->kind = t.kind;
    c->flags = t.flags;
    GtkWidget* widget = gtk_file_chooser_widget_new(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    c->chooser = GTK_FILE_CHOOSER(widget);
    gtk_file_chooser_set_local_only(c->chooser, TRUE);
    gtk_file_chooser_set_create_folders(c->chooser, FALSE);
    // Selecting an entry and navigating into a folder raise different signals; both feed Changed.
    g_signal_connect(widget, "selection-changed", G_CALLBACK(OnChooserChanged), c);
    g_signal_connect(widget, "current-folder-changed", G_CALLBACK(OnChooserChanged), c);
    AttachControl(w, c, widget, widget);
    // Disabling comes after AttachControl so it applies to the widget just attached.
    if (t.flags & DCF_DISABLED) w->EnableWindow(FALSE);
    return w;
}
} // namespace Platform::detail

CStringW CFolderCtrl::GetFolder() const {
    auto* c = F(this);
    return c ? c->Current() : CStringW();
}

BOOL CFolderCtrl::SetFolder(const CStringW& folder) {
    auto* c = F(this);
    if (!c) return FALSE;
    CStringW path = folder;
    // Trimmed the same way as Current, so the value compared with reported matches what GetFolder
    // returns.
    while (path.GetLength() > 1 && path[path.GetLength() - 1] == L'/')
        path = path.Left(path.GetLength() - 1);
    const std::string utf8 = Utf8(path);
    struct stat st {};
    if (path.IsEmpty() || ::stat(utf8.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FALSE;
    // Shown with its content and nothing selected: it is the chosen one
    // until the user selects one of its folders.
    if (!gtk_file_chooser_set_current_folder(c->chooser, utf8.c_str())) return FALSE;
    // Reports at once rather than waiting for GTK's signal; if that signal fires later, reported
    // already holds the folder and nothing is sent twice.
    c->Changed();
    return TRUE;
}
