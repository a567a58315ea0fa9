/*
 * Holds an INI document in memory as an ordered list of sections, each an ordered list of
 * key/value pairs, with a map from lower-cased section name to position for lookups. Parse fills
 * the model from bytes and records the encoding; the getters and setters read and change the model
 * through Find; Serialize turns it back into text in the recorded encoding, and Save writes it
 * out. The name index must stay in step with m_sections: AddSection adds one entry, and
 * DeleteSection rebuilds the whole map because erasing shifts the positions. Each of the three
 * profile functions at the end loads the whole file on every call, and the write function saves it
 * again.
 */
#include "platform/IniFile.h"

#include <cerrno>
#include <cwchar>
#include <cwctype>

#include "platform/File.h"
#include "platform/TextCodec.h"

namespace {

// Trims both ends by iswspace, which counts CR as a blank, so the CR of a CRLF line goes here.
// Example: "  a b \t\r" gives "a b".
std::wstring Trimmed(const std::wstring& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::iswspace(wint_t(s[a]))) ++a;
    while (b > a && std::iswspace(wint_t(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// C0 controls and DEL. Tab is included, so a value holding a tab is written quoted.
bool IsControl(wchar_t c) {
    return c < 0x20 || c == 0x7F;
}

// A value is written as it is unless reading would change it: a line break
// would end it, blanks at either end are trimmed, and quotes around it are
// taken away. A character beyond plain ASCII at either end counts too (the
// locale decides whether it is a blank).
bool NeedsQuoting(const std::wstring& v) {
    // An empty value is written as "key=" and reads back empty, so it needs no quotes.
    if (v.empty()) return false;
    for (wchar_t c : v)
        if (IsControl(c)) return true;
    // Space, everything below it, DEL and every character above ASCII count as an edge character.
    // Example: " x" would lose its blank when read, so it becomes "\" x\"".
    auto edge = [](wchar_t c) { return c <= 0x20 || c >= 0x7F || std::iswspace(wint_t(c)); };
    if (edge(v.front()) || edge(v.back())) return true;
    // A value such as 'a' or "a" would lose its outer quotes when read. Wrapping it in double
    // quotes keeps them: the reader strips only the outer pair.
    return v.size() >= 2 && v.front() == v.back() && (v.front() == L'"' || v.front() == L'\'');
}

// The quoted form: "..." with backslashes doubled and control characters as
// \xHH. Reading takes the quotes away as it always did; the escapes are
// read only inside quotes, which a value written plainly never has (such a
// value did not read back the same before either).
std::wstring Quoted(const std::wstring& v) {
    // IsControl only passes characters below 0x20 and 0x7F here, so two hex digits always hold the
    // value. Example: a tab becomes \x09.
    static const wchar_t hex[] = L"0123456789ABCDEF";
    std::wstring out = L"\"";
    for (wchar_t c : v) {
        if (c == L'\\') {
            out += L"\\\\";
        } else if (IsControl(c)) {
            out += L"\\x";
            out += hex[(c >> 4) & 15];
            out += hex[c & 15];
        } else {
            out += c;
        }
    }
    return out + L"\"";
}

// Returns the value of one hex digit in either case, or -1, which Unquoted takes as "not an
// escape".
int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
}

std::wstring Unquoted(const std::wstring& inner) {
    std::wstring out;
    out.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
        // A backslash as the last character has no partner and is copied literally.
        if (inner[i] == L'\\' && i + 1 < inner.size()) {
            if (inner[i + 1] == L'\\') {
                out += L'\\';
                ++i;
                continue;
            }
            // \x needs two valid hex digits after it. Otherwise the backslash is copied as it is,
            // so "\xZ1" stays four characters. Example: "\x0A" gives a line feed, and "a\\b" gives
            // "a\b".
            if (inner[i + 1] == L'x' && i + 3 < inner.size() && HexDigit(inner[i + 2]) >= 0 &&
                HexDigit(inner[i + 3]) >= 0) {
                out += wchar_t(HexDigit(inner[i + 2]) * 16 + HexDigit(inner[i + 3]));
                i += 3;
                continue;
            }
        }
        out += inner[i];
    }
    return out;
}

} // namespace

bool CIniFile::Load(const CStringW& path, CStringW* error) {
    // The document is emptied first, so a failed or missing read leaves no sections.
    m_sections.clear();
    m_index.clear();
    std::string bytes;
    // The read is given a cap of 256 MiB (256 << 20 = 268,435,456 bytes).
    if (!ReadWholeFile(path, bytes, size_t(256) << 20)) {
        // A missing file, seen through errno, counts as an empty document and returns true.
        if (errno == ENOENT) return true;
        if (error) error->Format(L"cannot read %s", path.GetString());
        return false;
    }
    Parse(bytes);
    return true;
}

void CIniFile::Parse(const std::string& bytes) {
    m_sections.clear();
    m_index.clear();
    std::wstring text;
    // An FF FE byte-order mark selects UTF-16LE, and only the bytes after the mark are decoded.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        m_encoding = Encoding::Utf16Le;
        text = TextCodec::DecodeUtf16Le(std::string_view(bytes).substr(2));
    } else {
        std::string_view b = bytes;
        // A UTF-8 byte-order mark is skipped before decoding.
        if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
        // Empty input records UTF-16LE, so a file created from nothing is saved as UTF-16LE with a
        // mark. Any other input is saved back as UTF-8, even when it was decoded as CP1252.
        m_encoding = bytes.empty() ? Encoding::Utf16Le : Encoding::Utf8;
        text = TextCodec::DecodeUtf8OrCp1252(b);
    }
    Section* current = nullptr;
    size_t pos = 0;
    // Lines are split at LF only. Trimmed removes the CR that CRLF leaves behind.
    while (pos < text.size()) {
        size_t nl = text.find(L'\n', pos);
        std::wstring line = text.substr(pos, nl == std::wstring::npos ? std::wstring::npos : nl - pos);
        pos = nl == std::wstring::npos ? text.size() : nl + 1;
        std::wstring t = Trimmed(line);
        // Blank lines and lines starting with ';' are dropped. They are not kept and so vanish on
        // save.
        if (t.empty() || t[0] == L';') continue;
        if (t[0] == L'[') {
            // Without a closing ']', the rest of the line is the name ("[abc" gives "abc"). Text
            // after ']' is ignored.
            size_t close = t.find(L']');
            std::wstring name = Trimmed(t.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
            // A repeated header, in any case, continues the earlier section instead of making a
            // second one.
            current = Find(name.c_str());
            if (!current) current = &AddSection(name.c_str());
            continue;
        }
        size_t eq = t.find(L'=');
        // Key lines before the first header, and lines without '=', are dropped.
        if (!current || eq == std::wstring::npos) continue;
        std::wstring key = Trimmed(t.substr(0, eq));
        std::wstring value = Trimmed(t.substr(eq + 1));
        // Only double-quoted values have their escapes decoded. Single quotes are just stripped.
        if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
            value = Unquoted(value.substr(1, value.size() - 2));
        else if (value.size() >= 2 && value.front() == L'\'' && value.back() == L'\'')
            value = value.substr(1, value.size() - 2);
        // A later duplicate key, compared case-insensitively, is dropped, so the first value wins.
        bool known = false;
        for (auto& e : current->entries)
            if (e.first.CompareNoCase(key.c_str()) == 0) known = true; // the first one counts
        if (!known) current->entries.emplace_back(CStringW(key), CStringW(value));
    }
}

std::string CIniFile::Serialize() const {
    std::wstring text;
    for (const auto& s : m_sections) {
        // Sections are written in order with CRLF line ends, including sections that have no
        // entries.
        text += L"[" + s.name.str() + L"]\r\n";
        for (const auto& e : s.entries) {
            const std::wstring& v = e.second.str();
            // Keys are written as stored. Only values are quoted, and only when NeedsQuoting says
            // so.
            text += e.first.str() + L"=" + (NeedsQuoting(v) ? Quoted(v) : v) + L"\r\n";
        }
    }
    // UTF-16LE output gets its FF FE mark back. UTF-8 output is written without one.
    if (m_encoding == Encoding::Utf16Le) return "\xFF\xFE" + TextCodec::EncodeUtf16Le(text);
    return TextCodec::EncodeUtf8(text);
}

bool CIniFile::Save(const CStringW& path) const { return WriteFileAtomically(path, Serialize()); }

// A null section maps to the empty key, matching the empty name AddSection stores for it.
std::wstring CIniFile::IndexKey(const wchar_t* section) {
    std::wstring key = section ? section : L"";
    for (wchar_t& c : key) c = ToLowerChar(c);
    return key;
}

// Positions shift when sections are erased, so every entry is recomputed from scratch.
void CIniFile::RebuildIndex() {
    m_index.clear();
    for (size_t i = 0; i < m_sections.size(); ++i) m_index.emplace(IndexKey(m_sections[i].name.GetString()), i);
}

// Callers check Find first: emplace would not replace an existing index entry. The returned
// reference, and any pointer from Find, point into m_sections, so a later push_back or erase may
// invalidate them.
CIniFile::Section& CIniFile::AddSection(const wchar_t* section) {
    m_sections.push_back(Section{CStringW(section ? section : L""), {}});
    m_index.emplace(IndexKey(section), m_sections.size() - 1);
    return m_sections.back();
}

CIniFile::Section* CIniFile::Find(const wchar_t* section) {
    auto it = m_index.find(IndexKey(section));
    return it == m_index.end() ? nullptr : &m_sections[it->second];
}

const CIniFile::Section* CIniFile::Find(const wchar_t* section) const {
    auto it = m_index.find(IndexKey(section));
    return it == m_index.end() ? nullptr : &m_sections[it->second];
}

bool CIniFile::HasSection(const wchar_t* section) const { return Find(section) != nullptr; }

// Returns the first key that matches case-insensitively.
std::optional<CStringW> CIniFile::Get(const wchar_t* section, const wchar_t* key) const {
    if (const Section* s = Find(section))
        for (const auto& e : s->entries)
            if (e.first.CompareNoCase(key) == 0) return e.second;
    return std::nullopt;
}

// A null default gives an empty string.
CStringW CIniFile::GetString(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue) const {
    if (auto v = Get(section, key)) return *v;
    return CStringW(defaultValue ? defaultValue : L"");
}

// The section or key being absent gives the default.
int CIniFile::GetInt(const wchar_t* section, const wchar_t* key, int defaultValue) const {
    auto v = Get(section, key);
    if (!v) return defaultValue;
    const wchar_t* p = v->GetString();
    wchar_t* end = nullptr;
    // wcstoll skips leading blanks, takes a sign and stops at the first non-digit: "12abc" gives
    // 12, and "  -3" gives -3.
    long long n = std::wcstoll(p, &end, 10);
    if (end == p) return 0; // Windows gives 0 for a value that is not a number
    return int(n);
}

// A missing section is created at the end of the file.
void CIniFile::SetString(const wchar_t* section, const wchar_t* key, const wchar_t* value) {
    Section* s = Find(section);
    if (!s) s = &AddSection(section);
    // An existing key keeps its place and only its value changes. A new key is appended. A null
    // value is stored as empty.
    for (auto& e : s->entries)
        if (e.first.CompareNoCase(key) == 0) {
            e.second = value ? value : L"";
            return;
        }
    s->entries.emplace_back(CStringW(key), CStringW(value ? value : L""));
}

// Removes every case-insensitive match, not only the first.
void CIniFile::DeleteKey(const wchar_t* section, const wchar_t* key) {
    if (Section* s = Find(section))
        std::erase_if(s->entries, [&](const auto& e) { return e.first.CompareNoCase(key) == 0; });
}

// Erases every section whose name matches case-insensitively. The index is rebuilt only if
// something was removed.
void CIniFile::DeleteSection(const wchar_t* section) {
    if (std::erase_if(m_sections, [&](const Section& s) { return s.name.CompareNoCase(section) == 0; }) != 0)
        RebuildIndex();
}

std::vector<CStringW> CIniFile::SectionNames() const {
    std::vector<CStringW> names;
    for (const auto& s : m_sections) names.push_back(s.name);
    return names;
}

// Returns a copy, so the caller may change it freely.
std::vector<std::pair<CStringW, CStringW>> CIniFile::Entries(const wchar_t* section) const {
    if (const Section* s = Find(section)) return s->entries;
    return {};
}

DWORD GetPrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* defaultValue,
                               wchar_t* buffer, DWORD size, const wchar_t* fileName) {
    // A null buffer or zero size returns 0 without writing anything.
    if (!buffer || size == 0) return 0;
    CIniFile ini;
    // A load failure is ignored, so the default is returned.
    ini.Load(fileName);
    CStringW v = ini.GetString(section, key, defaultValue);
    // Copies at most size-1 characters and terminates the string. Example: size 5 and "abcdefg"
    // copy "abcd" and return 4.
    DWORD n = DWORD(v.GetLength()) < size - 1 ? DWORD(v.GetLength()) : size - 1;
    std::wmemcpy(buffer, v.GetString(), n);
    buffer[n] = L'\0';
    return n;
}

UINT GetPrivateProfileIntW(const wchar_t* section, const wchar_t* key, int defaultValue, const wchar_t* fileName) {
    CIniFile ini;
    ini.Load(fileName);
    // A negative value wraps when cast to UINT: -1 becomes 0xFFFFFFFF.
    return UINT(ini.GetInt(section, key, defaultValue));
}

BOOL WritePrivateProfileStringW(const wchar_t* section, const wchar_t* key, const wchar_t* value,
                                const wchar_t* fileName) {
    CIniFile ini;
    // A file that exists but cannot be read is not rewritten. A missing one is created.
    if (!ini.Load(fileName)) return FALSE;
    if (!key)
        ini.DeleteSection(section);
    else if (!value)
        ini.DeleteKey(section, key);
    else
        ini.SetString(section, key, value);
    return ini.Save(fileName) ? TRUE : FALSE;
}
