#include "tests/support/V2Torrent.h"

#include <cerrno>
#include <cstdint>
#include <random>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_info.hpp>

#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace TestSupport {

bool MakeV2Torrent(const std::string& torrentPath, int pieces, const std::string& dataFolder) {
    namespace lt = libtorrent;
    constexpr int pieceSize = 16384;
    const std::int64_t size = std::int64_t(pieces) * pieceSize;
    lt::file_storage files;
    files.add_file("v2payload.bin", size);
    lt::create_torrent maker(files, pieceSize);
    if (dataFolder.empty()) {
        std::mt19937 random{unsigned(pieces)};
        auto fill = [&](auto& hash) {
            for (auto& b : hash)
                b = char(random());
        };
        for (lt::piece_index_t i(0); i < maker.end_piece(); ++i) {
            lt::sha1_hash v1;
            lt::sha256_hash v2;
            fill(v1);
            fill(v2);
            maker.set_hash(i, v1);
            maker.set_hash2(lt::file_index_t(0), i - lt::piece_index_t(0), v2);
        }
    } else {
        const std::string data = dataFolder + "v2payload.bin";
        if (truncate(data.c_str(), 0) != 0 && errno != ENOENT) return false;
        const int fd = open(data.c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) return false;
        const bool sized = ftruncate(fd, size) == 0;
        close(fd);
        if (!sized) return false;
        lt::error_code ec;
        lt::set_piece_hashes(maker, dataFolder, ec);
        if (ec) return false;
    }
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), maker.generate());
    WriteBytes(torrentPath, std::string(bytes.begin(), bytes.end()));
    return true;
}

std::string HybridMagnet(const std::string& torrentPath) {
    const libtorrent::torrent_info ti(torrentPath);
    const libtorrent::sha256_hash v2 = ti.info_hashes().v2;
    return "magnet:?xt=urn:btih:" + Hex(std::string(ti.info_hashes().v1.data(), 20)) + "&xt=urn:btmh:1220" +
           Hex(std::string(v2.data(), v2.size()));
}

void ConnectionRecord::Look(const libtorrent::torrent_handle& torrent, const std::string& address) {
    namespace lt = libtorrent;
    std::vector<lt::peer_info> peers;
    torrent.get_peer_info(peers);
    for (const lt::peer_info& p : peers)
        if (p.ip.address() == lt::make_address(address) &&
            !(p.flags & (lt::peer_info::connecting | lt::peer_info::handshake)))
            seen.insert({p.local_endpoint, p.ip});
}

} // namespace TestSupport
