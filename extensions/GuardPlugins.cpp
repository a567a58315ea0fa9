/*
 * Adds the dial guard, then the peer guard, to the session; a null guard is skipped and the other
 * still added.
 */
#include "extensions/GuardPlugins.h"

#include "extensions/DialGuard.h"
#include "extensions/PeerGuard.h"

namespace TrelvanixExtension {

void add_guard_plugins(lt::session_handle& session, std::shared_ptr<dial_guard_plugin> dials,
                       std::shared_ptr<peer_guard_plugin> guard) {
    if (dials) session.add_extension(std::move(dials));
    if (guard) session.add_extension(std::move(guard));
}

} // namespace TrelvanixExtension
