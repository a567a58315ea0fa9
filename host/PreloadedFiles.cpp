/*
 * Lists the data folder on a worker thread started by Start, and keeps the bytes of each matching
 * file, or an empty entry where its read failed. Read and Clear take the worker's result through
 * the future, waiting for it; WaitReady only polls it. After that, Read serves a direct child of
 * the folder from memory once, and sends everything else to ReadWholeFile.
 */
#include "host/PreloadedFiles.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "app/Conversion.h"
#include "platform/File.h"

namespace {

// Larger files are left to the reader, which reports them.
constexpr size_t kMaxPreloadedFile = size_t(64) << 20;

// The name is taken by value so it can be lower-cased, and it must be longer than the suffix, so a
// file named just ".torrent" is not preloaded.
bool Preloaded(std::string name) {
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    for (const char* suffix : {".torrent", ".resumedata", ".filterdata"}) {
        const size_t n = std::char_traits<char>::length(suffix);
        if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) return true;
    }
    return false;
}

} // namespace

CPreloadedFiles::~CPreloadedFiles() {
    Clear();
}

void CPreloadedFiles::Start(const CStringW& folder) {
    Clear();
    m_strFolder = folder;
    m_Loading = std::async(std::launch::async, [native = PathToNative(folder), folder] {
        SFolder result;
        std::error_code ec;
        std::filesystem::directory_iterator it(native, ec);
        if (ec) return result;
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) return SFolder{}; // a listing cut short lists nothing
            const std::string name = it->path().filename().string();
            if (!Preloaded(name)) continue;
            std::string bytes;
            const std::wstring wide = Utf8ToWide(name).str();
            if (ReadWholeFile(folder + CStringW(wide), bytes, kMaxPreloadedFile))
                result.files.emplace(wide, std::move(bytes));
            else
                result.files.emplace(wide, std::nullopt);
        }
        result.listed = true;
        return result;
    });
}

bool CPreloadedFiles::WaitReady(unsigned long ms) const {
    return !m_Loading.valid() ||
           m_Loading.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

void CPreloadedFiles::Wait() {
    if (m_Loading.valid()) m_Folder = m_Loading.get();
}

bool CPreloadedFiles::Read(const CStringW& path, std::string& bytes, size_t maxBytes) {
    Wait();
    const std::wstring& p = path.str();
    const std::wstring& folder = m_strFolder.str();
    // The disk answers unless the listing finished and path is the folder followed by a bare name
    // with no further '/': with folder "d/", "d/a.torrent" is served and "d/x/a.torrent" is not.
    if (!m_Folder.listed || folder.empty() || p.size() <= folder.size() || p.compare(0, folder.size(), folder) != 0 ||
        p.find(L'/', folder.size()) != std::wstring::npos)
        return ReadWholeFile(path, bytes, maxBytes);
    const std::wstring name = p.substr(folder.size());
    auto found = m_Folder.files.find(name);
    // Not listed: not one of ours, or written after the listing (a torrent
    // being added while the saved ones load): the disk has the answer.
    if (found == m_Folder.files.end()) return ReadWholeFile(path, bytes, maxBytes);
    // Handed out once; a second read goes to the disk.
    std::optional<std::string> contents = std::exchange(found->second, std::nullopt);
    if (!contents) return ReadWholeFile(path, bytes, maxBytes);
    // The entry was already taken out, so this read fails with EFBIG and a later read of the same
    // file goes to the disk.
    if (contents->size() > maxBytes) {
        bytes.clear();
        errno = EFBIG;
        return false;
    }
    bytes = std::move(*contents);
    return true;
}

void CPreloadedFiles::Clear() {
    Wait();
    m_Folder = SFolder{};
    m_strFolder.Empty();
}
