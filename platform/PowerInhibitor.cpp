/*
 * Holds a logind "sleep" inhibitor while busy. The lock lasts as long as the file descriptor
 * logind returns stays open, so taking it stores that descriptor and releasing it closes the
 * descriptor. A failure to reach the system bus, or of the Inhibit call, sets a flag that stops
 * later attempts for this object's lifetime.
 */
#include "platform/PowerInhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

CPowerInhibitor::~CPowerInhibitor() { SetBusy(false); }

void CPowerInhibitor::SetBusy(bool busy) {
    if (!busy) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
        return;
    }
    // Nothing to do when the lock is already held or an earlier attempt failed.
    if (m_fd >= 0 || m_busAbsent) return;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        m_busAbsent = true; // no system bus (containers, CI): nothing to hold
        g_clear_error(&error);
        return;
    }
    GUnixFDList* fds = nullptr;
    // The call waits at most 2000 ms. "block" mode holds off sleep until the returned descriptor
    // is closed.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep", "Trelvanix", "Torrents are active", "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &fds, nullptr, &error);
    if (reply) {
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        // The reply holds an index into the descriptor list. g_unix_fd_list_get returns a
        // duplicate that this object owns, while the list itself is released below.
        if (fds && index >= 0) m_fd = g_unix_fd_list_get(fds, index, nullptr);
        g_variant_unref(reply);
    } else {
        m_busAbsent = true; // no logind: do not ask again
        g_clear_error(&error);
    }
    if (fds) g_object_unref(fds);
    g_object_unref(bus);
}
