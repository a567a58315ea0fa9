/*
 * The rules behind a torrent-making dialog: piece-size choices, tracker and node text checks, and
 * the file list. NormaliseFileList splits every listed file into base and name so that names start
 * at the deepest folder the files share. CheckFileToAdd and WalkFolder check files on the file
 * system with lstat and CheckEntry before they join the list. Refusals come back as text built by
 * Refusal, which shows paths through PathForMessage so bad bytes appear as \xNN escapes; an empty
 * text means success.
 */
#include "dialogs/MakeTorrentRules.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cwchar>
#include <functional>
#include <memory>
#include <set>

#include "platform/File.h"
#include "platform/TextCodec.h"

namespace MakeTorrent {

unsigned AutoPieceExponent(std::uint64_t totalSize) {
    // The piece size is 2^(floor(log2 size) - 7), giving 128 to 255 pieces, clamped to 2^14..2^23.
    // For example, 100 MiB has bit width 27, so e = 26 and the exponent is 19; 0 bytes or 1 MiB
    // give 14.
    unsigned e = totalSize == 0 ? 0u : unsigned(std::bit_width(totalSize) - 1);
    unsigned exponent = e > 7 ? e - 7 : 0;
    return std::clamp(exponent, 14u, 23u);
}

unsigned StoredPieceIndex(int stored) {
    return unsigned(std::clamp(stored, 13, 20));
}

unsigned PieceIndexUp(unsigned index) {
    // Up and down stop at kLargestPieceIndex and kAutoPieceIndex instead of wrapping.
    return index < kLargestPieceIndex ? index + 1 : kLargestPieceIndex;
}

unsigned PieceIndexDown(unsigned index) {
    return index > kAutoPieceIndex ? index - 1 : kAutoPieceIndex;
}

CStringW PieceSizeText(unsigned index) {
    // Any index up to kAutoPieceIndex means automatic; a larger one shows the byte count 1 <<
    // index, so index 15 gives "32768" when it does not pass kLargestPieceIndex.
    if (index <= kAutoPieceIndex) return L"auto";
    CStringW text;
    text.Format(L"%u", 1u << std::min(index, kLargestPieceIndex));
    return text;
}

CStringW FileCountText(size_t count) {
    if (count == 0) return L"no file";
    if (count == 1) return L"1 file";
    CStringW text;
    text.Format(L"%u files", unsigned(count));
    return text;
}

int StoredListCount(int stored) {
    return std::clamp(stored, 0, kStoredListLimit);
}

bool HasTrackerPrefix(const CStringW& url) {
    for (const wchar_t* prefix : {L"udp:", L"http:", L"https:"}) {
        int n = int(std::wcslen(prefix));
        if (url.GetLength() >= n && url.Left(n).CompareNoCase(prefix) == 0) return true;
    }
    return false;
}

CStringW TierAfterChoice(const CStringW& tier, wchar_t choice) {
    // Text that is not a number reads as 0, so "+" on it gives "1".
    long value = std::wcstol(tier.GetString(), nullptr, 10);
    switch (choice) {
    case L'0':
    case L'1':
    case L'2':
        value = choice - L'0';
        break;
    case L'+':
        // One up; a negative tier (the "-1" of an unset entry) becomes 0.
        value = value < 0 ? 0 : std::min(value + 1, 999L);
        break;
    case L'-':
        value = value > 0 ? value - 1 : 0;
        break;
    // Any other character returns the tier untouched, not reformatted.
    default:
        return tier;
    }
    CStringW text;
    text.Format(L"%u", unsigned(value));
    return text;
}

std::optional<std::pair<std::string, int>> ParseNode(const CStringW& text) {
    // The last colon splits, so the colons of an IPv6 host stay in it: "[::1]:6881" gives host
    // "::1" and port 6881. A colon at position 0, or no colon at all, is refused.
    int colon = text.ReverseFind(L':');
    if (colon <= 0) return std::nullopt;
    CStringW host = text.Left(colon);
    CStringW portText = text.Mid(colon + 1);
    portText.Trim();
    // Blanks around the port are trimmed, then at most five digits in 1..65535 are accepted, so
    // "x:0" and "x:123456" are refused.
    if (portText.IsEmpty() || portText.GetLength() > 5 || portText.SpanIncluding(L"0123456789") != portText)
        return std::nullopt;
    int port = int(std::wcstol(portText.GetString(), nullptr, 10));
    if (port < 1 || port > 65535) return std::nullopt;
    host.Trim();
    // A bracketed IPv6 address keeps only the address.
    if (host.GetLength() > 2 && host[0] == L'[' && host[host.GetLength() - 1] == L']')
        host = host.Mid(1, host.GetLength() - 2);
    if (host.IsEmpty()) return std::nullopt;
    return std::make_pair(TextCodec::EncodeUtf8(host.GetString()), port);
}

CStringW WithTorrentSuffix(const CStringW& path) {
    // The suffix check ignores case: "a.TORRENT" is kept as it is.
    if (path.GetLength() >= 8 && path.Right(8).CompareNoCase(L".torrent") == 0) return path;
    return path + L".torrent";
}

namespace {

std::vector<CStringW> Folders(const CStringW& fullPath) {
    // The folder elements of a file's full path (the file name left out).
    std::vector<CStringW> out;
    int start = 0;
    for (;;) {
        // Empty elements from "//" or a leading "/" are skipped, and the part after the last "/"
        // is never pushed: "/a//b/c.txt" gives [a, b].
        int slash = fullPath.Find(L'/', start);
        if (slash < 0) break;
        if (slash > start) out.push_back(fullPath.Mid(start, slash - start));
        start = slash + 1;
    }
    return out;
}

} // namespace

void NormaliseFileList(std::vector<SMakeTorrentFile>& files, bool& singleFile, bool afterDeletion) {
    if (files.size() > 1) {
        singleFile = false;
        // The shared folders shrink to the longest common prefix of every file's folder list.
        std::vector<CStringW> common = Folders(files.front().FullPath());
        for (const auto& f : files) {
            std::vector<CStringW> own = Folders(f.FullPath());
            size_t n = 0;
            while (n < common.size() && n < own.size() && common[n] == own[n])
                ++n;
            common.resize(n);
        }
        if (common.empty()) return; // the common folder is the root: it has no parent
        CStringW parent = L"/";
        // The parent is the common prefix minus its last folder, so each name starts with the
        // shared folder. For example, "/h/u/p/x.txt" and "/h/u/p/s/y.txt" share [h, u, p], get
        // base "/h/u/", and names "p/x.txt" and "p/s/y.txt".
        for (size_t i = 0; i + 1 < common.size(); ++i)
            parent += common[i] + L"/";
        for (auto& f : files) {
            CStringW full = f.FullPath();
            f.base = parent;
            f.name = full.Mid(parent.GetLength());
        }
        return;
    }
    // A single file left after a deletion moves the folders of its name into base, leaving the
    // bare file name; a single file otherwise, or an empty list, is left unchanged.
    if (files.size() == 1 && afterDeletion) {
        singleFile = true;
        auto& f = files.front();
        int slash = f.name.ReverseFind(L'/');
        if (slash >= 0) {
            f.base += f.name.Left(slash + 1);
            f.name = f.name.Mid(slash + 1);
        }
    }
}

int ListedFileIndex(const std::vector<SMakeTorrentFile>& files, const CStringW& fullPath) {
    for (size_t i = 0; i < files.size(); ++i)
        if (files[i].FullPath() == fullPath) return int(i);
    return -1;
}

bool FileRefusedFromRoot(bool singleFile, const CStringW& base) {
    if (singleFile) return false;
    CStringW trimmed = base;
    trimmed.TrimRight(L'/');
    // True for a folder list whose base is the root: "/" trims to "" and has no slash, while
    // "/home/" trims to "/home", which has one.
    return trimmed.Find(L'/') < 0;
}

CStringW PathForMessage(const std::string& nativePath) {
    std::wstring out;
    size_t i = 0;
    while (i < nativePath.size()) {
        // Take the longest valid UTF-8 character at i, else show the byte.
        std::wstring one;
        size_t len = 0;
        // n runs from 1 up, and the first length that strictly decodes to one wide character is
        // taken; a lead byte with no valid tail ends with len 0.
        for (size_t n = 1; n <= 4 && i + n <= nativePath.size(); ++n) {
            if (TextCodec::DecodeUtf8Strict(std::string_view(nativePath).substr(i, n), one) &&
                one.size() == 1) {
                len = n;
                break;
            }
        }
        wchar_t c = len ? one[0] : 0;
        // Undecodable bytes, C0 controls, DEL and C1 controls are shown byte by byte as \xNN, so a
        // newline byte becomes "\x0A"; anything else is copied as its character.
        if (!len || c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            unsigned byteCount = len ? unsigned(len) : 1u;
            for (unsigned b = 0; b < byteCount; ++b) {
                wchar_t hex[8];
                std::swprintf(hex, 8, L"\\x%02X", unsigned(static_cast<unsigned char>(nativePath[i + b])));
                out += hex;
            }
            i += byteCount;
        } else {
            out += c;
            i += len;
        }
    }
    return CStringW(out);
}

namespace {

// A file or folder name is listed only as clean UTF-8 without controls.
bool CleanName(const std::string& name) {
    std::wstring wide;
    if (!TextCodec::DecodeUtf8Strict(name, wide)) return false;
    return std::none_of(wide.begin(), wide.end(),
                        [](wchar_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); });
}

CStringW Refusal(const wchar_t* why, const std::string& nativePath) {
    CStringW text;
    text.Format(L"%s:\n%s", why, PathForMessage(nativePath).GetString());
    return text;
}

// Checks one directory entry met by lstat; fills `size` for a file.
CStringW CheckEntry(const std::string& path, const struct stat& st, bool* isFolder, std::uint64_t* size) {
    *isFolder = false;
    // A link to a regular file is accepted with its target's size; links to folders are refused,
    // so a walk never follows one.
    if (S_ISLNK(st.st_mode)) {
        struct stat target;
        if (stat(path.c_str(), &target) != 0) return Refusal(L"A link whose target cannot be read", path);
        if (S_ISDIR(target.st_mode)) return Refusal(L"Folder links are not followed", path);
        if (!S_ISREG(target.st_mode)) return Refusal(L"Not a regular file", path);
        *size = std::uint64_t(target.st_size);
        return CStringW();
    }
    if (S_ISDIR(st.st_mode)) {
        *isFolder = true;
        return CStringW();
    }
    if (!S_ISREG(st.st_mode)) return Refusal(L"Not a regular file (a pipe, socket or device)", path);
    *size = std::uint64_t(st.st_size);
    return CStringW();
}

} // namespace

CStringW CheckFileToAdd(const CStringW& path, std::uint64_t* size) {
    std::string native = PathToNative(path.GetString());
    int slash = path.ReverseFind(L'/');
    std::string name = PathToNative(path.Mid(slash + 1).GetString());
    // A path without "/" or ending in "/" has no file name to check.
    if (slash < 0 || name.empty()) return Refusal(L"Not a file path", native);
    // Only the last element is checked for clean UTF-8 here; the folders above it are not.
    if (!CleanName(name)) return Refusal(L"The name holds control characters or is not UTF-8", native);
    struct stat st;
    if (lstat(native.c_str(), &st) != 0) return Refusal(L"The file cannot be read", native);
    bool isFolder = false;
    std::uint64_t s = 0;
    CStringW why = CheckEntry(native, st, &isFolder, &s);
    if (!why.IsEmpty()) return why;
    if (isFolder) return Refusal(L"A folder is added with \"Add Folder\"", native);
    *size = s;
    return CStringW();
}

SFolderWalk WalkFolder(const CStringW& folder, const std::vector<SMakeTorrentFile>& listed) {
    SFolderWalk result;
    CStringW dir = folder;
    dir.TrimRight(L'/');
    // "/" trims to empty and is refused as the whole file system; any other path not starting with
    // "/" is refused as relative.
    if (dir.IsEmpty() || dir[0] != L'/') {
        result.error = L"The whole file system cannot be added: choose a folder inside it.";
        if (!dir.IsEmpty())
            result.error = Refusal(L"Not an absolute folder", PathToNative(folder.GetString()));
        return result;
    }
    int slash = dir.ReverseFind(L'/');
    // Files are named from the chosen folder: "/home/u/music/" gives base "/home/u/" and names
    // starting with "music/".
    CStringW base = dir.Left(slash + 1);
    CStringW top = dir.Mid(slash + 1) + L"/";

    std::set<std::wstring> known;
    for (const auto& f : listed)
        known.insert(f.FullPath().GetString());
    std::set<std::pair<dev_t, ino_t>> visited;
    bool anyFile = false;

    std::string topNative = PathToNative((base + top.Left(top.GetLength() - 1)).GetString());
    {
        std::string topName = PathToNative(top.Left(top.GetLength() - 1).GetString());
        if (!CleanName(topName)) {
            result.error = Refusal(L"The name holds control characters or is not UTF-8", topNative);
            return result;
        }
        struct stat st;
        // lstat is repeated only to choose the message, so a link to a folder gets its own
        // refusal.
        if (lstat(topNative.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            bool link = lstat(topNative.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
            result.error =
                Refusal(link ? L"Folder links are not followed" : L"The folder cannot be read", topNative);
            return result;
        }
    }
    // Depth first, in the order the file system returns the entries.
    std::function<CStringW(const std::string&, const CStringW&)> walk =
        [&](const std::string& native, const CStringW& relative) -> CStringW {
        struct stat self;
        if (lstat(native.c_str(), &self) != 0) return Refusal(L"The folder cannot be read", native);
        // A folder whose device and inode were already walked is skipped without error.
        if (!visited.insert({self.st_dev, self.st_ino}).second) return CStringW();
        std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(native.c_str()), closedir);
        if (!d) return Refusal(L"The folder cannot be read", native);
        while (struct dirent* e = readdir(d.get())) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = native + "/" + name;
            if (!CleanName(name)) return Refusal(L"The name holds control characters or is not UTF-8", path);
            struct stat st;
            if (lstat(path.c_str(), &st) != 0) return Refusal(L"The file cannot be read", path);
            bool isFolder = false;
            std::uint64_t size = 0;
            CStringW why = CheckEntry(path, st, &isFolder, &size);
            if (!why.IsEmpty()) return why;
            CStringW wideName = CStringW(TextCodec::DecodeUtf8OrCp1252(name));
            if (isFolder) {
                why = walk(path, relative + wideName + L"/");
                if (!why.IsEmpty()) return why;
                continue;
            }
            // anyFile counts files that are already listed too, so a folder whose files are all
            // listed gives no error and an empty result.
            anyFile = true;
            SMakeTorrentFile file{relative + wideName, base, size};
            if (!known.count(file.FullPath().GetString())) result.files.push_back(std::move(file));
        }
        return CStringW();
    };
    result.error = walk(topNative, top);
    if (!result.error.IsEmpty()) {
        // Any refusal anywhere discards every file found so far: the folder is added whole or not
        // at all.
        result.files.clear();
        return result;
    }
    if (!anyFile) result.error = Refusal(L"The folder holds no files", topNative);
    return result;
}

} // namespace MakeTorrent
