// Hybrid (v1 and v2) and v2-only torrents for the tests of v2 traffic (the
// hashes a peer asks for and the piece layers a magnet link must fetch), and
// a record of the connections a session closes as floods.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <libtorrent/address.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace TestSupport {

// The hashes of a torrent MakeV2Torrent makes: v1 and v2, or v2 only.
enum class V2Kind { hybrid, v2Only };

// A hybrid (v1 and v2) or v2-only torrent of one file "v2payload.bin" of
// `pieces` pieces of 16 KiB, written to torrentPath; no tracker. With a
// dataFolder, the file there holds zeros (a sparse file) and the hashes are
// its own; without, the hashes are random: nobody has the data, and the
// torrent's hash trees are whole all the same. False when it could not be
// made.
bool MakeV2Torrent(const std::string& torrentPath, int pieces, const std::string& dataFolder = "",
                   V2Kind kind = V2Kind::hybrid);
// A magnet link naming the info hashes of a torrent (both of a hybrid one),
// and nothing else.
std::string MagnetOf(const std::string& torrentPath);
// The same for a hybrid torrent: it names both hashes.
std::string HybridMagnet(const std::string& torrentPath);

// Added to a session (session::add_extension): the addresses of the
// connections the session closes with `error`, as the peer guard closes a
// flood.
class ClosureRecord : public libtorrent::plugin, public std::enable_shared_from_this<ClosureRecord> {
public:
    explicit ClosureRecord(libtorrent::error_code error) : m_error(error) {}
    std::shared_ptr<libtorrent::torrent_plugin> new_torrent(const libtorrent::torrent_handle&,
                                                            libtorrent::client_data_t) override;
    std::vector<libtorrent::address> Closed() const;
    void Add(const libtorrent::address& address);
    const libtorrent::error_code& Error() const { return m_error; }

private:
    const libtorrent::error_code m_error;
    mutable std::mutex m_mutex;
    std::vector<libtorrent::address> m_closed;
};

} // namespace TestSupport
