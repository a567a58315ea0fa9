/*
 * Shows one HTML page from the program's resources inside a dialog, through a WebKitGTK view that
 * refuses every other navigation, response and new window. CreateHtmlControl builds a DHtmlView
 * state shared by the control and the CDHtmlDialog. WebKit signals update that state and pass work
 * to the dialog through idle jobs (Later), so dialog code runs from the main loop and is skipped
 * once the dialog has let go. Page changes go through Run, which queues them until the first load
 * finishes and then calls script functions in a separate script world. A glue script in that world
 * reports inputs and button clicks back as messages, and long tables are sent in timed steps.
 */
#include "platform/DHtmlDialog.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "platform/DataExchange.h"
#include "platform/Resources.h"
#include "platform/detail/Control.h"
#include "platform/detail/ControlFactory.h"
#include "platform/detail/WndWidgets.h"

using Platform::detail::Control;
using Platform::detail::ControlOf;

namespace {

// The URI scheme ServePage answers; page URLs are built from it in OnInitDialog.
constexpr char kScheme[] = "trelvanix-page";
// The script world of the glue and of every Run call, kept apart from the page's own scripts.
constexpr char kWorld[] = "trelvanix-glue";
// The message handler the glue posts to; the "script-message-received" signal detail in NewView
// and the glue's postMessage must use the same name.
constexpr char kHandler[] = "trelvanix";

// Nothing but the page itself: no scripts, frames, images, fonts or
// connections from anywhere; inline styles only.
constexpr char kPolicy[] = "default-src 'none'; style-src 'unsafe-inline'; form-action 'none'; "
                           "frame-ancestors 'none'; base-uri 'none'";

// The inputs' values and check states, reported to the program.
#define TX_SNAPSHOT                                                                                          \
    "var tx_inputs = [];"                                                                                    \
    "var tx_list = document.querySelectorAll('input,textarea');"                                             \
    "for (var i = 0; i < tx_list.length; i++) {"                                                             \
    "  var e = tx_list[i];"                                                                                  \
    "  if (e.id) tx_inputs.push([String(e.id), String(e.value), e.checked ? 1 : 0]);"                        \
    "}"

// The glue, run in its own world when the page's document has been read.
constexpr char kGlue[] =
    "(function() {"
    "  function post(kind, id) {"
    "    " TX_SNAPSHOT "    window.webkit.messageHandlers.trelvanix.postMessage([kind, id, tx_inputs]);"
    "  }"
    "  document.addEventListener('click', function(ev) {"
    "    var t = ev.target;"
    "    while (t && t.nodeType !== 1) t = t.parentNode;"
    "    var b = t && t.closest ? t.closest('button,input[type=button],input[type=submit]') : null;"
    "    if (b && b.id) { ev.preventDefault(); post('click', String(b.id)); }"
    "  }, true);"
    "  document.addEventListener('input', function() { post('inputs', ''); }, true);"
    "  document.addEventListener('change', function() { post('inputs', ''); }, true);"
    "  document.addEventListener('submit', function(ev) { ev.preventDefault(); }, true);"
    "  document.addEventListener('dragover', function(ev) { ev.preventDefault(); }, true);"
    "  document.addEventListener('drop', function(ev) { ev.preventDefault(); }, true);"
    "  post('inputs', '');"
    "})();"
    // A table shown step by step: its rows so far, and below them a block
    // as high as the rows still to come would be at the rows' mean height,
    // so that the page scrolls as far as the whole table will reach.
    "var tx_table = null;"
    "function tx_reserve(waiting) {"
    "  var t = tx_table.table;"
    "  var rows = t.rows.length;"
    "  var height = t.offsetHeight;"
    "  tx_table.rest.style.height = rows ? Math.round(height / rows * waiting) + 'px' : '0px';"
    "}";

// Returns valid input unchanged; otherwise g_utf8_make_valid replaces the bad sequences, since
// g_variant_new_string in Run requires valid UTF-8.
std::string ValidUtf8(const std::string& s) {
    if (g_utf8_validate(s.data(), gssize(s.size()), nullptr)) return s;
    gchar* fixed = g_utf8_make_valid(s.data(), gssize(s.size()));
    std::string r(fixed);
    g_free(fixed);
    return r;
}

// Wide text as UTF-8, passed through ValidUtf8 so it can go into a GVariant.
std::string Utf8Of(const CStringW& s) {
    return ValidUtf8(Platform::detail::Utf8(s));
}

WebKitWebContext* PageContext();

} // namespace

// The view and its state; shared with the callbacks that may outlive the
// dialog (a script's answer after the window closed finds it gone).
struct DHtmlView {
    // Null until OnInitDialog and again after OnDestroy or the dialog's destructor; every path
    // into the dialog checks it first.
    CDHtmlDialog* owner = nullptr;
    GtkWidget* view = nullptr; // owned by the control's frame
    // The view's own cancellable, passed to every Run call; cancelled in OnDestroy and when the
    // state is freed.
    GCancellable* cancel = nullptr;
    // "<scheme>://page/<resource id>": the only URL let through by OnDecidePolicy.
    std::string pageUrl;
    // Lets exactly one navigation to pageUrl through; a reload or any later navigation is refused.
    bool loadStarted = false;
    // Set at the first finished load; from then Run sends at once instead of queueing, and
    // responses are refused.
    bool loaded = false;
    bool completed = false; // the dialog has handled the first load
    // Refused navigations, responses and new-window requests, as RefusedNavigations reports them.
    int refused = 0;
    // Raised by Run and RunGlueScript, lowered in OnCallDone.
    int pending = 0; // changes sent and not yet applied
    using Then = std::function<void(DHtmlView&, const std::string&)>;
    // A Run call made before the page loaded. body is kept as a pointer; the callers here pass
    // string literals.
    struct Change {
        const char* body;
        std::vector<std::pair<const char*, std::string>> args;
        Then then; // with the answer, when the view is still there
    };
    // The rows of a table that is shown step by step (CDHtmlDialog::SetElementTable).
    struct TableFill {
        // The element's id in UTF-8, as EndTable compares it.
        std::string id;
        // Each entry is the HTML of one or more rows, joined unchanged by Joined.
        std::vector<std::string> rows;
        size_t next = 0;     // the first row not yet sent
        size_t step = 0;     // rows in the next step
        int inFlight = 0;    // steps sent and not yet answered
        std::string number;  // names this table in the page
    };
    // Present only while a table is still being filled; reset when all rows are in, when the page
    // reports the table gone, or when another change replaces the element.
    std::optional<TableFill> table;
    // Gives each table a new number so that answers to an earlier table's steps are ignored.
    unsigned tables = 0;    // tables started
    // Reset to 0 by SetElementTable and raised by each answered step, the first included; read by
    // TableStepsShown.
    int tableSteps = 0;     // steps of the last table in the page
    // Replayed in order by PageLoaded.
    std::vector<Change> waiting; // before the page loaded
    struct Input {
        CStringW value;
        bool checked = false;
    };
    // Replaced as a whole by each glue message, so an input gone from the page is gone here too;
    // SetElementValue also writes it ahead of the next report.
    std::map<CStringW, Input> inputs;
    // Set in CreateHtmlControl; lets Later's jobs find out whether the state still exists.
    std::weak_ptr<DHtmlView> self;

    // On the dialog, later (from the main loop): a handler may end it.
    void Later(void (*what)(CDHtmlDialog*, const std::string&), std::string arg);
    // Plain functions from dialog and text, so Later can take a function pointer and a string.
    static void Loaded(CDHtmlDialog* d, const std::string&) { d->PageLoaded(); }
    static void Link(CDHtmlDialog* d, const std::string& url) { d->LinkFollowed(url); }
    static void Click(CDHtmlDialog* d, const std::string& id) { d->Clicked(id); }
    static void Fit(CDHtmlDialog* d, const std::string&) { d->FitView(); }

    // Cancelling here stops the script calls still running on the view's cancellable once no one
    // holds the state.
    ~DHtmlView() {
        if (cancel) {
            g_cancellable_cancel(cancel);
            g_object_unref(cancel);
        }
    }
};

// Queues one idle job at default priority; it runs once (G_SOURCE_REMOVE) and the destroy notify
// frees the Job. The job keeps only a weak reference, so it does nothing if the state is freed or
// the owner cleared by then.
void DHtmlView::Later(void (*what)(CDHtmlDialog*, const std::string&), std::string arg) {
    struct Job {
        std::weak_ptr<DHtmlView> view;
        void (*what)(CDHtmlDialog*, const std::string&);
        std::string arg;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* job = static_cast<Job*>(p);
            if (auto v = job->view.lock(); v && v->owner) job->what(v->owner, job->arg);
            return G_SOURCE_REMOVE;
        },
        new Job{self, what, std::move(arg)}, [](gpointer p) { delete static_cast<Job*>(p); });
}

namespace {

// The control's record; it keeps the shared state alive while the control lives, and the dialog
// holds a second reference in m_view.
struct HtmlControl : Control {
    std::shared_ptr<DHtmlView> state;
};

// One script call, allocated by its caller and freed by OnCallDone. result, done and ok point into
// RunGlueScript's frame and stay null for Run.
struct CallData {
    std::weak_ptr<DHtmlView> view;
    DHtmlView::Then then;
    std::string* result = nullptr; // for a waiting caller
    bool* done = nullptr;
    bool* ok = nullptr;
};

// The path after its leading '/' must be one to nine decimal digits; the first resource under
// "html" named "<id>-...html" is served. For example "/12" matches "12-about.html" but not
// "123-list.html", because the '-' must follow the digits. Anything else fails with
// G_IO_ERROR_NOT_FOUND.
void ServePage(WebKitURISchemeRequest* request, gpointer) {
    // trelvanix-page://page/<id>: resources/html/<id>-*.html
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string id = path ? path : "";
    if (!id.empty() && id[0] == '/') id.erase(0, 1);
    std::optional<std::vector<std::uint8_t>> bytes;
    bool digits = !id.empty() && id.size() < 10;
    for (char c : id)
        digits = digits && c >= '0' && c <= '9';
    if (digits) {
        for (const std::string& file : Platform::ListResources("html")) {
            // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole name is used.
            const std::string name = file.substr(file.rfind('/') + 1);
            if (name.compare(0, id.size() + 1, id + "-") == 0 && name.size() > 5 &&
                name.compare(name.size() - 5, 5, ".html") == 0) {
                bytes = Platform::LoadResource(file);
                break;
            }
        }
    }
    if (!bytes) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        std::fprintf(stderr, "HTML dialog: no page for \"%s\"\n", path ? path : "");
        return;
    }
    // The page goes out as UTF-8 HTML with the Content-Security-Policy header from kPolicy.
    GBytes* data = g_bytes_new(bytes->data(), bytes->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(bytes->size()));
    webkit_uri_scheme_response_set_content_type(response, "text/html; charset=utf-8");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", kPolicy);
    webkit_uri_scheme_response_set_http_headers(response, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

// Built once on first use and kept for the program's life. The environment switches are set before
// the context exists and, with overwrite FALSE, leave values already in the environment alone. The
// context is ephemeral, so nothing is stored on disk.
WebKitWebContext* PageContext() {
    static WebKitWebContext* context = [] {
        // No compositing: the view draws without a GPU (virtual displays).
        g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
        g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
        WebKitWebContext* c = webkit_web_context_new_ephemeral();
        webkit_web_context_set_cache_model(c, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        webkit_web_context_register_uri_scheme(c, kScheme, &ServePage, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(c);
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        return c;
    }();
    return context;
}

// Signal data is the DHtmlView pointer NewView connected.
DHtmlView* ViewOf(gpointer data) {
    return static_cast<DHtmlView*>(data);
}

// True only for the page URL followed by '?' and more. With pageUrl ".../page/7":
// ".../page/7?tab=2" matches, ".../page/7" does not (not longer), ".../page/70?x" does not (the
// next character is '0').
bool IsOwnLink(const DHtmlView& v, const std::string& uri) {
    return !v.pageUrl.empty() && uri.size() > v.pageUrl.size() &&
           uri.compare(0, v.pageUrl.size(), v.pageUrl) == 0 && uri[v.pageUrl.size()] == '?';
}

// Responses are used only for pageUrl before the load finished; a navigation action is used only
// for the first navigation to pageUrl. Everything else is ignored and counted. A refused link
// click after the load to the page's own URL with a query reaches the dialog as LinkFollowed.
// Returning TRUE means the decision has been taken here.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    DHtmlView& v = *ViewOf(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // Only the page itself is ever shown.
        WebKitURIRequest* request =
            webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(request);
        if (!v.loaded && uri && v.pageUrl == uri)
            webkit_policy_decision_use(decision);
        else {
            ++v.refused;
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !v.loadStarted && uri == v.pageUrl) {
        v.loadStarted = true;
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    ++v.refused;
    webkit_policy_decision_ignore(decision);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && v.loaded &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        IsOwnLink(v, uri) && v.owner) {
        v.Later(&DHtmlView::Link, uri);
    }
    return TRUE;
}

// Only the first finished load counts; later loads cannot follow, since every later navigation is
// refused.
void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    DHtmlView& v = *ViewOf(data);
    if (event != WEBKIT_LOAD_FINISHED || v.loaded) return;
    v.loaded = true;
    if (v.owner) v.Later(&DHtmlView::Loaded, {});
}

// Interruptions caused by a refused decision are expected and not logged; returning TRUE keeps
// WebKit from showing its error page.
gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
    if (!g_error_matches(error, WEBKIT_POLICY_ERROR,
                         WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        std::fprintf(stderr, "HTML dialog: loading %s failed: %s\n", uri ? uri : "",
                     error ? error->message : "");
    return TRUE;
}

// Returning null refuses the new view.
GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer data) {
    ++ViewOf(data)->refused;
    return nullptr; // no new windows
}

gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE; // none
}

void OnProcessGone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    std::fprintf(stderr, "HTML dialog: the page's process ended (%d)\n", int(reason));
}

// Null or non-string values give an empty string, so a numeric id reads as empty.
CStringW WideOf(JSCValue* v) {
    if (!v || !jsc_value_is_string(v)) return {};
    gchar* s = jsc_value_to_string(v);
    CStringW r = Platform::detail::Wide(s);
    g_free(s);
    return r;
}

JSCValue* At(JSCValue* array, guint index) {
    return jsc_value_object_get_property_at_index(array, index);
}

// 0 for null or non-arrays, so the length checks below drop malformed messages.
guint LengthOf(JSCValue* array) {
    if (!array || !jsc_value_is_array(array)) return 0;
    JSCValue* n = jsc_value_object_get_property(array, "length");
    guint r = guint(jsc_value_to_int32(n));
    g_object_unref(n);
    return r;
}

// A message is [kind, id, inputs]; any other shape is ignored. Each input row [id, value, checked]
// goes into a new map, at most 10000 rows, a repeated id keeping its last row. Only "click"
// reaches the dialog, through Later; "inputs" only refreshes the map.
void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* js, gpointer data) {
    DHtmlView& v = *ViewOf(data);
    JSCValue* message = webkit_javascript_result_get_js_value(js);
    if (LengthOf(message) != 3) return;
    JSCValue* kind = At(message, 0);
    JSCValue* id = At(message, 1);
    JSCValue* inputs = At(message, 2);
    std::map<CStringW, DHtmlView::Input> fresh;
    const guint n = LengthOf(inputs);
    for (guint i = 0; i < n && i < 10000; ++i) {
        JSCValue* row = At(inputs, i);
        if (LengthOf(row) == 3) {
            JSCValue* rid = At(row, 0);
            JSCValue* value = At(row, 1);
            JSCValue* checked = At(row, 2);
            // The glue sends 1 or 0 for checked.
            fresh[WideOf(rid)] = {WideOf(value), jsc_value_to_int32(checked) != 0};
            g_object_unref(rid);
            g_object_unref(value);
            g_object_unref(checked);
        }
        g_object_unref(row);
    }
    v.inputs = std::move(fresh);
    const std::string k = jsc_value_is_string(kind) ? Platform::detail::Utf8(WideOf(kind)) : "";
    const CStringW clicked = WideOf(id);
    g_object_unref(kind);
    g_object_unref(id);
    g_object_unref(inputs);
    if (k == "click" && v.owner) v.Later(&DHtmlView::Click, Platform::detail::Utf8(clicked));
}

// Owns the CallData from here on. The answer is the string result, or empty for any other result.
// Cancellations are not logged. For RunGlueScript done is set even on failure, ok only with a
// string result.
void OnCallDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CallData> call(static_cast<CallData*>(data));
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    auto view = call->view.lock();
    if (error) {
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
            std::fprintf(stderr, "HTML dialog: page glue failed: %s\n", error->message);
        g_error_free(error);
    }
    if (view && call->then && !error && view->owner) {
        std::string answer;
        if (value && jsc_value_is_string(value)) {
            gchar* s = jsc_value_to_string(value);
            answer = s;
            g_free(s);
        }
        // pending is lowered only after then runs, so when then sends the next step pending never
        // touches 0 in between and ChangesApplied stays false.
        call->then(*view, answer); // may send the next change before this one counts as applied
    }
    if (view && view->pending > 0) --view->pending;
    if (call->done) {
        *call->done = true;
        if (value && call->result && jsc_value_is_string(value)) {
            gchar* s = jsc_value_to_string(value);
            *call->result = s;
            g_free(s);
            *call->ok = true;
        }
    }
    if (value) g_object_unref(value);
}

// Scripts written in the page's markup are off while scripts run through the API still work. The
// glue is injected into the top frame at document end in kWorld, and the message handler is
// registered in that same world. Every signal carries the raw state pointer.
GtkWidget* NewView(DHtmlView* state) {
    WebKitSettings* settings = webkit_settings_new();
    g_object_set(settings, "enable-javascript-markup", FALSE, "enable-javascript", TRUE,
                 "enable-developer-extras", FALSE, "enable-webgl", FALSE, "enable-media", FALSE,
                 "enable-html5-database", FALSE, "enable-html5-local-storage", FALSE, "enable-page-cache",
                 FALSE, "enable-plugins", FALSE, "javascript-can-open-windows-automatically", FALSE,
                 "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
                 "enable-dns-prefetching", FALSE, "hardware-acceleration-policy",
                 WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_in_world(content, kHandler, kWorld);
    WebKitUserScript* glue =
        webkit_user_script_new_for_world(kGlue, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, glue);
    webkit_user_script_unref(glue);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", PageContext(), "settings",
                                              settings, "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), state);
    g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), state);
    g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), state);
    g_signal_connect(view, "create", G_CALLBACK(OnCreate), state);
    g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), state);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnProcessGone), state);
    g_signal_connect(webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(view)),
                     "script-message-received::trelvanix", G_CALLBACK(OnScriptMessage), state);
    // Nothing is dropped onto the page.
    gtk_drag_dest_unset(view);
    return view;
}

} // namespace

namespace Platform::detail {

// A static window is the placeholder; template id -1 becomes 0xFFFF. Without a client widget the
// placeholder comes back without a view, and OnInitDialog then reports no view.
CWnd* CreateHtmlControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent) {
    auto* w = new CStatic;
    DWORD style = WS_CHILD | ((t.flags & DCF_HIDDEN) ? 0u : DWORD(WS_VISIBLE));
    if (!w->CreateEx(0, L"", L"", style, rect, parent, UINT(t.id == -1 ? 0xFFFF : t.id))) {
        delete w;
        return nullptr;
    }
    if (!WndWidgets::Client(w)) return w;
    auto* c = new HtmlControl;
    c->kind = t.kind;
    c->state = std::make_shared<DHtmlView>();
    // self must be set before NewView, whose callbacks call Later.
    c->state->self = c->state;
    c->state->cancel = g_cancellable_new();
    c->state->view = NewView(c->state.get());
    AttachControl(w, c, c->state->view, c->state->view);
    return w;
}

} // namespace Platform::detail

// ----- CDHtmlDialog

CDHtmlDialog::CDHtmlDialog(UINT idTemplate, UINT idHtmlResource, CWnd* parent)
    : CDialog(idTemplate, parent), m_nHtmlResID(idHtmlResource) {}

// Clears the owner so that queued jobs and script answers leave the dialog alone.
CDHtmlDialog::~CDHtmlDialog() {
    if (m_view) m_view->owner = nullptr;
}

// Takes the last Html control in the template; without one it creates a view of id 0xFFFE over the
// client area. It then starts loading the page that OnDecidePolicy lets through. Returns TRUE even
// when no view could be made.
BOOL CDHtmlDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    CWnd* place = nullptr;
    for (const DialogControlTemplate& t : GetTemplate().controls)
        if (t.kind == DialogControlKind::Html) place = GetDlgItem(t.id);
    if (!place) {
        // No place named: the view fills the dialog.
        DialogControlTemplate t;
        t.kind = DialogControlKind::Html;
        t.id = 0xFFFE;
        CRect client;
        GetClientRect(&client);
        place = Platform::detail::CreateHtmlControl(t, client, this);
    }
    auto* c = place ? dynamic_cast<HtmlControl*>(ControlOf(place)) : nullptr;
    if (!c) {
        std::fprintf(stderr, "HTML dialog %u: no view for page %u\n", m_nIDTemplate, m_nHtmlResID);
        return TRUE;
    }
    m_view = c->state;
    m_view->owner = this;
    // For m_nHtmlResID 12 this is "<scheme>://page/12", which ServePage answers with resource
    // "12-...html".
    m_view->pageUrl = std::string(kScheme) + "://page/" + std::to_string(m_nHtmlResID);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(m_view->view), m_view->pageUrl.c_str());
    if (GetTemplate().resizable) FitView();
    return TRUE;
}

void CDHtmlDialog::OnSize(UINT type, int cx, int cy) {
    CDialog::OnSize(type, cx, cy);
    // Resized after the toolkit's layout pass that reported the size.
    if (GetTemplate().resizable && m_view) m_view->Later(&DHtmlView::Fit, {});
}

// Moves every Html control the template names to (0, 0) at the client area's size.
void CDHtmlDialog::FitView() {
    CRect client;
    GetClientRect(&client);
    for (const DialogControlTemplate& t : GetTemplate().controls)
        if (t.kind == DialogControlKind::Html)
            if (CWnd* place = GetDlgItem(t.id)) place->MoveWindow(0, 0, client.Width(), client.Height());
}

// Cancelled before the window goes, so that script answers come back as cancelled and queued jobs
// find no owner.
void CDHtmlDialog::OnDestroy() {
    if (m_view) {
        m_view->owner = nullptr;
        g_cancellable_cancel(m_view->cancel);
    }
    CDialog::OnDestroy();
}

// Sends the queued changes in order, now that loaded is set; the moved-from vector is cleared to a
// known empty state. UpdateData(FALSE) then pushes the DDX values into the page. completed, which
// ChangesApplied requires, is set through a copy of m_view, since the handler may end the dialog.
void CDHtmlDialog::PageLoaded() {
    auto waiting = std::move(m_view->waiting);
    m_view->waiting.clear();
    for (auto& change : waiting)
        Run(change.body, std::move(change.args), std::move(change.then));
    UpdateData(FALSE);
    auto view = m_view; // the handler may end the dialog
    OnNavigateComplete(Platform::detail::Wide(view->pageUrl.c_str()));
    view->completed = true;
}

// url is the page's URL with its query, as IsOwnLink accepted it.
void CDHtmlDialog::LinkFollowed(const std::string& url) {
    OnNavigateComplete(Platform::detail::Wide(url.c_str()));
}

// The handler is copied before the call, since ending the dialog would destroy m_clicks and the
// function in it.
void CDHtmlDialog::Clicked(const std::string& id) {
    auto it = m_clicks.find(Platform::detail::Wide(id.c_str()));
    if (it != m_clicks.end()) {
        auto handler = it->second; // the handler may end the dialog
        handler();
    }
}

void CDHtmlDialog::OnNavigateComplete(const CStringW&) {}

// Binding an id again replaces its handler.
void CDHtmlDialog::BindClick(const wchar_t* id, std::function<void()> handler) {
    m_clicks[id] = std::move(handler);
}

// body is a function body; each argument reaches it as a named string variable (a{sv}), so text is
// never pasted into script source. Before the load the call is queued; after it pending counts it
// until OnCallDone.
void CDHtmlDialog::Run(const char* body, std::vector<std::pair<const char*, std::string>> args,
                       std::function<void(DHtmlView&, const std::string&)> then) {
    if (!m_view) return;
    if (!m_view->loaded) {
        m_view->waiting.push_back({body, std::move(args), std::move(then)});
        return;
    }
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    for (auto& [name, value] : args)
        g_variant_builder_add(&builder, "{sv}", name, g_variant_new_string(ValidUtf8(value).c_str()));
    auto* call = new CallData;
    call->view = m_view;
    call->then = std::move(then);
    ++m_view->pending;
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(m_view->view), body, -1,
                                                   g_variant_builder_end(&builder), kWorld, nullptr,
                                                   m_view->cancel, &OnCallDone, call);
}

// Appended to each change so the input map follows what the change did, for example inputs that
// innerHTML replaced.
#define TX_REPORT                                                                                            \
    TX_SNAPSHOT "window.webkit.messageHandlers.trelvanix.postMessage(['inputs', '', tx_inputs]);"

// Ends a table being filled into the same element first, so its later steps stop. A missing
// element changes nothing.
void CDHtmlDialog::SetElementHtml(const wchar_t* id, const std::string& utf8Html) {
    EndTable(id);
    Run("var e = document.getElementById(id); if (e) e.innerHTML = html; " TX_REPORT " return null;",
        {{"id", Utf8Of(id)}, {"html", utf8Html}});
}

void CDHtmlDialog::SetElementHtml(const wchar_t* id, const CStringW& html) {
    SetElementHtml(id, Utf8Of(html));
}

void CDHtmlDialog::SetElementText(const wchar_t* id, const CStringW& text) {
    EndTable(id);
    Run("var e = document.getElementById(id); if (e) e.textContent = text; " TX_REPORT " return null;",
        {{"id", Utf8Of(id)}, {"text", Utf8Of(text)}});
}

// The map is written at once, so GetElementValue returns the value before the page reports it.
void CDHtmlDialog::SetElementValue(const wchar_t* id, const CStringW& value) {
    if (m_view) m_view->inputs[id].value = value;
    Run("var e = document.getElementById(id); if (e) e.value = value; " TX_REPORT " return null;",
        {{"id", Utf8Of(id)}, {"value", Utf8Of(value)}});
}

// ---- a long table, a screenful first

namespace {

// The first step: as many rows as the tallest screen shows.
constexpr size_t kFirstTableRows = 100;
// Later steps aim at this much of the page's time each (ms), so that the
// view answers between them; the step size follows the time the last one took.
constexpr int kTableStepMs = 40;
// Bounds for every step after the first.
constexpr size_t kFewestStepRows = 20, kMostStepRows = 2000;
// One step waits in the page while the other runs: the page goes on from
// step to step without waiting for the program's answer in between.
constexpr int kTableStepsInFlight = 2;

// Rows [from, to) concatenated, with the total size reserved first; from 100 to 300 joins 200
// rows.
std::string Joined(const std::vector<std::string>& rows, size_t from, size_t to) {
    size_t size = 0;
    for (size_t i = from; i < to; ++i) size += rows[i].size();
    std::string html;
    html.reserve(size);
    for (size_t i = from; i < to; ++i) html += rows[i];
    return html;
}

} // namespace

// Up to 100 rows go out with head and tail in one change. If that is all, the answer only counts a
// step. Otherwise a TableFill is stored and the first change adds a spacer below the element's
// first table for the rows still to come; "gone" ends the fill, any other answer starts
// SendTableSteps. With 1050 rows: 100 first, "950" waiting, next step 100.
void CDHtmlDialog::SetElementTable(const wchar_t* id, const std::string& head, std::vector<std::string> rows,
                                   const std::string& tail) {
    if (!m_view) return;
    EndTable(id);
    const size_t first = std::min(rows.size(), kFirstTableRows);
    std::string html = head + Joined(rows, 0, first) + tail;
    m_view->tableSteps = 0;
    if (first == rows.size()) {
        Run("var e = document.getElementById(id); if (e) e.innerHTML = html; " TX_REPORT " return null;",
            {{"id", Utf8Of(id)}, {"html", std::move(html)}},
            [](DHtmlView& v, const std::string&) { ++v.tableSteps; });
        return;
    }
    DHtmlView::TableFill fill;
    fill.id = Utf8Of(id);
    // The page's tx_table keeps this number; each step compares it.
    fill.number = std::to_string(++m_view->tables);
    fill.next = first;
    fill.step = kFirstTableRows;
    const std::string waiting = std::to_string(rows.size() - first);
    fill.rows = std::move(rows);
    m_view->table = std::move(fill);
    Run("var e = document.getElementById(id); if (!e) return 'gone';"
        " e.innerHTML = html; tx_table = null;"
        " var t = e.querySelector('table'); if (!t) return 'gone';"
        " var rest = document.createElement('div');"
        " t.parentNode.insertBefore(rest, t.nextSibling);"
        " tx_table = {number: number, table: t, rest: rest};"
        " tx_reserve(Number(waiting)); " TX_REPORT " return '';",
        {{"id", m_view->table->id}, {"html", std::move(html)}, {"number", m_view->table->number},
         {"waiting", waiting}},
        [number = m_view->table->number](DHtmlView& v, const std::string& answer) {
            // Answers for a table since replaced or ended are ignored.
            if (!v.table || v.table->number != number) return;
            ++v.tableSteps;
            if (answer == "gone") {
                v.table.reset();
                return;
            }
            if (v.owner) v.owner->SendTableSteps();
        });
}

// Needs m_view->table present. Sends steps until two are waiting or every row is sent. Each step
// checks the page's table is still this one, appends its rows to the last body, and shrinks the
// spacer or removes it after the last rows, returning the time taken in whole milliseconds.
void CDHtmlDialog::SendTableSteps() {
    DHtmlView::TableFill& fill = *m_view->table;
    while (fill.inFlight < kTableStepsInFlight && fill.next < fill.rows.size()) {
        // The last step takes whatever rows remain.
        const size_t rows = std::min(fill.step, fill.rows.size() - fill.next);
        std::string html = Joined(fill.rows, fill.next, fill.next + rows);
        fill.next += rows;
        const std::string waiting = std::to_string(fill.rows.size() - fill.next);
        ++fill.inFlight;
        // The rows are parsed inert, then moved to the end of the table's body.
        Run("var f = tx_table; if (!f || f.number !== number || !f.table.isConnected) return 'gone';"
            " var start = performance.now();"
            " var parsed = document.createElement('template'); parsed.innerHTML = html;"
            " var t = f.table; var body = t.tBodies.length ? t.tBodies[t.tBodies.length - 1] : t;"
            " body.appendChild(parsed.content);"
            " var w = Number(waiting);"
            " if (w > 0) tx_reserve(w); else { f.rest.remove(); tx_table = null; t.offsetHeight; }"
            " return String(Math.ceil(performance.now() - start));",
            {{"html", std::move(html)}, {"number", fill.number}, {"waiting", waiting}},
            [number = fill.number, rows](DHtmlView& v, const std::string& answer) {
                if (!v.table || v.table->number != number) return;
                ++v.tableSteps;
                DHtmlView::TableFill& f = *v.table;
                --f.inFlight;
                // Ends on "gone", or once every row is sent and no step is left waiting.
                if (answer == "gone" || (f.next >= f.rows.size() && f.inFlight == 0)) {
                    v.table.reset();
                    return;
                }
                // The next step takes about kTableStepMs, growing or shrinking at most twofold.
                const double ms = std::max(1, std::atoi(answer.c_str()));
                const double wanted = double(rows) * kTableStepMs / ms;
                f.step = std::clamp(size_t(std::clamp(wanted, double(rows) / 2, double(rows) * 2)),
                                    kFewestStepRows, kMostStepRows);
                if (v.owner) v.owner->SendTableSteps();
            });
    }
}

// Only a table in the same element is dropped; its waiting answers then fail the number check and
// do nothing.
void CDHtmlDialog::EndTable(const wchar_t* id) {
    if (m_view && m_view->table && m_view->table->id == Utf8Of(id)) m_view->table.reset();
}

int CDHtmlDialog::TableStepsShown() const {
    return m_view ? m_view->tableSteps : 0;
}

// From the last snapshot or SetElementValue; empty for an unknown id.
CStringW CDHtmlDialog::GetElementValue(const wchar_t* id) const {
    if (!m_view) return {};
    auto it = m_view->inputs.find(id);
    return it == m_view->inputs.end() ? CStringW() : it->second.value;
}

bool CDHtmlDialog::GetElementChecked(const wchar_t* id) const {
    if (!m_view) return false;
    auto it = m_view->inputs.find(id);
    return it != m_view->inputs.end() && it->second.checked;
}

bool CDHtmlDialog::IsPageLoaded() const {
    return m_view && m_view->loaded;
}

// Empty before the load finishes.
CStringW CDHtmlDialog::GetPageUrl() const {
    if (!m_view || !m_view->loaded) return {};
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(m_view->view));
    return Platform::detail::Wide(uri ? uri : "");
}

int CDHtmlDialog::RefusedNavigations() const {
    return m_view ? m_view->refused : 0;
}

// True only once PageLoaded has finished, nothing is queued, no answer is outstanding and no table
// is being filled.
bool CDHtmlDialog::ChangesApplied() const {
    return m_view && m_view->completed && m_view->waiting.empty() && m_view->pending == 0 && !m_view->table;
}

// Runs body in the glue world and turns the main loop until the answer or timeoutMs; other idle
// jobs and handlers can run meanwhile. Without work it sleeps 1 ms between turns. On timeout it
// cancels and then blocks until OnCallDone has run, since CallData points at locals here. True
// only for a string result.
bool CDHtmlDialog::RunGlueScript(const char* body, std::string& result, int timeoutMs) {
    if (!m_view || !m_view->loaded) return false;
    bool done = false, ok = false;
    auto* call = new CallData;
    call->view = m_view;
    call->result = &result;
    call->done = &done;
    call->ok = &ok;
    ++m_view->pending;
    // The waiting caller owns done/ok: the answer arrives before it returns
    // or the call is cancelled with the view.
    GCancellable* cancel = g_cancellable_new();
    webkit_web_view_call_async_javascript_function(WEBKIT_WEB_VIEW(m_view->view), body, -1, nullptr, kWorld,
                                                   nullptr, cancel, &OnCallDone, call);
    // Monotonic time is in microseconds: 500 ms gives 500000.
    const gint64 end = g_get_monotonic_time() + gint64(timeoutMs) * 1000;
    while (!done && g_get_monotonic_time() < end)
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    if (!done) {
        g_cancellable_cancel(cancel);
        while (!done)
            g_main_context_iteration(nullptr, TRUE);
    }
    g_object_unref(cancel);
    return ok;
}

// Saving reads the value the page reported; loading sends the value to the page. Other dialogs are
// ignored.
void DDX_DHtml_ElementText(CDataExchange* dx, const wchar_t* id, CStringW& value) {
    auto* dialog = dynamic_cast<CDHtmlDialog*>(dx->m_pDlgWnd);
    if (!dialog) return;
    if (dx->m_bSaveAndValidate)
        value = dialog->GetElementValue(id);
    else
        dialog->SetElementValue(id, value);
}

namespace Platform {
// 1024 x 768 without a display or monitor; otherwise the primary monitor's size, or the first
// monitor's.
void GetScreenSize(int& width, int& height) {
    width = 1024;
    height = 768;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    width = r.width;
    height = r.height;
}
} // namespace Platform
