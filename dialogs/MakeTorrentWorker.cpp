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

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwchar>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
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
            std::size_t want = std::size_t(std::min<std::int64_t>(length, std::int64_t(kHashBlock)));
            if (m_buffer.size() < want) m_buffer.resize(want);
            std::size_t got = ReadSome(m_buffer.data(), want);
            h.update({m_buffer.data(), std::ptrdiff_t(got)});
            length -= std::int64_t(got);
            if (m_job.abort.load()) throw std::runtime_error("aborted");
        }
    }

    // Reads the next `length` bytes of the content into dest.
    void ReadInto(char* dest, std::int64_t length) {
        while (length > 0) {
            std::size_t got =
                ReadSome(dest, std::size_t(std::min<std::int64_t>(length, std::int64_t(kHashBlock))));
            dest += got;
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
    // Reads up to `want` bytes, no further than the end of the current file;
    // the number read (at least 1).
    std::size_t ReadSome(char* dest, std::size_t want) {
        for (;;) {
            if (m_fd < 0) OpenNext();
            std::uint64_t left = m_current.size - m_offset;
            if (left == 0) {
                FinishFile();
                continue;
            }
            want = std::size_t(std::min<std::uint64_t>(left, want));
            std::size_t got = 0;
            while (got < want) {
                ssize_t n = ::read(m_fd, dest + got, want - got);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) Fail(L"The file cannot be read", m_current.path);
                if (n == 0) Fail(L"The file changed while it was being hashed", m_current.path);
                got += std::size_t(n);
            }
            m_offset += got;
            return got;
        }
    }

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

// A run of consecutive pieces read into one buffer and hashed by one thread.
struct SHashRun {
    int index = 0; // runs are numbered in piece order
    int firstPiece = 0;
    int pieces = 0;
    std::size_t bytes = 0; // read into data
    std::unique_ptr<char[]> data;
    std::vector<lt::sha1_hash> digests; // one per piece, once hashed
};

// Threads that hash runs of pieces while the worker reads the next ones.
// The worker takes a free run, fills it, submits it and gets it back, its
// digests set, through `done` (always on the worker's thread). At most
// `runs` buffers of `runBytes` exist.
class CHashPool {
public:
    using Done = std::function<void(SHashRun&)>;

    CHashPool(unsigned threads, std::size_t runs, std::size_t runBytes, std::int64_t pieceSize,
              const std::atomic<bool>& abort)
        : m_runBytes(runBytes), m_pieceSize(std::size_t(pieceSize)), m_abort(abort) {
        // Room for every run in each list: a hashing thread never allocates.
        m_finished.reserve(runs);
        m_free.reserve(runs);
        for (std::size_t i = 0; i < runs; ++i)
            m_free.push_back(std::make_unique<SHashRun>());
        try {
            for (unsigned i = 0; i < threads; ++i)
                m_threads.emplace_back([this] { HashThread(); });
        } catch (...) {
            Stop();
            throw;
        }
    }
    ~CHashPool() { Stop(); }
    CHashPool(const CHashPool&) = delete;
    CHashPool& operator=(const CHashPool&) = delete;

    // A run to fill; waits while every buffer is in use, handing finished
    // runs to done meanwhile. Throws "aborted" once abort is set.
    std::unique_ptr<SHashRun> Take(const Done& done) {
        for (;;) {
            Collect(done);
            std::unique_lock<std::mutex> lock(m_lock);
            if (!m_free.empty()) {
                std::unique_ptr<SHashRun> run = std::move(m_free.back());
                m_free.pop_back();
                lock.unlock();
                if (!run->data) run->data.reset(new char[m_runBytes]);
                return run;
            }
            HelpOrWait(lock);
        }
    }

    void Submit(std::unique_ptr<SHashRun> run) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_queue.push_back(std::move(run));
            ++m_submitted;
        }
        m_work.notify_one();
    }

    // Waits until every submitted run is back through done.
    void Drain(const Done& done) {
        for (;;) {
            Collect(done);
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_submitted == 0) return;
            HelpOrWait(lock);
        }
    }

private:
    // With nothing else to do, the worker hashes the oldest waiting run
    // itself, or else waits briefly for one to finish: when the hashing
    // threads get little of a busy machine, the worker still moves on.
    void HelpOrWait(std::unique_lock<std::mutex>& lock) {
        if (m_abort.load()) throw std::runtime_error("aborted");
        if (!m_queue.empty()) {
            std::unique_ptr<SHashRun> run = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            if (!Hash(*run)) throw std::runtime_error("aborted");
            lock.lock();
            m_finished.push_back(std::move(run));
            return;
        }
        // A short wait: a cancel is noticed within it.
        m_finishedSignal.wait_for(lock, std::chrono::milliseconds(10), [&] { return !m_finished.empty(); });
        if (m_abort.load()) throw std::runtime_error("aborted");
    }

    void Collect(const Done& done) {
        std::vector<std::unique_ptr<SHashRun>> finished;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (auto& run : m_finished)
                finished.push_back(std::move(run));
            m_finished.clear(); // keeps its room
        }
        for (auto& run : finished)
            done(*run);
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto& run : finished) {
            m_free.push_back(std::move(run));
            --m_submitted;
        }
    }

    void HashThread() {
        for (;;) {
            std::unique_ptr<SHashRun> run;
            {
                std::unique_lock<std::mutex> lock(m_lock);
                m_work.wait(lock, [&] { return m_stop || !m_queue.empty(); });
                if (m_stop) return;
                run = std::move(m_queue.front());
                m_queue.pop_front();
            }
            if (!Hash(*run)) return;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_finished.push_back(std::move(run));
            }
            m_finishedSignal.notify_one();
        }
    }

    // False when stopped or aborted on the way.
    bool Hash(SHashRun& run) {
        std::size_t offset = 0;
        for (int i = 0; i < run.pieces; ++i) {
            std::size_t length = std::min(m_pieceSize, run.bytes - offset);
            lt::hasher h;
            for (std::size_t done = 0; done < length;) {
                std::size_t n = std::min(kHashBlock, length - done);
                h.update({run.data.get() + offset + done, std::ptrdiff_t(n)});
                done += n;
                if (m_abort.load() || m_stopping.load()) return false;
            }
            run.digests[std::size_t(i)] = h.final();
            offset += length;
        }
        return true;
    }

    void Stop() {
        m_stopping = true;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_work.notify_all();
        for (auto& t : m_threads)
            if (t.joinable()) t.join();
    }

    const std::size_t m_runBytes;
    const std::size_t m_pieceSize;
    const std::atomic<bool>& m_abort;
    std::atomic<bool> m_stopping{false};
    std::mutex m_lock;
    std::condition_variable m_work, m_finishedSignal;
    bool m_stop = false;
    std::size_t m_submitted = 0; // submitted and not yet handed back
    std::deque<std::unique_ptr<SHashRun>> m_queue;
    std::vector<std::unique_ptr<SHashRun>> m_free, m_finished;
    std::vector<std::thread> m_threads;
};

// Processors this thread may run on.
unsigned UsableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return unsigned(std::max(1, CPU_COUNT(&set)));
}

// Hashes every piece on the worker's thread, reading and hashing in turn.
void HashInTurn(lt::create_torrent& ct, CHashReader& reader, SMakeTorrentJob& job, IMakeTorrentSink& sink) {
    for (int p = 0; p < ct.num_pieces(); ++p) {
        lt::hasher h;
        reader.Read(h, ct.piece_size(lt::piece_index_t(p)));
        ct.set_hash(lt::piece_index_t(p), h.final());
        sink.Position(p + 1);
        if (job.afterPiece) job.afterPiece(p);
        if (job.abort.load()) throw std::runtime_error("aborted");
    }
}

// Reads the pieces in order on the worker's thread and hashes runs of them
// on `threads` threads; the digests go into the torrent as runs finish, and
// the position counts the pieces hashed without a gap from the first.
void HashInParallel(lt::create_torrent& ct, CHashReader& reader, SMakeTorrentJob& job, IMakeTorrentSink& sink,
                    unsigned threads, std::size_t runs, std::size_t runBytes) {
    const std::int64_t pieceSize = ct.piece_length();
    const int piecesPerRun = int(std::int64_t(runBytes) / pieceSize);
    const int pieces = ct.num_pieces();
    std::vector<char> finished(std::size_t((pieces + piecesPerRun - 1) / piecesPerRun), 0);
    std::size_t hashedRuns = 0;
    int position = 0;
    auto done = [&](SHashRun& run) {
        for (int i = 0; i < run.pieces; ++i)
            ct.set_hash(lt::piece_index_t(run.firstPiece + i), run.digests[std::size_t(i)]);
        finished[std::size_t(run.index)] = 1;
        while (hashedRuns < finished.size() && finished[hashedRuns])
            ++hashedRuns;
        int hashed = std::min(pieces, int(hashedRuns) * piecesPerRun);
        if (hashed != position) sink.Position(position = hashed);
    };

    CHashPool pool(threads, runs, runBytes, pieceSize, job.abort);
    for (int p = 0; p < pieces;) {
        std::unique_ptr<SHashRun> run = pool.Take(done);
        run->index = p / piecesPerRun;
        run->firstPiece = p;
        run->pieces = std::min(piecesPerRun, pieces - p);
        run->bytes = 0;
        run->digests.resize(std::size_t(run->pieces)); // here, not on a hashing thread
        for (int i = 0; i < run->pieces; ++i, ++p) {
            const int length = ct.piece_size(lt::piece_index_t(p));
            reader.ReadInto(run->data.get() + run->bytes, length);
            run->bytes += std::size_t(length);
            if (job.afterPiece) job.afterPiece(p);
            if (job.abort.load()) throw std::runtime_error("aborted");
        }
        pool.Submit(std::move(run));
    }
    pool.Drain(done);
}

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

        // Several processors: one thread reads while the others hash, with
        // runs of at least kHashBlock bytes and no more than kHashMemory in
        // buffers. With one processor, or pieces too large for the buffers,
        // the worker reads and hashes in turn.
        CHashReader reader(sources, job);
        const std::size_t runBytes = std::max<std::size_t>(out.pieceSize, kHashBlock);
        const int runCount = int((out.pieces + std::int64_t(runBytes / out.pieceSize) - 1) /
                                 std::int64_t(runBytes / out.pieceSize));
        // The worker reads (and hashes when it would wait), so one processor
        // fewer hashing threads keep every processor busy.
        const unsigned processors = job.hashThreads ? job.hashThreads : UsableProcessors();
        const std::int64_t threads = std::min<std::int64_t>(
            {std::int64_t(processors) - 1, runCount - 1, std::int64_t(kHashMemory / runBytes) - 2});
        if (threads >= 1)
            HashInParallel(ct, reader, job, sink, unsigned(threads), std::size_t(threads) + 2, runBytes);
        else
            HashInTurn(ct, reader, job, sink);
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
