/*
 * Offers a modal GTK dialog for choosing one .torrent file, or hands the choice to a hook when one
 * is set. The start folder is checked first and replaced by the home folder when it is empty or
 * not a directory, so the hook and the dialog both get a folder that exists. Without a hook and
 * without a display the call returns false at once. The dialog is made transient for the top-level
 * window of the owner's chain, and the chosen path is decoded to wide text before being returned.
 */
#include "platform/FileDialog.h"

#include <gtk/gtk.h>

#include "platform/TextCodec.h"
#include "platform/Wnd.h"

namespace {
Platform::OpenFileHook g_openFileHook;
} // namespace

namespace Platform {
void SetOpenFileHook(OpenFileHook hook) {
    g_openFileHook = std::move(hook);
}
} // namespace Platform

bool ChooseTorrentFile(CWnd* owner, const CStringW& startFolder, CStringW& chosen) {
    CStringW start = startFolder;
    const std::string startUtf8 = TextCodec::EncodeUtf8(start.GetString());
    // g_get_home_dir gives narrow bytes, so they go through the same UTF-8-or-Windows-1252
    // decoding as the dialog's result.
    if (start.IsEmpty() || !g_file_test(startUtf8.c_str(), G_FILE_TEST_IS_DIR))
        start = TextCodec::DecodeUtf8OrCp1252(g_get_home_dir()).c_str();
    // The hook runs after the folder check, so it gets the same start folder the dialog would have
    // shown.
    if (g_openFileHook) return g_openFileHook(start, chosen);
    if (!PlatformHasDisplay()) return false;
    GtkWindow* parent = nullptr;
    // Walks up the parent chain; only the root window, when it has a top widget, becomes the
    // dialog's parent, and a null owner leaves it without one.
    for (CWnd* w = owner; w; w = w->GetParent())
        if (!w->GetParent() && w->GetTopWidget()) parent = GTK_WINDOW(w->GetTopWidget());
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("Open", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileFilter* torrents = gtk_file_filter_new();
    gtk_file_filter_set_name(torrents, "Torrent Files (*.torrent)");
    // Each letter is a bracket pair, so the pattern matches the extension in any case, e.g.
    // "a.TORRENT" and "a.Torrent".
    gtk_file_filter_add_pattern(torrents, "*.[tT][oO][rR][rR][eE][nN][tT]");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), torrents);
    GtkFileFilter* all = gtk_file_filter_new();
    gtk_file_filter_set_name(all, "All Files (*.*)");
    gtk_file_filter_add_pattern(all, "*");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), all);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog),
                                        TextCodec::EncodeUtf8(start.GetString()).c_str());
    bool ok = false;
    // gtk_dialog_run blocks in a nested main loop until the user answers or closes the dialog.
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = TextCodec::DecodeUtf8OrCp1252(file).c_str();
            // gtk_file_chooser_get_filename returns a newly allocated string, freed here once it
            // has been converted.
            g_free(file);
            ok = true;
        }
    }
    // Reached on accept and on cancel alike, so the dialog never outlives the call.
    gtk_widget_destroy(dialog);
    return ok;
}
