#include "platform/CommonDialogs.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include <gtk/gtk.h>

#include "platform/TextCodec.h"
#include "platform/Wnd.h"

namespace {

Platform::MessageBoxHook g_messageBoxHook;
Platform::FolderHook g_folderHook;

GtkWindow* OwnerWindow(CWnd* owner) {
    for (CWnd* w = owner; w; w = w->GetParent())
        if (!w->GetParent() && w->GetTopWidget()) return GTK_WINDOW(w->GetTopWidget());
    return nullptr;
}

std::string Utf8(const wchar_t* text) { return TextCodec::EncodeUtf8(text ? text : L""); }

// The dialogs waiting for an answer, innermost last.
std::vector<GtkDialog*> g_openDialogs;

int RunDialog(GtkWidget* dialog) {
    g_openDialogs.push_back(GTK_DIALOG(dialog));
    int response = gtk_dialog_run(GTK_DIALOG(dialog));
    std::erase(g_openDialogs, GTK_DIALOG(dialog));
    return response;
}

} // namespace

namespace Platform {
void SetMessageBoxHook(MessageBoxHook hook) { g_messageBoxHook = std::move(hook); }
void SetFolderHook(FolderHook hook) { g_folderHook = std::move(hook); }

namespace {
std::vector<std::pair<const void*, std::function<void()>>> g_dismissHandlers;
}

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
    for (auto it = open.rbegin(); it != open.rend(); ++it) gtk_dialog_response(*it, GTK_RESPONSE_DELETE_EVENT);
    auto handlers = g_dismissHandlers;
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) it->second();
}
} // namespace Platform

int MessageBoxW(CWnd* owner, const wchar_t* text, const wchar_t* caption, UINT type) {
    if (g_messageBoxHook) return g_messageBoxHook(CStringW(text), CStringW(caption), type);
    if (!PlatformHasDisplay()) {
        std::fprintf(stderr, "%s: %s\n", Utf8(caption).c_str(), Utf8(text).c_str());
        return IDOK;
    }
    GtkMessageType kind = (type & 0xF0) == MB_ICONERROR     ? GTK_MESSAGE_ERROR
                          : (type & 0xF0) == MB_ICONWARNING ? GTK_MESSAGE_WARNING
                                                            : GTK_MESSAGE_INFO;
    GtkButtonsType buttons = (type & 0xF) == MB_OKCANCEL ? GTK_BUTTONS_OK_CANCEL
                             : (type & 0xF) == MB_YESNO  ? GTK_BUTTONS_YES_NO
                                                         : GTK_BUTTONS_OK;
    GtkWidget* dialog = gtk_message_dialog_new(OwnerWindow(owner), GTK_DIALOG_MODAL, kind, buttons, "%s",
                                               Utf8(text).c_str());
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
        return (type & 0xF) == MB_OK ? IDOK : IDCANCEL;
    }
}

int AfxMessageBox(const wchar_t* text, UINT type) { return MessageBoxW(nullptr, text, L"Trelvanix", type); }

bool BrowseForFolder(CWnd* owner, const wchar_t* title, const CStringW& startFolder, CStringW& chosen) {
    if (g_folderHook) return g_folderHook(CStringW(title), startFolder, chosen);
    if (!PlatformHasDisplay()) return false;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(Utf8(title).c_str(), OwnerWindow(owner),
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (!startFolder.IsEmpty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), Utf8(startFolder).c_str());
    bool ok = false;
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
