// Hybrid (v1 and v2) torrents for the tests of v2 traffic: the hashes a
// peer asks for and the piece layers a magnet link must fetch.
#pragma once

#include <set>
#include <string>
#include <utility>

#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace TestSupport {

// A hybrid (v1 and v2) torrent of one file "v2payload.bin" of `pieces`
// pieces of 16 KiB, written to torrentPath; no tracker. With a dataFolder,
// the file there holds zeros (a sparse file) and the hashes are its own;
// without, the hashes are random: nobody has the data, and the torrent's
// hash trees are whole all the same. False when it could not be made.
bool MakeV2Torrent(const std::string& torrentPath, int pieces, const std::string& dataFolder = "");
// A magnet link naming both hashes of a hybrid torrent, and nothing else.
std::string HybridMagnet(const std::string& torrentPath);

// The connections a torrent has had to the peers of one address, each by
// its own end on this side and the peer's, once the handshakes are done: a
// connection closed and made again is a new one.
struct ConnectionRecord {
    std::set<std::pair<libtorrent::tcp::endpoint, libtorrent::tcp::endpoint>> seen;
    void Look(const libtorrent::torrent_handle& torrent, const std::string& address);
};

} // namespace TestSupport
