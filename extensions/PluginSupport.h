// What the program's plugins share: the lists they keep of their torrent and
// peer plugins and of their torrents' connections, and a few calls into the
// session made on its network thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <libtorrent/client_data.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "extensions/ExtensionMessages.h"

namespace TrelvanixExtension {

// Weak pointers to live plugins, guarded by the list's own mutex. libtorrent
// owns the plugins; any entry may expire at any time. Readers take a
// snapshot of the live entries and work on it after the mutex is released,
// so that a plugin's destructor (which removes expired entries under the
// same mutex) can run on any thread, including the reader's.
template <class T> class live_list {
public:
    void add(const std::shared_ptr<T>& plugin) {
        std::lock_guard<std::mutex> lock(m_mutex);
        prune_locked();
        m_entries.push_back(plugin);
    }

    void remove_expired() {
        std::lock_guard<std::mutex> lock(m_mutex);
        prune_locked();
    }

    std::vector<std::shared_ptr<T>> snapshot() const {
        std::vector<std::shared_ptr<T>> live;
        std::lock_guard<std::mutex> lock(m_mutex);
        live.reserve(m_entries.size());
        for (const auto& entry : m_entries)
            if (auto plugin = entry.lock()) live.push_back(std::move(plugin));
        return live;
    }

private:
    void prune_locked() {
        std::erase_if(m_entries, [](const std::weak_ptr<T>& entry) { return entry.expired(); });
    }

    mutable std::mutex m_mutex;
    std::vector<std::weak_ptr<T>> m_entries;
};

// The plugin of the torrent `handle` in a list of torrent plugins (which have
// a handle()), or none.
template <class T>
std::shared_ptr<T> find_torrent_plugin(const live_list<T>& torrents, const lt::torrent_handle& handle) {
    for (auto& torrent : torrents.snapshot())
        if (torrent->handle() == handle) return torrent;
    return {};
}

// The BitTorrent connections of one torrent, in the order they were made.
// Used on libtorrent's network thread only, so it has no mutex.
class connection_list {
public:
    void add(const lt::peer_connection_handle& connection) {
        prune();
        m_connections.push_back(connection);
    }

    // The connections that are still open and not being closed.
    std::vector<lt::peer_connection_handle> alive() {
        prune();
        std::vector<lt::peer_connection_handle> result;
        for (const auto& c : m_connections)
            if (is_alive(c)) result.push_back(c);
        return result;
    }

    // A handle whose connection is gone must not be used: the library's
    // handle functions expect a live connection.
    static bool is_alive(const lt::peer_connection_handle& c) {
        return c.native_handle() != nullptr && !c.is_disconnecting();
    }

private:
    void prune() {
        std::erase_if(m_connections,
                      [](const lt::peer_connection_handle& c) { return c.native_handle() == nullptr; });
    }

    std::vector<lt::peer_connection_handle> m_connections;
};

// Lets one event through per interval: a remote peer's requests that ask
// for an answer, or its messages that cost work, are taken at most once per
// interval and the others dropped. The first event passes at once.
class interval_gate {
public:
    using clock = std::chrono::steady_clock;

    explicit interval_gate(clock::duration interval) : m_interval(interval) {}

    // Nothing passed within the interval before `now`.
    bool is_open(clock::time_point now) const { return !m_last || now - *m_last >= m_interval; }
    // When the gate is open: lets the event through (the interval starts
    // anew) and returns true; otherwise false.
    bool take(clock::time_point now) {
        if (!is_open(now)) return false;
        m_last = now;
        return true;
    }

private:
    const clock::duration m_interval;
    std::optional<clock::time_point> m_last;
};

// Whether the torrent's metadata is marked private (false while it has no
// metadata). Called from a torrent-plugin factory on the network thread.
bool is_private_torrent(const lt::torrent_handle& torrent);

// Whether a torrent is private, for a plugin that may have been made before
// the torrent's metadata arrived (a magnet link): asked again until the
// metadata is there, then the answer is kept. Used on the network thread,
// where the engine answers at once.
class torrent_privacy {
public:
    explicit torrent_privacy(lt::torrent_handle torrent) : m_torrent(std::move(torrent)) {}
    bool is_private();

private:
    const lt::torrent_handle m_torrent;
    std::optional<bool> m_known;
};

// Adds peers learned through peer exchange from the peer of `sender` (each
// judged by the address rule) to the torrent's peer list.
void add_pex_peers(const lt::peer_connection_handle& sender, const lt::torrent_handle& torrent,
                   const std::vector<ut_pex_peer>& peers);

// Queues a frame on the connection.
void send_frame(const lt::peer_connection_handle& connection, const frame& f);

// Closes the connection because the peer broke the protocol.
void disconnect_peer(const lt::peer_connection_handle& connection, const lt::error_code& error);

// For an extended message a plugin has claimed (on_extended is called each
// time more of it arrives): the complete body once all `length` bytes are
// in; nothing while more is to come, or after the connection was closed with
// `too_large` because the announced body is longer than `limit`.
std::optional<lt::span<const char>> complete_body(const lt::peer_connection_handle& connection, int length,
                                                  lt::span<const char> body, int limit,
                                                  const lt::error_code& too_large);

// A session object's create_torrent_plugin bound to the object, for
// session::add_extension.
template <class Session> auto bind_torrent_plugin_factory(std::shared_ptr<Session> session) {
    return [session](const lt::torrent_handle& torrent, lt::client_data_t data) {
        return session->create_torrent_plugin(torrent, data);
    };
}

} // namespace TrelvanixExtension
