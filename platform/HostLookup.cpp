/*
 * Runs forward and reverse host lookups on GIO's default resolver and posts each answer to the
 * window that asked. Start checks the query, records an SPending under a fresh task id in the
 * table from L(), and then either hands it to the resolver or, when the test hook claims it, keeps
 * it held. Resolver answers pass through OnNameFound or OnAddressesFound into Finish, which drops
 * cancelled ones. Held lookups are posted by AnswerHostLookup. CancelHostLookup removes the entry
 * so that nothing is posted for it.
 */
#include "platform/HostLookup.h"

#include <map>
#include <memory>

#include <gio/gio.h>

#include "platform/Messages.h"

namespace Platform {

namespace {

// One lookup in flight. Its query and reverse flag are copied into the posted result. A
// cancellable is created for every lookup, held ones included, and is released with the struct.
struct SPending {
    UINT_PTR task = 0;
    HWND window = nullptr;
    UINT message = 0;
    bool reverse = false;
    bool held = false;
    std::string query;
    GCancellable* cancellable = nullptr;
    ~SPending() {
        if (cancellable) g_object_unref(cancellable);
    }
};

// nextTask starts at 1 and only grows, so 0 stays free to mean that a lookup did not start.
struct SLookups {
    UINT_PTR nextTask = 1;
    // Every pending lookup by task. A lookup given to the resolver is owned
    // by its callback (it runs once, cancelled or not); a held one by this table.
    std::map<UINT_PTR, SPending*> pending;
    HostLookupHook hook;
};

SLookups& L() {
    // Allocated once and never freed, so the table outlives every static object, whatever order
    // they are destroyed in.
    static SLookups* l = new SLookups; // callbacks may come during exit
    return *l;
}

// Copies reverse and query from the lookup so the handler can tell which request the result
// answers. The message queue then owns the result.
void Post(const SPending& p, std::unique_ptr<SHostLookupResult> result) {
    result->reverse = p.reverse;
    result->query = p.query;
    PostMessageOwningLParam(p.window, p.message, WPARAM(p.task), std::move(result));
}

// The resolver's callback: posts the answer unless the lookup was cancelled.
void Finish(SPending* p, std::unique_ptr<SHostLookupResult> result) {
    // Adopted before anything else so the record is freed on every path, the cancelled return
    // included.
    std::unique_ptr<SPending> owned(p);
    if (g_cancellable_is_cancelled(p->cancellable)) return;
    auto it = L().pending.find(p->task);
    // Erased only while the entry still names this record; CancelHostLookup erases the entry
    // before it cancels.
    if (it != L().pending.end() && it->second == p) L().pending.erase(it);
    Post(*p, std::move(result));
}

void OnNameFound(GObject* source, GAsyncResult* res, gpointer data) {
    auto result = std::make_unique<SHostLookupResult>();
    GError* error = nullptr;
    gchar* name = g_resolver_lookup_by_address_finish(G_RESOLVER(source), res, &error);
    if (name) {
        result->ok = true;
        result->name = name;
        g_free(name);
    } else {
        // The error text is copied before the GError is freed below; when there is no GError, a
        // fixed text is used.
        result->error = error ? error->message : "lookup failed";
    }
    if (error) g_error_free(error);
    Finish(static_cast<SPending*>(data), std::move(result));
}

void OnAddressesFound(GObject* source, GAsyncResult* res, gpointer data) {
    auto result = std::make_unique<SHostLookupResult>();
    GError* error = nullptr;
    GList* list = g_resolver_lookup_by_name_finish(G_RESOLVER(source), res, &error);
    for (GList* l = list; l; l = l->next) {
        gchar* text = g_inet_address_to_string(G_INET_ADDRESS(l->data));
        result->addresses.emplace_back(text);
        g_free(text);
    }
    if (list) g_resolver_free_addresses(list);
    // A forward lookup counts as ok only with at least one address, so an empty list without an
    // error still fails with "no address".
    result->ok = !result->addresses.empty();
    if (!result->ok) result->error = error ? error->message : "no address";
    if (error) g_error_free(error);
    Finish(static_cast<SPending*>(data), std::move(result));
}

// A name the resolver may be asked for: 1 to 253 printable characters.
bool UsableHostName(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    // Rejects space, control bytes and 0x7F. Bytes from 0x80 up pass, so UTF-8 names get through,
    // while "a b" is refused.
    for (unsigned char c : name)
        if (c < 0x21 || c == 0x7F) return false;
    return true;
}

// Returns 0 without recording anything when a reverse query is not a numeric address, or when
// UsableHostName refuses a forward name. The hook is given the task id that will be returned, so
// it can pass that id to AnswerHostLookup later.
UINT_PTR Start(HWND window, UINT message, const std::string& query, bool reverse) {
    GInetAddress* address = nullptr;
    if (reverse) {
        address = g_inet_address_new_from_string(query.c_str());
        if (!address) return 0;
    } else if (!UsableHostName(query)) {
        return 0;
    }
    auto p = std::make_unique<SPending>();
    p->task = L().nextTask++;
    p->window = window;
    p->message = message;
    p->reverse = reverse;
    p->query = query;
    p->cancellable = g_cancellable_new();
    const UINT_PTR task = p->task;
    if (L().hook && L().hook(task, query, reverse)) {
        p->held = true;
        L().pending[task] = p.release();
        // A held lookup never reaches the resolver, so the parsed address is released here.
        if (address) g_object_unref(address);
        return task;
    }
    GResolver* resolver = g_resolver_get_default();
    SPending* raw = p.release();
    L().pending[task] = raw;
    if (reverse) {
        g_resolver_lookup_by_address_async(resolver, address, raw->cancellable, OnNameFound, raw);
        g_object_unref(address);
    } else {
        g_resolver_lookup_by_name_async(resolver, query.c_str(), raw->cancellable, OnAddressesFound, raw);
    }
    g_object_unref(resolver);
    return task;
}

} // namespace

std::string SHostLookupResult::PreferredAddress() const {
    for (const std::string& a : addresses)
        if (a.find(':') == std::string::npos) return a;
    return addresses.empty() ? std::string() : addresses.front();
}

UINT_PTR LookupHostName(HWND window, UINT message, const std::string& address) {
    return Start(window, message, address, true);
}

UINT_PTR LookupHostAddresses(HWND window, UINT message, const std::string& name) {
    return Start(window, message, name, false);
}

bool CancelHostLookup(UINT_PTR task) {
    auto it = L().pending.find(task);
    if (it == L().pending.end()) return false;
    SPending* p = it->second;
    L().pending.erase(it);
    // A held record belongs to the table and is deleted now. A resolver record must stay alive
    // until its callback runs.
    if (p->held) {
        delete p;
    } else {
        // The callback still comes (with a cancelled error) and frees it.
        g_cancellable_cancel(p->cancellable);
    }
    return true;
}

size_t PendingHostLookups() { return L().pending.size(); }

void SetHostLookupHook(HostLookupHook hook) { L().hook = std::move(hook); }

// Puts the text into name or addresses, depending on the lookup's direction. It then hands over to
// the whole-answer overload, which checks the task again and posts.
bool AnswerHostLookup(UINT_PTR task, bool ok, const std::string& text) {
    auto it = L().pending.find(task);
    if (it == L().pending.end() || !it->second->held) return false;
    SHostLookupResult result;
    result.ok = ok;
    if (ok) {
        if (it->second->reverse)
            result.name = text;
        else
            result.addresses.push_back(text);
    } else {
        result.error = text;
    }
    return AnswerHostLookup(task, result);
}

bool AnswerHostLookup(UINT_PTR task, const SHostLookupResult& answer) {
    auto it = L().pending.find(task);
    // Only held lookups can be answered here. A resolver record belongs to its callback and must
    // not be freed here.
    if (it == L().pending.end() || !it->second->held) return false;
    std::unique_ptr<SPending> p(it->second);
    L().pending.erase(it);
    auto result = std::make_unique<SHostLookupResult>(answer);
    result->reverse = p->reverse;
    result->query = p->query;
    Post(*p, std::move(result));
    return true;
}

} // namespace Platform
