/*
 * Reads the clipboard's text through GTK. It asks first for the raw UTF-8 target and falls back to
 * the owner's plain text. Either way the bytes are checked against maxBytes and validated as UTF-8
 * before they are decoded, and text is assigned only on success.
 */
#include "platform/Clipboard.h"

#include <cstring>

#include <gtk/gtk.h>

#include "platform/TextCodec.h"
#include "platform/Wnd.h"

bool ReadClipboardText(CStringW& text, std::size_t maxBytes) {
    if (!PlatformHasDisplay()) return false;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return false;
    // The raw bytes of the UTF-8 target: gtk_clipboard_wait_for_text would
    // turn a foreign encoding into something else without saying so.
    GtkSelectionData* data =
        gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("UTF8_STRING"));
    // A negative length means the owner refused this target, so the data is dropped and the
    // plain-text path is taken instead.
    if (data && gtk_selection_data_get_length(data) < 0) {
        gtk_selection_data_free(data);
        data = nullptr;
    }
    if (!data) {
        // Owners that offer only the plain text targets.
        gchar* plain = gtk_clipboard_wait_for_text(clipboard);
        if (!plain) return false;
        const std::size_t n = std::strlen(plain);
        const bool ok = n <= maxBytes && g_utf8_validate(plain, gssize(n), nullptr);
        if (ok) text = CStringW(TextCodec::DecodeUtf8OrCp1252(std::string(plain, n)));
        g_free(plain);
        return ok;
    }
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
    // Validating exactly length bytes makes g_utf8_validate reject text with an embedded zero
    // byte.
    bool ok = bytes && length >= 0 && std::size_t(length) <= maxBytes &&
              g_utf8_validate(reinterpret_cast<const gchar*>(bytes), length, nullptr);
    if (ok)
        text = CStringW(TextCodec::DecodeUtf8OrCp1252(
            std::string(reinterpret_cast<const char*>(bytes), std::size_t(length))));
    gtk_selection_data_free(data);
    return ok;
}
