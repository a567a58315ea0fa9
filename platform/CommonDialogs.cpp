/*
 * Shows message boxes, the folder chooser and the file chooser with GTK. Each first defers to a
 * test hook when one is set, and without a display it gives a fixed answer instead. Every GTK
 * dialog runs through RunDialog, which keeps it on a stack of waiting dialogs. DismissOpenDialogs
 * answers that stack innermost first and then runs the dismiss handlers registered by the
 * program's own dialogs. Text goes to GTK as UTF-8 and comes back through the UTF-8-or-cp1252
 * decoder.
 */
#include "platform/CommonDialogs.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <sys/stat.h>

#include <gtk/gtk.h>

#include "platform/TextCodec.h"
#include "platform/Wnd.h"

namespace {

Platform::MessageBoxHook g_messageBoxHook;
Platform::FolderHook g_folderHook;

// Walks up from owner to the window with no parent and uses only that window's top widget. It
// returns null, which makes the dialog unowned, when owner is null or the topmost window has no
// widget.
GtkWindow* OwnerWindow(CWnd* owner) {
    for (CWnd* w = owner; w; w = w->GetParent())
        if (!w->GetParent() && w->GetTopWidget()) return GTK_WINDOW(w->GetTopWidget());
    return nullptr;
}

std::string Utf8(const wchar_t* text) {
    return TextCodec::EncodeUtf8(text ? text : L"");
}

// The dialogs waiting for an answer, innermost last.
std::vector<GtkDialog*> g_openDialogs;

// gtk_dialog_run nests a main loop, so dialogs opened while this one waits stack above it. Erasing
// by value removes this entry whatever order the dialogs close in.
int RunDialog(GtkWidget* dialog) {
    g_openDialogs.push_back(GTK_DIALOG(dialog));
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    std::erase(g_openDialogs, GTK_DIALOG(dialog));
    return response;
}

} // namespace

namespace Platform {
void SetMessageBoxHook(MessageBoxHook hook) {
    g_messageBoxHook = std::move(hook);
}
void SetFolderHook(FolderHook hook) {
    g_folderHook = std::move(hook);
}
// Lets the program's own folder choosers share the hook: the return value says whether a hook
// exists, and answered carries the hook's result.
bool AskFolderHook(const CStringW& title, const CStringW& start, CStringW& chosen, bool& answered) {
    if (!g_folderHook) return false;
    answered = g_folderHook(title, start, chosen);
    return true;
}
namespace {
FileHook g_fileHook;
}
void SetFileHook(FileHook hook) {
    g_fileHook = std::move(hook);
}

namespace {
std::vector<std::pair<const void*, std::function<void()>>> g_dismissHandlers;
}

// Removing first keeps one handler per key, so registering again replaces the handler instead of
// adding a second one.
void AddDismissHandler(const void* key, std::function<void()> dismiss) {
    RemoveDismissHandler(key);
    g_dismissHandlers.emplace_back(key, std::move(dismiss));
}

void RemoveDismissHandler(const void* key) {
    std::erase_if(g_dismissHandlers, [key](const auto& h) { return h.first == key; });
}

void DismissOpenDialogs() {
    // As if the user closed each one: a folder dialog is cancelled, a
    // message box gets its default answer, a dialog of our own ends with
    // IDCANCEL (unsaved). Innermost first.
    std::vector<GtkDialog*> open = g_openDialogs;
    // Works on copies of both lists, so entries removed while dialogs are answered or handlers run
    // do not disturb the loops.
    for (auto it = open.rbegin(); it != open.rend(); ++it)
        gtk_dialog_response(*it, GTK_RESPONSE_DELETE_EVENT);
    auto handlers = g_dismissHandlers;
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it)
        it->second();
}
} // namespace Platform

// A set hook takes precedence even when a display exists.
int MessageBoxW(CWnd* owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    if (g_messageBoxHook) return g_messageBoxHook(CStringW(text), CStringW(caption), type);
    if (!PlatformHasDisplay()) {
        std::fprintf(stderr, "%s: %s\n", Utf8(caption).c_str(), Utf8(text).c_str());
        return IDOK;
    }
    // The low nibble of type picks the buttons and the next nibble picks the icon. For example,
    // MB_YESNO | MB_ICONWARNING = 0x34 gives a warning icon with Yes/No. Unknown values fall back
    // to info and OK.
    GtkMessageType kind = (type & 0xF0) == MB_ICONERROR     ? GTK_MESSAGE_ERROR
                          : (type & 0xF0) == MB_ICONWARNING ? GTK_MESSAGE_WARNING
                                                            : GTK_MESSAGE_INFO;
    GtkButtonsType buttons = (type & 0xF) == MB_OKCANCEL ? GTK_BUTTONS_OK_CANCEL
                             : (type & 0xF) == MB_YESNO  ? GTK_BUTTONS_YES_NO
                                                         : GTK_BUTTONS_OK;
    GtkWidget* dialog =
        gtk_message_dialog_new(OwnerWindow(owner), GTK_DIALOG_MODAL, kind, buttons, "%s", Utf8(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), Utf8(caption).c_str());
    int response = RunDialog(dialog);
    gtk_widget_destroy(dialog);
    switch (response) {
    case GTK_RESPONSE_OK:
        return IDOK;
    case GTK_RESPONSE_YES:
        return IDYES;
    case GTK_RESPONSE_NO:
        return IDNO;
    default:
        // Closing the window, as DismissOpenDialogs does, yields IDOK for a plain OK box and
        // IDCANCEL otherwise. A closed Yes/No box therefore answers IDCANCEL, not IDNO.
        return (type & 0xF) == MB_OK ? IDOK : IDCANCEL;
    }
}

int AfxMessageBox(const wchar_t* text, UINT type) {
    return MessageBoxW(nullptr, text, L"Trelvanix", type);
}

// The type is ignored, and FALSE means there was no display to beep on.
BOOL MessageBeep(UINT) {
    if (!PlatformHasDisplay()) return FALSE;
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_beep(display);
    return TRUE;
}

bool BrowseForFolder(CWnd* owner, const wchar_t* title, const CStringW& startFolder, CStringW& chosen) {
    if (g_folderHook) return g_folderHook(CStringW(title), startFolder, chosen);
    if (!PlatformHasDisplay()) return false;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        Utf8(title).c_str(), OwnerWindow(owner), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
        GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!startFolder.IsEmpty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), Utf8(startFolder).c_str());
    bool ok = false;
    // chosen is written only when the user accepts and GTK returns a filename; otherwise it keeps
    // its old value.
    if (RunDialog(dialog) == GTK_RESPONSE_ACCEPT) {
        if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = CStringW(TextCodec::DecodeUtf8OrCp1252(name));
            g_free(name);
            ok = true;
        }
    }
    gtk_widget_destroy(dialog);
    return ok;
}

CFileDialog::CFileDialog(BOOL openFileDialog, const wchar_t* defExt, const wchar_t* fileName, DWORD flags,
                         const wchar_t* filter, CWnd* parent)
    : m_open(openFileDialog != FALSE), m_defExt(defExt ? defExt : L""), m_fileName(fileName ? fileName : L""),
      m_flags(flags), m_filter(filter ? filter : L""), m_parent(parent) {}

CStringW CFileDialog::GetFileName() const {
    // Takes the text after the last '/', or the whole path when there is none; "/home/a/x.reg"
    // gives "x.reg".
    int slash = m_path.ReverseFind(L'/');
    return slash < 0 ? m_path : m_path.Mid(slash + 1);
}

CStringW CFileDialog::GetFileExt() const {
    CStringW name = GetFileName();
    // Takes the text after the name's last dot, so "x.tar.gz" gives "gz", and a name without a dot
    // gives an empty string.
    int dot = name.ReverseFind(L'.');
    return dot < 0 ? CStringW() : name.Mid(dot + 1);
}

INT_PTR CFileDialog::DoModal() {
    CStringW title = !m_strTitle.IsEmpty() ? m_strTitle : CStringW(m_open ? L"Open" : L"Save As");
    CStringW chosen;
    bool ok = false;
    // The hook receives the title, the start folder and the proposed name in place of the chooser.
    if (Platform::g_fileHook) {
        ok = Platform::g_fileHook(m_open, title, m_strInitialFolder, m_fileName, chosen);
    } else if (PlatformHasDisplay()) {
        GtkWidget* dialog = gtk_file_chooser_dialog_new(
            Utf8(title).c_str(), OwnerWindow(m_parent),
            m_open ? GTK_FILE_CHOOSER_ACTION_OPEN : GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
            GTK_RESPONSE_CANCEL, m_open ? "_Open" : "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        GtkFileChooser* fc = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_local_only(fc, TRUE);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        if (!m_open) gtk_file_chooser_set_do_overwrite_confirmation(fc, (m_flags & OFN_OVERWRITEPROMPT) != 0);
        if (!m_strInitialFolder.IsEmpty())
            gtk_file_chooser_set_current_folder(fc, Utf8(m_strInitialFolder).c_str());
        if (!m_fileName.IsEmpty()) {
            // In an open chooser, or when the name contains a slash, the name is a path to select.
            // A bare name in a save chooser becomes the editable name field.
            if (m_open || m_fileName.Find(L'/') >= 0)
                gtk_file_chooser_set_filename(fc, Utf8(m_fileName).c_str());
            else
                gtk_file_chooser_set_current_name(fc, Utf8(m_fileName).c_str());
        }
        // "Name|pattern;pattern|Name|pattern||"
        std::wstring f(m_filter.GetString());
        std::vector<std::wstring> parts;
        // The <= bound keeps the trailing empty parts. For example, "A|*.a||" splits into "A",
        // "*.a", "", "".
        for (size_t a = 0; a <= f.size();) {
            size_t b = f.find(L'|', a);
            if (b == std::wstring::npos) b = f.size();
            parts.push_back(f.substr(a, b - a));
            a = b + 1;
        }
        // Reads name/pattern pairs and stops at the first empty name, the "||" terminator; a final
        // unpaired part is ignored.
        for (size_t i = 0; i + 1 < parts.size(); i += 2) {
            if (parts[i].empty()) break;
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, Utf8(CStringW(parts[i].c_str())).c_str());
            std::wstring pats = parts[i + 1];
            // Splits the patterns on ';' and skips empty ones. "*.*" becomes "*" so that names
            // without a dot still match.
            for (size_t a = 0; a <= pats.size();) {
                size_t b = pats.find(L';', a);
                if (b == std::wstring::npos) b = pats.size();
                std::wstring pat = pats.substr(a, b - a);
                if (!pat.empty())
                    gtk_file_filter_add_pattern(filter,
                                                Utf8(CStringW(pat == L"*.*" ? L"*" : pat.c_str())).c_str());
                a = b + 1;
            }
            gtk_file_chooser_add_filter(fc, filter);
        }
        if (RunDialog(dialog) == GTK_RESPONSE_ACCEPT) {
            if (char* name = gtk_file_chooser_get_filename(fc)) {
                chosen = CStringW(TextCodec::DecodeUtf8OrCp1252(name));
                g_free(name);
                ok = true;
            }
        }
        gtk_widget_destroy(dialog);
    }
    // On cancel, m_path and m_strInitialFolder keep their previous values.
    if (!ok) return IDCANCEL;
    // A typed name without an extension gets the default one.
    if (!m_open && !m_defExt.IsEmpty()) {
        int slash = chosen.ReverseFind(L'/');
        // With no slash, slash is -1 and Mid(0) is the whole path. Only the name part is checked,
        // so a dot in a folder such as "/tmp/v1.0/data" does not count as an extension.
        if (chosen.Mid(slash + 1).Find(L'.') < 0) {
            chosen += CStringW(L".") + m_defExt;
            // The chooser asked about the name as typed: ask about this one.
            struct stat st {};
            // Asks only when the extended name exists; any answer other than Yes cancels the whole
            // choice.
            if ((m_flags & OFN_OVERWRITEPROMPT) && ::stat(Utf8(chosen).c_str(), &st) == 0) {
                CStringW q = chosen + L" already exists.\nDo you want to replace it?";
                if (MessageBoxW(m_parent, q.GetString(), title.GetString(), MB_YESNO | MB_ICONWARNING) !=
                    IDYES)
                    return IDCANCEL;
            }
        }
    }
    m_path = chosen;
    const int slash = chosen.ReverseFind(L'/');
    // Remembers everything before the last slash; "/x.reg" gives "/" rather than an empty folder,
    // which would mean the chooser's own choice.
    if (slash >= 0) m_strInitialFolder = slash == 0 ? CStringW(L"/") : chosen.Left(slash);
    return IDOK;
}
