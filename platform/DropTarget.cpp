/*
 * Lets a window accept files and links dropped from other programs through GTK drag and drop,
 * reporting them to a CDropTargetSink. Each registered client widget owns a DropState in g_targets
 * that the signal handlers share. While a drag moves, OnMotion requests the data once; OnReceived
 * decodes it with DecodeDropData, caches it and asks the sink's OnDragOver for the effect, and
 * later motions reuse that cache. On drop, OnDrop requests the data again with dropping set, and
 * OnReceived passes it to the sink's OnDrop, finishes the drag and clears the state; OnLeave
 * clears it otherwise.
 */
#include "platform/DropTarget.h"

#include <cstring>
#include <map>

#include <gtk/gtk.h>

#include "platform/TextCodec.h"
#include "platform/Wnd.h"
#include "platform/detail/WndWidgets.h"

namespace {

// Larger payloads are not decoded at all; the result is only marked refused.
constexpr size_t kMaxDropBytes = 64 * 1024;

CStringW Wide(const std::string& utf8) {
    return CStringW(TextCodec::DecodeUtf8OrCp1252(utf8).c_str());
}

// Cuts at the first CR or LF and trims spaces and tabs; a line of only blanks gives an empty
// string.
std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find_first_of("\r\n"));
    const size_t first = line.find_first_not_of(" \t");
    const size_t last = line.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

// One URI of a uri-list: a local file (decoded once) or a link.
void AddUri(SDropData& d, const std::string& uri) {
    // Any file: URI ends here; its path goes to files only when the host is empty or localhost,
    // and one that cannot be converted or names another host sets refused.
    if (g_ascii_strncasecmp(uri.c_str(), "file:", 5) == 0) {
        gchar* host = nullptr;
        gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
        const bool local = path && (!host || !*host || g_ascii_strcasecmp(host, "localhost") == 0);
        if (local)
            d.files.push_back(Wide(path));
        else
            d.refused = true;
        g_free(path);
        g_free(host);
        return;
    }
    d.links.push_back(Wide(uri));
}

// Per-widget drag state: haveData and data hold the decoded payload, requested keeps motion events
// from asking twice, and dropping routes the next received data to OnDrop.
struct DropState {
    CWnd* window = nullptr;
    CDropTargetSink* sink = nullptr;
    bool haveData = false;
    SDropData data;
    bool dropping = false;
    bool requested = false;
};
// Keyed by client widget so that registering the same window again finds and replaces its earlier
// state.
std::map<GtkWidget*, DropState*> g_targets;

// Our preference order decides, not the source's order: a drag offering both text/plain and
// text/uri-list is read as a uri-list.
GdkAtom BestTarget(GtkWidget* widget, GdkDragContext* context) {
    static const char* order[] = {"text/uri-list", "text/x-moz-url",
                                  "_NETSCAPE_URL", "text/plain;charset=utf-8",
                                  "UTF8_STRING",   "text/plain"};
    GList* offered = gdk_drag_context_list_targets(context);
    for (const char* name : order) {
        GdkAtom atom = gdk_atom_intern_static_string(name);
        for (GList* l = offered; l; l = l->next)
            if (GDK_POINTER_TO_ATOM(l->data) == atom) return atom;
    }
    (void)widget;
    return GDK_NONE;
}

// Copy wins over link, so COPY|LINK gives GDK_ACTION_COPY; a move-only or NONE effect gives no
// action, which refuses the drop.
GdkDragAction ActionOf(DROPEFFECT e) {
    if (e & DROPEFFECT_COPY) return GDK_ACTION_COPY;
    if (e & DROPEFFECT_LINK) return GDK_ACTION_LINK;
    return GdkDragAction(0);
}

gboolean OnMotion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    // Once the data is known, each motion asks the sink again, since its answer may depend on the
    // pointer position.
    if (s->haveData) {
        gdk_drag_status(context, ActionOf(s->sink->OnDragOver(s->data)), time);
        return TRUE;
    }
    GdkAtom target = BestTarget(widget, context);
    if (target == GDK_NONE) {
        gdk_drag_status(context, GdkDragAction(0), time);
        return TRUE;
    }
    // The data decides the effect: ask for it (answered in data-received).
    if (!s->requested) {
        s->requested = true;
        gtk_drag_get_data(widget, context, target, time);
    }
    return TRUE;
}

void OnLeave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    // A drop in progress keeps its state so that the data it requested is still delivered to
    // OnDrop.
    if (s->dropping) return;
    s->haveData = false;
    s->requested = false;
    s->data = SDropData();
}

gboolean OnDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    GdkAtom target = BestTarget(widget, context);
    if (target == GDK_NONE) {
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    // The sink sees the drop only after the data arrives, in OnReceived.
    s->dropping = true;
    gtk_drag_get_data(widget, context, target, time);
    return TRUE;
}

void OnReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                guint time, gpointer data) {
    auto* s = static_cast<DropState*>(data);
    const gint length = gtk_selection_data_get_length(selection);
    std::string bytes;
    if (length > 0) {
        const guchar* raw = gtk_selection_data_get_data(selection);
        bytes.assign(reinterpret_cast<const char*>(raw), size_t(length));
    }
    gchar* name = gdk_atom_name(gtk_selection_data_get_target(selection));
    // The target name selects the decoding; an unnamed target falls to the first-line text case.
    s->data = DecodeDropData(name ? name : "", bytes);
    g_free(name);
    s->haveData = true;
    // For a drop, the drag is finished as successful only when the sink reports an effect, and the
    // state is reset for the next drag.
    if (s->dropping) {
        s->dropping = false;
        const DROPEFFECT e = s->sink->OnDrop(s->data);
        gtk_drag_finish(context, e != DROPEFFECT_NONE, FALSE, time);
        s->haveData = false;
        s->requested = false;
        s->data = SDropData();
        return;
    }
    gdk_drag_status(context, ActionOf(s->sink->OnDragOver(s->data)), time);
}

} // namespace

SDropData DecodeDropData(const std::string& target, const std::string& raw) {
    SDropData d;
    // The limit applies to raw bytes, before trailing NULs are stripped.
    if (raw.size() > kMaxDropBytes) {
        d.refused = true;
        return d;
    }
    std::string bytes = raw;
    // Some sources end the data with NUL characters; stripping them keeps them out of the last
    // line or URI.
    while (!bytes.empty() && bytes.back() == '\0')
        bytes.pop_back();
    if (target == "text/uri-list") {
        size_t pos = 0;
        while (pos < bytes.size()) {
            size_t end = bytes.find_first_of("\r\n", pos);
            if (end == std::string::npos) end = bytes.size();
            std::string line = bytes.substr(pos, end - pos);
            pos = end + 1;
            // Splitting on CR and on LF leaves an empty piece after each CRLF; those pieces and
            // '#' comment lines are skipped.
            if (line.empty() || line[0] == '#') continue;
            AddUri(d, line);
        }
        return d;
    }
    if (target == "text/x-moz-url") {
        // UTF-16: the address, a line feed, the title.
        std::u16string text;
        // Pairs of bytes are read low byte first; an odd final byte is ignored.
        for (size_t i = 0; i + 1 < bytes.size(); i += 2)
            text.push_back(char16_t(std::uint8_t(bytes[i]) | (std::uint8_t(bytes[i + 1]) << 8)));
        gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()), glong(text.size()),
                                      nullptr, nullptr, nullptr);
        std::string line = FirstLine(utf8 ? utf8 : "");
        g_free(utf8);
        if (!line.empty()) d.links.push_back(Wide(line));
        return d;
    }
    // _NETSCAPE_URL and text: the first line.
    const std::string line = FirstLine(bytes);
    if (!line.empty()) d.links.push_back(Wide(line));
    return d;
}

namespace Platform {

// Any earlier registration for the widget is torn down first, disconnecting only the handlers that
// carry its state pointer, so a window never has two states.
bool RegisterDropTarget(CWnd* window, CDropTargetSink* sink) {
    GtkWidget* widget = window ? WndWidgets::Client(window) : nullptr;
    if (!widget) return false;
    auto it = g_targets.find(widget);
    if (it != g_targets.end()) {
        g_signal_handlers_disconnect_by_data(widget, it->second);
        gtk_drag_dest_unset(widget);
        delete it->second;
        g_targets.erase(it);
    }
    // A null sink just revokes, returning true even when nothing was registered.
    if (!sink) return true;
    auto* s = new DropState();
    s->window = window;
    s->sink = sink;
    g_targets[widget] = s;
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>("text/uri-list"), 0, 0}, {const_cast<gchar*>("text/x-moz-url"), 0, 1},
        {const_cast<gchar*>("_NETSCAPE_URL"), 0, 2}, {const_cast<gchar*>("text/plain;charset=utf-8"), 0, 3},
        {const_cast<gchar*>("UTF8_STRING"), 0, 4},   {const_cast<gchar*>("text/plain"), 0, 5},
    };
    // No GTK defaults are set, so the handlers above must send every status and finish each drop
    // themselves.
    gtk_drag_dest_set(widget, GtkDestDefaults(0), targets, G_N_ELEMENTS(targets),
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_LINK));
    g_signal_connect(widget, "drag-motion", G_CALLBACK(OnMotion), s);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(OnLeave), s);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(OnDrop), s);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(OnReceived), s);
    return true;
}

} // namespace Platform
