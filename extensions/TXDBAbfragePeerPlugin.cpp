/*
 * One plugin per BitTorrent connection, holding its session plugin as owner. The handshake offers
 * db_query_receive_id under the extension name. The peer's reply sets m_extensionId, which gates
 * every receive and send, and fixes the client name. on_extended assembles each body through
 * complete_body and decodes it. Answers go to the owner's take_answer and into a log line. Queries
 * go to answer_query, which either queues a search whose answer arrives later through send_body,
 * or returns a refusal that is sent at once.
 */
#include "extensions/TXDBAbfragePeerPlugin.h"

#include <algorithm>

#include <libtorrent/entry.hpp>
#include <libtorrent/peer_info.hpp>

#include "app/ErrorCategory.h"
#include "extensions/DBQueryMessages.h"
#include "extensions/PeerGuard.h"
#include "extensions/PlainText.h"
#include "extensions/PluginSupport.h"
#include "extensions/TXDBAbfrageAlert.h"
#include "extensions/TXDBAbfrageSessionPlugin.h"

namespace TrelvanixExtension {

STXDBAbfragePeerPlugin::STXDBAbfragePeerPlugin(lt::torrent_handle torrent,
                                               lt::bt_peer_connection_handle connection,
                                               std::shared_ptr<STXDBAbfrageSessionPlugin> owner,
                                               std::uint64_t serial)
    : m_torrent(std::move(torrent)), m_connection(std::move(connection)), m_remote(m_connection.remote()),
      m_owner(std::move(owner)), m_serial(serial), m_refusals(STXDBAbfrageSessionPlugin::kQueryInterval) {}

STXDBAbfragePeerPlugin::~STXDBAbfragePeerPlugin() {
    // While this destructor runs, the owner's weak entry for this plugin has already expired, so
    // pruning here drops it from the peer list.
    m_owner->remove_expired_peers();
}

void STXDBAbfragePeerPlugin::add_handshake(lt::entry& handshake) {
    handshake["m"][db_query_extension_name] = db_query_receive_id;
}

bool STXDBAbfragePeerPlugin::on_extension_handshake(const lt::bdecode_node& handshake) {
    // A negative id is clamped to 0, which everywhere in this plugin means the peer did not
    // announce the extension.
    m_extensionId = std::max(0, find_extension_id(handshake, db_query_extension_name));
    if (m_extensionId == 0) return false;
    lt::peer_info info;
    m_connection.get_peer_info(info);
    std::lock_guard<std::mutex> lock(m_mutex);
    // Written under m_mutex because client() is also read from other threads, for example by the
    // session plugin's get_query_peers.
    m_client = cut_utf8(plain_text(info.client), 255);
    return true;
}

std::string STXDBAbfragePeerPlugin::client() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_client;
}

bool STXDBAbfragePeerPlugin::on_extended(int length, int msg, lt::span<const char> body) {
    // Other message ids, and messages arriving before the peer announced the extension, return
    // false and stay for other plugins.
    if (msg != db_query_receive_id || m_extensionId == 0) return false;
    const auto complete =
        complete_body(m_connection, length, body, max_db_query_body,
                      TrelvanixErrors::make_error_code(TrelvanixErrors::db_query_message_too_large));
    // The body is incomplete, or the connection was closed for size; it is still claimed, so no
    // other plugin sees the partial message.
    if (!complete) return true;
    try {
        db_query_message m = decode_db_query_body(*complete);
        switch (m.kind) {
        case db_query_kind::answer: {
            auto answer = std::make_unique<SDBQueryAnswer>();
            answer->serial = m_serial;
            answer->endpoint = m_remote;
            answer->client = client();
            answer->comment = plain_text(m.comment);
            answer->torrents = std::move(m.torrents);
            answer->fault = std::move(m.fault);
            post_line(m_remote.address().to_string() + ": " + answer->comment);
            // take_answer refuses a serial that was not asked in the current search, was already
            // answered, or has no sink set.
            if (!m_owner->take_answer(std::move(answer))) note_message_changed_nothing(m_connection);
            break;
        }
        case db_query_kind::query:
            // Within the interval after a refusal every query of this
            // connection would be refused again: it is dropped unanswered,
            // and does not move the session's query clock.
            if (!m_refusals.is_open(m_owner->now())) {
                note_message_changed_nothing(m_connection);
                break;
            }
            // answer_query returns a body only for a refusal. It returns nothing when a search was
            // queued, whose answer the worker posts later, or when the session plugin is stopping.
            if (auto refusal = m_owner->answer_query(weak_from_this(), m.info_hash, m.name)) {
                // Only a sent refusal restarts this connection's gate. For example, with a refusal
                // at t, a query at t plus half an interval is dropped here, while one at t plus a
                // full interval reaches answer_query again.
                m_refusals.take(m_owner->now());
                send_body(*refusal);
            }
            break;
        case db_query_kind::no_keywords:
            post_line("no keywords for query found");
            break;
        case db_query_kind::invalid:
            note_message_changed_nothing(m_connection);
            break;
        }
    } catch (const std::exception&) {
        // A message that cannot be handled is dropped; the connection stays.
    }
    // Every message with this extension's id is claimed, including dropped and failed ones.
    return true;
}

void STXDBAbfragePeerPlugin::post_line(const std::string& text) {
    extension_alert_queue& alerts = m_owner->alerts();
    // Checked before the alert is built, so it costs nothing when peer alerts are off or this
    // peer's line limit is reached.
    if (!alerts.should_post(lt::alert_category::peer) || !alerts.admit_peer_line(m_torrent, m_remote)) return;
    auto alert = std::make_unique<TX_DB_Abfrage_alert>(m_torrent, m_remote, m_connection.pid(), client(), text);
    alert->torrent_name = torrent_name_on_network_thread(m_torrent);
    alerts.post_alert(std::move(alert));
}

void STXDBAbfragePeerPlugin::send_body(const std::string& body) {
    // Loaded once, so the check and the frame use the same id.
    int id = m_extensionId.load();
    // A handle whose connection is gone must not be used, so a closed connection silently drops
    // the body.
    if (id == 0 || !connection_list::is_alive(m_connection)) return;
    send_frame(m_connection, encode_db_query_frame(id, body));
}

} // namespace TrelvanixExtension
