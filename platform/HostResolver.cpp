/*
 * Starts forward host lookups on GIO's default resolver and posts each answer to the window that
 * asked. Pending() maps each task id to its window, message and cancellable. Deliver is the one
 * place that removes an entry and posts, so a task that was cancelled or already answered finds no
 * entry and posts nothing. The test hook may answer a lookup at once or hold it until
 * ReleaseHeldHostLookups.
 */
#include "platform/HostResolver.h"

#include <map>
#include <memory>

#include <gio/gio.h>

#include "platform/Messages.h"

namespace Platform {

namespace {

struct SPending {
    HWND window = nullptr;
    UINT message = 0;
    GCancellable* cancellable = nullptr; // null for a held lookup
};

// Function-local, so the map is built on first use.
std::map<UINT_PTR, SPending>& Pending() {
    static std::map<UINT_PTR, SPending> pending;
    return pending;
}
UINT_PTR g_nextTask = 1;
HostLookupHook& Hook() {
    static HostLookupHook hook;
    return hook;
}

// The entry is copied and erased before posting, so each task is posted at most once.
void Deliver(UINT_PTR task, std::unique_ptr<SHostLookupAnswer> answer) {
    auto it = Pending().find(task);
    if (it == Pending().end()) return; // cancelled meanwhile
    SPending p = it->second;
    Pending().erase(it);
    if (p.cancellable) g_object_unref(p.cancellable);
    PostMessageOwningLParam(p.window, p.message, WPARAM(task), std::move(answer));
}

void OnResolved(GObject* source, GAsyncResult* result, gpointer data) {
    // The callback gets the task id itself rather than a pointer, so a cancelled lookup leaves
    // nothing to free; Deliver then finds no entry.
    auto task = UINT_PTR(reinterpret_cast<uintptr_t>(data));
    GError* error = nullptr;
    GList* list = g_resolver_lookup_by_name_finish(G_RESOLVER(source), result, &error);
    auto answer = std::make_unique<SHostLookupAnswer>();
    // On any error, cancellation included, failed stays true and addresses stay empty.
    if (error) {
        g_error_free(error);
    } else {
        answer->failed = false;
        for (GList* l = list; l; l = l->next) {
            gchar* text = g_inet_address_to_string(G_INET_ADDRESS(l->data));
            if (text) answer->addresses.emplace_back(text);
            g_free(text);
        }
        g_resolver_free_addresses(list);
    }
    Deliver(task, std::move(answer));
}

bool UsableHost(const std::string& host) {
    if (host.empty() || host.size() > 253) return false;
    for (unsigned char c : host)
        if (c < 0x21 || c == 0x7F) return false;
    return true;
}

} // namespace

UINT_PTR StartHostLookup(HWND window, UINT message, const std::string& host) {
    // A null window or an unusable host returns 0 before a task id is taken.
    if (!window || !UsableHost(host)) return 0;
    UINT_PTR task = g_nextTask++;
    if (Hook()) {
        auto answer = std::make_unique<SHostLookupAnswer>();
        switch (Hook()(host, *answer)) {
        case EHostLookupHook::Answer:
            // Registered first, because Deliver posts only for a task that is pending.
            Pending()[task] = SPending{window, message, nullptr};
            Deliver(task, std::move(answer));
            return task;
        case EHostLookupHook::Hold:
            // A held entry has no cancellable, and that is how ReleaseHeldHostLookups tells it
            // apart.
            Pending()[task] = SPending{window, message, nullptr};
            return task;
        case EHostLookupHook::Resolve:
            break;
        }
    }
    GCancellable* cancellable = g_cancellable_new();
    Pending()[task] = SPending{window, message, cancellable};
    GResolver* resolver = g_resolver_get_default();
    g_resolver_lookup_by_name_async(resolver, host.c_str(), cancellable, &OnResolved,
                                    reinterpret_cast<gpointer>(uintptr_t(task)));
    g_object_unref(resolver);
    return task;
}

bool CancelHostLookup(UINT_PTR task) {
    auto it = Pending().find(task);
    if (it == Pending().end()) return false;
    if (GCancellable* c = it->second.cancellable) {
        g_cancellable_cancel(c); // the callback still runs, finds nothing and posts nothing
        g_object_unref(c);
    }
    Pending().erase(it);
    return true;
}

size_t PendingHostLookups() {
    return Pending().size();
}

void SetHostLookupHook(HostLookupHook hook) {
    Hook() = std::move(hook);
}

void ReleaseHeldHostLookups(const SHostLookupAnswer& answer) {
    // The ids are gathered first because Deliver erases from the map being walked. Each held
    // lookup gets its own copy of the answer.
    std::vector<UINT_PTR> held;
    for (auto& [task, p] : Pending())
        if (!p.cancellable) held.push_back(task);
    for (UINT_PTR task : held)
        Deliver(task, std::make_unique<SHostLookupAnswer>(answer));
}

} // namespace Platform
