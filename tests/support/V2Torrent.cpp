/*
 * Builds libtorrent test torrents of one file in 16 KiB pieces and writes them bencoded to disk,
 * with either random piece hashes or the real hashes of a zero-filled file. MagnetOf turns a
 * torrent's info hashes into a magnet link. ClosureRecord works as a session plugin: new_torrent
 * gives each torrent a ClosureTorrent, that gives each new connection a ClosurePeer, and the peer
 * adds its remote address to the record when it disconnects with the record's error. All of them
 * share the record through shared_ptr, and m_mutex guards its address list.
 */
#include "tests/support/V2Torrent.h"

#include <cerrno>
#include <cstdint>
#include <random>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace TestSupport {

bool MakeV2Torrent(const std::string& torrentPath, int pieces, const std::string& dataFolder, V2Kind kind) {
    namespace lt = libtorrent;
    constexpr int pieceSize = 16384;
    // The product is taken in 64 bits so large piece counts cannot overflow int; for example, 3
    // pieces give 49152 bytes.
    const std::int64_t size = std::int64_t(pieces) * pieceSize;
    lt::file_storage files;
    files.add_file("v2payload.bin", size);
    lt::create_torrent maker(files, pieceSize,
                             kind == V2Kind::v2Only ? lt::create_torrent::v2_only : lt::create_flags_t{});
    if (dataFolder.empty()) {
        // Seeded with the piece count, so the same count yields the same random hashes on every
        // run.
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
            // Only a hybrid torrent takes v1 hashes; a v2-only one has none.
            if (kind == V2Kind::hybrid) maker.set_hash(i, v1);
            // set_hash2 takes the piece index within the file, and the single file starts at piece
            // 0.
            maker.set_hash2(lt::file_index_t(0), i - lt::piece_index_t(0), v2);
        }
    } else {
        const std::string data = dataFolder + "v2payload.bin";
        // Emptying the file first and then growing it leaves only zeros, even where old data was.
        // ENOENT is accepted because open creates the file.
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

std::string MagnetOf(const std::string& torrentPath) {
    const libtorrent::info_hash_t hashes = libtorrent::torrent_info(torrentPath).info_hashes();
    std::string topics;
    if (hashes.has_v1()) topics += "&xt=urn:btih:" + Hex(std::string(hashes.v1.data(), hashes.v1.size()));
    if (hashes.has_v2()) topics += "&xt=urn:btmh:1220" + Hex(std::string(hashes.v2.data(), hashes.v2.size()));
    // Drops the '&' in front of the first topic.
    return "magnet:?" + topics.substr(1);
}

std::string HybridMagnet(const std::string& torrentPath) {
    return MagnetOf(torrentPath);
}

namespace {

class ClosurePeer : public libtorrent::peer_plugin {
public:
    ClosurePeer(std::shared_ptr<ClosureRecord> record, libtorrent::address remote)
        : m_record(std::move(record)), m_remote(remote) {}
    void on_disconnect(const libtorrent::error_code& error) override {
        // Disconnects with any other error are ignored.
        if (error == m_record->Error()) m_record->Add(m_remote);
    }

private:
    const std::shared_ptr<ClosureRecord> m_record;
    const libtorrent::address m_remote;
};

class ClosureTorrent : public libtorrent::torrent_plugin {
public:
    explicit ClosureTorrent(std::shared_ptr<ClosureRecord> record) : m_record(std::move(record)) {}
    std::shared_ptr<libtorrent::peer_plugin>
    new_connection(const libtorrent::peer_connection_handle& c) override {
        // The address is taken now because it is recorded later, on disconnect.
        return std::make_shared<ClosurePeer>(m_record, c.remote().address());
    }

private:
    const std::shared_ptr<ClosureRecord> m_record;
};

} // namespace

std::shared_ptr<libtorrent::torrent_plugin> ClosureRecord::new_torrent(const libtorrent::torrent_handle&,
                                                                       libtorrent::client_data_t) {
    // shared_from_this needs the record to be owned by a shared_ptr.
    return std::make_shared<ClosureTorrent>(shared_from_this());
}

std::vector<libtorrent::address> ClosureRecord::Closed() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, so callers read it without holding the lock while session threads call Add.
    return m_closed;
}

void ClosureRecord::Add(const libtorrent::address& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed.push_back(address);
}

} // namespace TestSupport
