#include "dialogs/MakeTorrentWorker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/torrent_info.hpp>

#include <cwchar>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/Conversion.h"
#include "platform/File.h"

namespace MakeTorrent {
namespace {

const wchar_t kCouldNot[] = L"Could not make torrent file.\n";

// A failure that names its reason in the message box.
struct SMakeError : std::runtime_error {
    explicit SMakeError(const CStringW& why) : std::runtime_error("make"), text(why) {}
    CStringW text;
};

[[noreturn]] void Fail(const wchar_t* what, const std::string& nativePath) {
    CStringW text;
    text.Format(L"%s: %s", what, PathForMessage(nativePath).GetString());
    throw SMakeError(text);
}

struct SSourceFile {
    std::string path;
    std::uint64_t size;
    struct stat before;
};

// Each listed file again: still a regular file of its listed size.
std::vector<SSourceFile> CheckSources(const SMakeTorrentInput& in, const CStringW& base,
                                      std::uint64_t& total) {
    std::vector<SSourceFile> out;
    total = 0;
    for (auto it = in.files.rbegin(); it != in.files.rend(); ++it) {
        std::string path = PathToNative(it->FullPath().GetString());
        if (it->base != base) Fail(L"The files do not share one base folder", path);
        struct stat st;
        if (stat(path.c_str(), &st) != 0) Fail(L"The file cannot be read", path);
        if (!S_ISREG(st.st_mode)) Fail(L"Not a regular file", path);
        if (std::uint64_t(st.st_size) != it->size)
            Fail(L"The file's size has changed since it was listed", path);
        total += it->size;
        out.push_back({path, it->size, st});
    }
    return out;
}

// The names of more than one file must share one top folder: the engine
// would file a second top folder under the first.
void CheckTopFolder(const SMakeTorrentInput& in) {
    if (in.files.size() < 2) return;
    auto top = [](const CStringW& name) {
        int slash = name.Find(L'/');
        return slash < 0 ? CStringW() : name.Left(slash);
    };
    CStringW first = top(in.files.front().name);
    for (const auto& f : in.files)
        if (first.IsEmpty() || top(f.name) != first)
            throw SMakeError(L"The files have no common folder: add files from one folder, or a folder.");
}

void CheckTarget(const SMakeTorrentInput& in, const std::vector<SSourceFile>& sources) {
    std::string target = PathToNative(in.target.GetString());
    if (target.empty()) throw SMakeError(L"No torrent file name is given.");
    if (target[0] != '/') Fail(L"The torrent file name is not an absolute path", target);
    std::string folder = target.substr(0, target.rfind('/'));
    struct stat st;
    if (target.back() == '/' || stat(folder.empty() ? "/" : folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        Fail(L"The folder of the torrent file does not exist", target);
    struct stat existing;
    bool exists = stat(target.c_str(), &existing) == 0;
    for (const auto& s : sources) {
        if (s.path == target ||
            (exists && existing.st_dev == s.before.st_dev && existing.st_ino == s.before.st_ino))
            Fail(L"The torrent file would overwrite one of its own files", target);
    }
    if (exists && S_ISDIR(existing.st_mode)) Fail(L"The torrent file name is a folder", target);
}

class CHashReader {
public:
    CHashReader(const std::vector<SSourceFile>& files, SMakeTorrentJob& job) : m_files(files), m_job(job) {}
    ~CHashReader() { CloseFile(); }

    // Feeds `length` bytes of the content into the hasher.
    void Read(lt::hasher& h, std::int64_t length) {
        while (length > 0) {
            if (m_fd < 0) OpenNext();
            std::uint64_t left = m_current.size - m_offset;
            if (left == 0) {
                FinishFile();
                continue;
            }
            std::size_t want =
                std::size_t(std::min<std::uint64_t>({left, std::uint64_t(length), kHashBlock}));
            if (m_buffer.size() < want) m_buffer.resize(want);
            std::size_t got = 0;
            while (got < want) {
                ssize_t n = ::read(m_fd, m_buffer.data() + got, want - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) Fail(L"The file cannot be read", m_current.path);
                if (n == 0) Fail(L"The file changed while it was being hashed", m_current.path);
                got += std::size_t(n);
            }
            h.update({m_buffer.data(), std::ptrdiff_t(got)});
            m_offset += got;
            length -= std::int64_t(got);
            if (m_job.abort.load()) throw std::runtime_error("aborted");
        }
    }

    // After the last piece: every file was read to its end, unchanged.
    void Finish() {
        while (m_fd >= 0 || m_next < m_files.size()) {
            if (m_fd < 0) OpenNext();
            if (m_current.size != m_offset)
                Fail(L"The file changed while it was being hashed", m_current.path);
            FinishFile();
        }
    }

private:
    void OpenNext() {
        m_current = m_files.at(m_next++);
        m_offset = 0;
        // Never blocks on a pipe put in a file's place.
        m_fd = ::open(m_current.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd < 0) Fail(L"The file cannot be read", m_current.path);
        struct stat st;
        if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) Fail(L"Not a regular file", m_current.path);
        if (std::uint64_t(st.st_size) != m_current.size || st.st_ino != m_current.before.st_ino ||
            st.st_dev != m_current.before.st_dev)
            Fail(L"The file changed while it was being hashed", m_current.path);
        int flags = fcntl(m_fd, F_GETFL);
        if (flags >= 0) fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    }

    void FinishFile() {
        struct stat st;
        if (fstat(m_fd, &st) != 0 || std::uint64_t(st.st_size) != m_current.size ||
            st.st_mtim.tv_sec != m_current.before.st_mtim.tv_sec ||
            st.st_mtim.tv_nsec != m_current.before.st_mtim.tv_nsec)
            Fail(L"The file changed while it was being hashed", m_current.path);
        CloseFile();
    }

    void CloseFile() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

    const std::vector<SSourceFile>& m_files;
    SMakeTorrentJob& m_job;
    std::size_t m_next = 0;
    SSourceFile m_current{};
    std::uint64_t m_offset = 0;
    int m_fd = -1;
    std::vector<char> m_buffer;
};

CStringW HexHash(const lt::sha1_hash& h) {
    CStringW text;
    for (std::uint8_t b : h)
        text.AppendFormat(L"%02X", unsigned(b));
    return text;
}

} // namespace

SMakeTorrentOutcome MakeTorrentFile(const SMakeTorrentInput& in, SMakeTorrentJob& job,
                                    IMakeTorrentSink& sink) {
    SMakeTorrentOutcome out;
    if (in.files.empty()) return out;
    try {
        // The base folder is the shortest among the items, the first met on ties.
        CStringW base = in.files.back().base;
        for (auto it = in.files.rbegin(); it != in.files.rend(); ++it)
            if (it->base.GetLength() < base.GetLength()) base = it->base;

        CheckTopFolder(in);
        std::uint64_t total = 0;
        std::vector<SSourceFile> sources = CheckSources(in, base, total);
        if (total == 0) throw SMakeError(L"The listed files hold no data.");
        CheckTarget(in, sources);
        for (const auto& t : in.trackers)
            if (!HasTrackerPrefix(t.first)) {
                CStringW text;
                text.Format(L"A tracker address must start with udp:, http: or https: %s",
                            PathForMessage(WideToUtf8(t.first)).GetString());
                throw SMakeError(text);
            }

        lt::file_storage fs;
        for (auto it = in.files.rbegin(); it != in.files.rend(); ++it) {
            lt::error_code ec;
            fs.add_file(ec, WideToUtf8(it->name), std::int64_t(it->size));
            if (ec) Fail(Utf8ToWide(ec.message()).GetString(), PathToNative(it->FullPath().GetString()));
        }

        unsigned exponent = in.pieceIndex > kAutoPieceIndex ? std::min(in.pieceIndex, kLargestPieceIndex)
                                                            : AutoPieceExponent(total);
        out.pieceSize = 1u << exponent;
        if (in.pieceIndex <= kAutoPieceIndex) sink.PieceSizeChosen(out.pieceSize);
        std::int64_t pieces = std::int64_t((total + out.pieceSize - 1) / out.pieceSize);
        if (pieces > kMostPieces)
            throw SMakeError(L"Too many pieces for a torrent: choose a larger piece size.");

        lt::create_torrent ct(fs, int(out.pieceSize), lt::create_torrent::v1_only);
        out.pieces = ct.num_pieces();
        sink.Range(out.pieces);
        sink.Position(0);

        CHashReader reader(sources, job);
        for (int p = 0; p < out.pieces; ++p) {
            lt::hasher h;
            reader.Read(h, ct.piece_size(lt::piece_index_t(p)));
            ct.set_hash(lt::piece_index_t(p), h.final());
            sink.Position(p + 1);
            if (job.afterPiece) job.afterPiece(p);
            if (job.abort.load()) throw std::runtime_error("aborted");
        }
        reader.Finish();

        for (auto it = in.nodes.rbegin(); it != in.nodes.rend(); ++it)
            if (auto node = ParseNode(*it)) ct.add_node(*node);
        ct.set_priv(in.priv);
        for (auto it = in.trackers.rbegin(); it != in.trackers.rend(); ++it)
            ct.add_tracker(WideToUtf8(it->first), int(std::wcstol(it->second.GetString(), nullptr, 10)));
        ct.set_creator(WideToUtf8(in.creator).c_str());
        ct.set_comment(WideToUtf8(in.comment).c_str());
        for (auto it = in.webSeeds.rbegin(); it != in.webSeeds.rend(); ++it)
            ct.add_url_seed(WideToUtf8(*it));

        std::vector<char> bytes;
        lt::bencode(std::back_inserter(bytes), ct.generate());

        // Read back as the add path reads it before anything is written.
        lt::error_code ec;
        lt::load_torrent_limits limits;
        lt::bdecode_node root =
            lt::bdecode(bytes, ec, nullptr, limits.max_decode_depth, limits.max_decode_tokens);
        if (ec || std::int64_t(bytes.size()) > limits.max_buffer_size)
            throw SMakeError(L"The made torrent file would be too large to be read again.");
        lt::torrent_info check(root, ec);
        if (ec) throw SMakeError(Utf8ToWide(ec.message()));

        if (!WriteFileAtomically(in.target.GetString(), std::string_view(bytes.data(), bytes.size())))
            Fail(L"The torrent file cannot be written", PathToNative(in.target.GetString()));
        out.hash = HexHash(check.info_hashes().v1);
        out.made = true;
        sink.Position(out.pieces);
    } catch (const SMakeError& e) {
        out.message = CStringW(kCouldNot) + e.text;
    } catch (const std::exception& e) {
        out.message = CStringW(kCouldNot) + Utf8ToWide(e.what());
    } catch (...) {
        if (!job.abort.load()) out.message = L"Failed to make torrent file. (Error level 2)";
    }
    return out;
}

} // namespace MakeTorrent
