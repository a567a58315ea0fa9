// The order in which a session gets the plugins that take the engine's
// alerts, in one place for the main window and the tests.
//
// The engine hands each alert to these plugins in the order they were added,
// right after it put the alert into its queue. The peer guard closes
// connections from its on_alert; a close makes the engine post alerts of its
// own at once, and when one of them makes the queue grow, the queue moves
// every alert it holds (the one being handed round too) and frees the old
// storage. A plugin after the guard would then read freed memory. So the
// dial guard comes first, and the peer guard is the last plugin of the
// session that takes alerts: every plugin added after these takes none.
#pragma once

#include <memory>

#include <libtorrent/session_handle.hpp>

namespace TrelvanixExtension {

class dial_guard_plugin;
class peer_guard_plugin;

// Adds the guards given (either may be null) in that order.
void add_guard_plugins(lt::session_handle& session, std::shared_ptr<dial_guard_plugin> dials,
                       std::shared_ptr<peer_guard_plugin> guard);

} // namespace TrelvanixExtension
