/*
 * Reads and writes the destination list. EncodeDestinationList turns rows into UTF-16LE bytes with
 * a byte-order mark, writing them from the last row to the first. DecodeDestinationList undoes
 * that by inserting each parsed line at the front, so a write followed by a read gives the rows in
 * their original order. Decoding accepts UTF-16 of either byte order, or UTF-8/CP1252 text.
 * ReadDestinationFile and WriteDestinationFile add the file access and turn failures into a
 * problem text.
 */
#include "dialogs/DestinationList.h"

#include <cerrno>
#include <cstring>

#include "app/Conversion.h"
#include "platform/File.h"
#include "platform/TextCodec.h"

namespace TrelvanixOptionen {

namespace {

// Swaps every byte pair so the little-endian decoder can be reused; the caller drops an odd last
// byte first.
std::wstring DecodeUtf16Be(std::string_view bytes) {
    std::string swapped(bytes);
    for (size_t i = 0; i + 1 < swapped.size(); i += 2)
        std::swap(swapped[i], swapped[i + 1]);
    return TextCodec::DecodeUtf16Le(swapped);
}

CStringW ErrnoText(int err) {
    return Utf8ToWide(std::strerror(err));
}

} // namespace

CStringW NormaliseDestinationFolder(const CStringW& folder) {
    CStringW f = folder;
    f.TrimLeft(L' ');
    // Folders of 0 or 1 character are returned as they are: "C:" becomes "C:/", but "D" stays "D".
    if (f.GetLength() >= 2) {
        const wchar_t last = f[f.GetLength() - 1];
        if (last != L'/' && last != L'\\') f += L'/';
    }
    return f;
}

CStringW KeywordProblem(const CStringW& keyword) {
    if (keyword.Find(L'=') >= 0) return L"A keyword cannot contain \"=\".";
    if (keyword.FindOneOf(L"\r\n") >= 0) return L"A keyword cannot contain a line break.";
    return CStringW();
}

std::string EncodeDestinationList(const std::vector<SDestination>& rows) {
    std::wstring text;
    // The reverse order pairs with the front insertion in DecodeDestinationList: rows [a, b] are
    // written as b then a, and read back as [a, b].
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (it->keyword.IsEmpty()) continue;
        text += it->keyword.str() + L"=" + NormaliseDestinationFolder(it->folder).str() + L"\r\n";
    }
    // With no keyed rows the result is empty, without a byte-order mark, so the file gets no bytes
    // at all.
    if (text.empty()) return std::string();
    return "\xFF\xFE" + TextCodec::EncodeUtf16Le(text);
}

std::vector<SDestination> DecodeDestinationList(const std::string& bytes, bool& damaged) {
    damaged = false;
    std::wstring text;
    std::string_view b = bytes;
    if (b.size() >= 2 && (b.substr(0, 2) == "\xFF\xFE" || b.substr(0, 2) == "\xFE\xFF")) {
        const bool little = b[0] == '\xFF';
        b.remove_prefix(2);
        // An odd byte count means the last character is cut off: the stray byte is dropped and the
        // caller is told.
        if (b.size() % 2) {
            damaged = true;
            b.remove_suffix(1);
        }
        text = little ? TextCodec::DecodeUtf16Le(b) : DecodeUtf16Be(b);
    } else {
        if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
        text = TextCodec::DecodeUtf8OrCp1252(b);
    }
    std::vector<SDestination> rows;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find(L'\n', pos);
        std::wstring line = text.substr(pos, nl == std::wstring::npos ? std::wstring::npos : nl - pos);
        pos = nl == std::wstring::npos ? text.size() : nl + 1;
        const size_t eq = line.find(L'=');
        // Only the first "=" splits, so a folder may contain "="; "=x" and lines without "=" are
        // skipped, while "k=" keeps an empty folder.
        if (eq == std::wstring::npos || eq == 0) continue;
        CStringW folder(line.substr(eq + 1));
        folder.TrimRight(L"\r\n");
        folder.TrimLeft(L' ');
        rows.insert(rows.begin(),
                    SDestination{CStringW(line.substr(0, eq)), NormaliseDestinationFolder(folder)});
    }
    return rows;
}

std::vector<SDestination> ReadDestinationFile(const CStringW& path, CStringW& problem) {
    problem.Empty();
    std::string bytes;
    if (!ReadWholeFile(path, bytes, 16u << 20)) {
        const int err = errno;
        // Only a missing path (ENOENT with neither file nor folder there) gives no problem text;
        // errno was saved before these calls could change it.
        if (FileExists(path) || DirectoryExists(path) || err != ENOENT)
            problem = L"The destination list " + path + L" cannot be read (" + ErrnoText(err) + L").";
        return {};
    }
    bool damaged = false;
    auto rows = DecodeDestinationList(bytes, damaged);
    if (damaged)
        problem = L"The destination list " + path + L" is damaged; only its readable lines are shown.";
    return rows;
}

bool WriteDestinationFile(const CStringW& path, const std::vector<SDestination>& rows, CStringW& problem) {
    problem.Empty();
    if (WriteFileAtomically(path, EncodeDestinationList(rows), 0644)) return true;
    problem = L"The destination list " + path + L" cannot be written (" + ErrnoText(errno) + L").";
    return false;
}

} // namespace TrelvanixOptionen
