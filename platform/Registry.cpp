/*
 * Keeps settings in a text file in the regedit export format, held in memory as named sections of
 * typed values (dword, string, binary) under one root key. Open reads and parses the whole file
 * and renames a damaged one aside. Set and Delete calls change the memory copy and then call Save,
 * which rewrites the file atomically as UTF-16LE with a byte-order mark. While a batch is open,
 * Save only marks the store dirty and the outermost EndBatch writes it. Section and value names
 * match without regard to case, and a recursive mutex guards the state so that locked methods can
 * call each other.
 */
#include "platform/Registry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <unistd.h>

#include "platform/File.h"
#include "platform/TextCodec.h"

namespace {

// The first non-blank line Parse accepts, besides REGEDIT4; SerializeLocked writes it as the first
// line.
const wchar_t kHeader[] = L"Windows Registry Editor Version 5.00";

bool EqualNoCase(const CStringW& a, const wchar_t* b) { return a.CompareNoCase(b) == 0; }

std::wstring Hex2(unsigned b) {
    wchar_t buf[3];
    // Three slots hold two digits and the terminator, and masking the value to one byte keeps it
    // to two digits.
    std::swprintf(buf, 3, L"%02x", b & 0xFF);
    return buf;
}

// Appends "prefix" followed by comma-separated hex bytes, wrapped as regedit does.
void PutHexList(std::wstring& line, const std::vector<BYTE>& bytes) {
    // The column starts at the current line length, so a prefix such as "name"=hex: counts toward
    // the first line's width. After a comma, once the column passes 76, a backslash, CRLF and two
    // spaces start a new line, and the column resets to 2 for that indent. Parse joins these lines
    // again.
    size_t col = line.size();
    for (size_t i = 0; i < bytes.size(); ++i) {
        line += Hex2(bytes[i]);
        col += 2;
        if (i + 1 < bytes.size()) {
            line += L',';
            ++col;
            if (col > 76) {
                line += L"\\\r\n  ";
                col = 2;
            }
        }
    }
}

// Only backslash and double quote are escaped. Strings with control characters or DEL cannot be
// written this way, so NeedsHexString sends them to hex(1).
std::wstring Quote(const CStringW& s) {
    std::wstring out = L"\"";
    for (wchar_t c : s.str()) {
        if (c == L'\\' || c == L'"') out += L'\\';
        out += c;
    }
    out += L'"';
    return out;
}

bool NeedsHexString(const CStringW& s) {
    for (wchar_t c : s.str())
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// pos must point at the opening quote; on success it ends just past the closing quote. A backslash
// takes the next character literally, so "a\"b" yields a"b. An unterminated string or a trailing
// backslash fails.
bool ParseQuoted(const std::wstring& line, size_t& pos, std::wstring& out) {
    if (pos >= line.size() || line[pos] != L'"') return false;
    ++pos;
    out.clear();
    while (pos < line.size()) {
        wchar_t c = line[pos++];
        if (c == L'\\') {
            if (pos >= line.size()) return false;
            out += line[pos++];
        } else if (c == L'"') {
            return true;
        } else {
            out += c;
        }
    }
    return false;
}

// A list that is empty or all blanks succeeds with zero bytes. Items are one or two hex digits
// separated by commas with optional blanks: "01, ff" gives {0x01, 0xff}. A trailing comma fails,
// because the next item has no digits.
bool ParseHexList(std::wstring_view text, std::vector<BYTE>& out) {
    out.clear();
    size_t i = 0;
    auto skipBlank = [&] {
        while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    };
    skipBlank();
    if (i == text.size()) return true;
    for (;;) {
        skipBlank();
        unsigned v = 0;
        int digits = 0;
        // Reading stops at a third digit only to detect an item that is too long: "123" fails
        // instead of being split.
        while (i < text.size() && digits < 3 && std::iswxdigit(wint_t(text[i]))) {
            wchar_t c = text[i++];
            // OR-ing with 0x20 lowercases A-F, so 'B' and 'b' both give 11.
            v = v * 16 + unsigned(c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10);
            ++digits;
        }
        if (digits == 0 || digits > 2) return false;
        out.push_back(BYTE(v));
        skipBlank();
        if (i == text.size()) return true;
        if (text[i] != L',') return false;
        ++i;
    }
}

} // namespace

// Earlier state is cleared first, so a failed open leaves an empty store. A file that does not
// exist is not an error. A read failure counts as an error only when errno is not ENOENT and the
// file exists.
void CRegistryStore::Open(const CStringW& filePath, const CStringW& rootKey) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_path = filePath;
    m_root = rootKey;
    m_sections.clear();
    m_loadError.Empty();
    std::string bytes;
    if (!ReadWholeFile(filePath, bytes, 64u << 20)) {
        if (errno != ENOENT && FileExists(filePath)) m_loadError = L"the settings file cannot be read";
        return;
    }
    CStringW error;
    std::vector<Section> sections;
    if (Parse(bytes, rootKey, sections, error)) {
        m_sections = std::move(sections);
        return;
    }
    m_loadError = error;
    // Keep the damaged file for the user; never overwrite it silently.
    CStringW bad = filePath + L".bad";
    std::string from = PathToNative(filePath), to = PathToNative(bad);
    // If the rename fails, the error is kept but the message has no note of a saved copy.
    if (::rename(from.c_str(), to.c_str()) == 0)
        m_loadError += L"; the damaged file was kept as " + bad;
}

CStringW CRegistryStore::LoadError() const {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return m_loadError;
}

// Accepts UTF-16LE behind an FF FE mark, or UTF-8 with an optional EF BB BF mark, both decoded
// strictly. Only keys under rootKey become sections. On failure, error names the problem and the
// starting line of the logical line involved.
bool CRegistryStore::Parse(const std::string& bytes, const CStringW& rootKey, std::vector<Section>& out,
                           CStringW& error) {
    std::wstring text;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        // An odd total length means the last UTF-16 unit is cut in half.
        if (bytes.size() % 2) {
            error = L"the settings file is truncated";
            return false;
        }
        text = TextCodec::DecodeUtf16Le(std::string_view(bytes).substr(2));
    } else {
        std::string_view b = bytes;
        if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") b.remove_prefix(3);
        if (!TextCodec::DecodeUtf8Strict(b, text)) {
            error = L"the settings file is not valid text";
            return false;
        }
    }
    // Split into logical lines (joining "\" continuations).
    std::vector<std::pair<int, std::wstring>> lines;
    {
        std::wstring cur;
        int lineNo = 0, startLine = 1;
        bool continuing = false;
        size_t pos = 0;
        // A text ending in '\n' yields one more, empty line; it is harmless because blank lines
        // are skipped below.
        while (pos <= text.size()) {
            size_t nl = text.find(L'\n', pos);
            std::wstring raw = text.substr(pos, nl == std::wstring::npos ? std::wstring::npos : nl - pos);
            ++lineNo;
            if (!raw.empty() && raw.back() == L'\r') raw.pop_back();
            // Leading blanks of continuation lines are dropped, so "  01,02" after a wrapped line
            // joins as "01,02".
            if (continuing) {
                size_t k = raw.find_first_not_of(L" \t");
                raw = k == std::wstring::npos ? std::wstring() : raw.substr(k);
            } else {
                startLine = lineNo;
            }
            // A trailing backslash continues the line only when the logical line contains "=hex";
            // elsewhere it stays part of the text. Errors report startLine, the first physical
            // line of the logical line.
            cur += raw;
            // Only hex lists are continued over lines (a quoted value ends in '"').
            if (!cur.empty() && cur.back() == L'\\' && cur.find(L"=hex") != std::wstring::npos) {
                cur.pop_back();
                continuing = true;
            } else {
                continuing = false;
                lines.emplace_back(startLine, cur);
                cur.clear();
            }
            if (nl == std::wstring::npos) break;
            pos = nl + 1;
        }
        if (continuing) {
            error = L"the settings file ends inside a value";
            return false;
        }
    }
    auto fail = [&error](int line, const wchar_t* what) {
        error.Format(L"the settings file is damaged at line %d (%s)", line, what);
        return false;
    };
    bool headerSeen = false;
    Section* current = nullptr;
    bool inRoot = false;
    std::wstring root = rootKey.str();
    // current is the section that receives values. inRoot marks the root key or one of its
    // parents, whose values are parsed but not kept.
    for (auto& [lineNo, line] : lines) {
        size_t first = line.find_first_not_of(L" \t");
        if (first == std::wstring::npos) continue;
        std::wstring l = line.substr(first);
        if (!headerSeen) {
            // The first non-blank line must be a header, so even a ';' comment before it fails.
            if (l != kHeader && l != L"REGEDIT4") return fail(lineNo, L"missing header");
            headerSeen = true;
            continue;
        }
        if (l[0] == L';') continue;
        if (l[0] == L'[') {
            // rfind keeps any ']' inside the key name as part of it.
            size_t close = l.rfind(L']');
            if (close == std::wstring::npos) return fail(lineNo, L"unterminated key");
            std::wstring key = l.substr(1, close - 1);
            // A "[-key]" deletion entry clears both current and inRoot, so any value line after it
            // fails until the next key.
            if (!key.empty() && key[0] == L'-') {
                current = nullptr;
                inRoot = false;
                continue;
            }
            CStringW k(key);
            // The key begins with the root, ignoring case. Exactly the root selects the root
            // itself, and root\Name selects section Name, merging with an earlier section of that
            // name. Anything else, such as key Software\Apple under root Software\App, is a
            // foreign key.
            if (k.GetLength() >= int(root.size()) && CStringW(key.substr(0, root.size())).CompareNoCase(root.c_str()) == 0) {
                std::wstring rest = key.substr(root.size());
                if (rest.empty()) {
                    current = nullptr;
                    inRoot = true;
                    continue;
                }
                if (rest[0] != L'\\') return fail(lineNo, L"foreign key");
                rest.erase(0, 1);
                inRoot = false;
                current = nullptr;
                for (auto& s : out)
                    if (s.name.CompareNoCase(rest.c_str()) == 0) current = &s;
                if (!current) {
                    out.push_back(Section{CStringW(rest), {}});
                    current = &out.back();
                }
                continue;
            }
            // A parent of the root key (regedit exports these): no values expected.
            if (CStringW(root.substr(0, key.size())).CompareNoCase(key.c_str()) == 0 &&
                (key.size() == root.size() || root[key.size()] == L'\\')) {
                // Here the key is a proper prefix of the root ending at a '\', for example
                // HKEY_CURRENT_USER\Software when the root is HKEY_CURRENT_USER\Software\App. Like
                // the root's own values, its values are checked and then dropped.
                current = nullptr;
                inRoot = true;
                continue;
            }
            return fail(lineNo, L"foreign key");
        }
        // A value line.
        if (!current && !inRoot) return fail(lineNo, L"value outside a key");
        std::wstring name;
        size_t pos = 0;
        // '@' names the default value, stored with an empty name.
        if (l[0] == L'@') {
            pos = 1;
        } else if (!ParseQuoted(l, pos, name)) {
            return fail(lineNo, L"bad value name");
        }
        while (pos < l.size() && (l[pos] == L' ' || l[pos] == L'\t')) ++pos;
        if (pos >= l.size() || l[pos] != L'=') return fail(lineNo, L"missing '='");
        ++pos;
        while (pos < l.size() && (l[pos] == L' ' || l[pos] == L'\t')) ++pos;
        std::wstring data = l.substr(pos);
        while (!data.empty() && (data.back() == L' ' || data.back() == L'\t')) data.pop_back();
        Value v;
        v.name = name;
        // "=-" marks a value for deletion in regedit files; here the line is simply skipped.
        if (data == L"-") continue;
        if (!data.empty() && data[0] == L'"') {
            size_t p2 = 0;
            std::wstring s;
            if (!ParseQuoted(data, p2, s) || p2 != data.size()) return fail(lineNo, L"bad string");
            v.type = Type::String;
            v.text = s;
        } else if (data.rfind(L"dword:", 0) == 0) {
            // One to eight hex digits with no sign or prefix: "dword:0000002a" reads as 42.
            std::wstring hex = data.substr(6);
            if (hex.empty() || hex.size() > 8) return fail(lineNo, L"bad dword");
            DWORD d = 0;
            for (wchar_t c : hex) {
                if (!std::iswxdigit(wint_t(c))) return fail(lineNo, L"bad dword");
                d = d * 16 + DWORD(c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10);
            }
            v.type = Type::Dword;
            v.dword = d;
        } else if (data.rfind(L"hex", 0) == 0) {
            // Plain "hex:" is kind 3, kept as binary. The number in hex(N) is read as hex, and
            // text that is not a number gives 0, which is also kept as binary.
            int kind = 3;
            size_t colon = data.find(L':');
            if (colon == std::wstring::npos) return fail(lineNo, L"bad hex value");
            std::wstring tag = data.substr(0, colon);
            if (tag != L"hex") {
                if (tag.size() < 6 || tag.substr(0, 4) != L"hex(" || tag.back() != L')')
                    return fail(lineNo, L"bad hex type");
                kind = int(std::wcstol(tag.substr(4, tag.size() - 5).c_str(), nullptr, 16));
            }
            std::vector<BYTE> bytesOut;
            if (!ParseHexList(std::wstring_view(data).substr(colon + 1), bytesOut))
                return fail(lineNo, L"bad hex list");
            // hex(1) and hex(2) are decoded as UTF-16LE and cut at the first NUL, which drops the
            // terminator SerializeLocked writes.
            if (kind == 1 || kind == 2) {
                if (bytesOut.size() % 2) return fail(lineNo, L"odd string length");
                std::wstring s = TextCodec::DecodeUtf16Le(std::string(bytesOut.begin(), bytesOut.end()));
                size_t nul = s.find(L'\0');
                if (nul != std::wstring::npos) s.resize(nul);
                v.type = Type::String;
                v.text = s;
            } else if (kind == 4 && bytesOut.size() == 4) {
                // A 4-byte hex(4) list is a little-endian dword: 2a,00,00,00 reads as 42. Other
                // lengths and kinds fall through to binary.
                v.type = Type::Dword;
                v.dword = DWORD(bytesOut[0]) | (DWORD(bytesOut[1]) << 8) | (DWORD(bytesOut[2]) << 16) |
                          (DWORD(bytesOut[3]) << 24);
            } else {
                v.type = Type::Binary;
                v.bytes = std::move(bytesOut);
            }
        } else {
            return fail(lineNo, L"unknown value type");
        }
        // Values on the root key or its parents are still syntax-checked above; only storing them
        // is skipped.
        if (!current) continue; // values directly on the root key are not used
        // A later line replaces every earlier value in the section with the same name, ignoring
        // case, so the last one wins.
        bool replaced = false;
        for (auto& existing : current->values)
            if (existing.name.CompareNoCase(v.name) == 0) {
                existing = v;
                replaced = true;
            }
        if (!replaced) current->values.push_back(std::move(v));
    }
    // headerSeen can only still be false here if every line was blank. Text made only of
    // whitespace therefore fails, while empty text succeeds.
    if (!headerSeen && !text.empty()) return fail(1, L"missing header");
    return true;
}

// The caller must hold m_lock. Output is the header, the empty root key, then each section with
// its values in stored order. Lines end in CRLF, and the whole text is UTF-16LE behind an FF FE
// mark.
std::string CRegistryStore::SerializeLocked() const {
    std::wstring text = kHeader;
    text += L"\r\n\r\n[" + m_root.str() + L"]\r\n";
    for (const auto& s : m_sections) {
        text += L"\r\n[" + m_root.str() + L"\\" + s.name.str() + L"]\r\n";
        for (const auto& v : s.values) {
            std::wstring line = v.name.IsEmpty() ? std::wstring(L"@") : Quote(v.name);
            line += L'=';
            switch (v.type) {
            case Type::Dword: {
                wchar_t buf[16];
                // Always eight lowercase digits, a form Parse's dword branch accepts.
                std::swprintf(buf, 16, L"dword:%08x", unsigned(v.dword));
                line += buf;
                break;
            }
            case Type::String:
                if (NeedsHexString(v.text)) {
                    std::string raw = TextCodec::EncodeUtf16Le(v.text.str());
                    // Two zero bytes form a UTF-16 terminator, as regedit writes for hex(1)
                    // strings.
                    raw.append(2, '\0');
                    line += L"hex(1):";
                    PutHexList(line, std::vector<BYTE>(raw.begin(), raw.end()));
                } else {
                    line += Quote(v.text);
                }
                break;
            case Type::Binary:
                line += L"hex:";
                PutHexList(line, v.bytes);
                break;
            }
            text += line + L"\r\n";
        }
    }
    text += L"\r\n";
    return "\xFF\xFE" + TextCodec::EncodeUtf16Le(text);
}

std::string CRegistryStore::Serialize() const {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return SerializeLocked();
}

void CRegistryStore::BeginBatch() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    ++m_batchDepth;
}

bool CRegistryStore::EndBatch() {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // With nested batches, only the outermost EndBatch writes, and only if a Save was deferred
    // meanwhile. An EndBatch with no open batch still writes when the store is dirty.
    if (m_batchDepth > 0 && --m_batchDepth > 0) return true;
    if (!m_batchDirty) return true;
    m_batchDirty = false;
    return Save();
}

// Save takes no lock itself; the setters call it with m_lock held. A deferred Save reports
// success, so write failures inside a batch show up only in EndBatch's result.
bool CRegistryStore::Save() {
    if (m_batchDepth > 0) {
        m_batchDirty = true;
        return true;
    }
    if (m_path.IsEmpty()) return true; // an in-memory store (tests)
    // The folder part is everything before the last '/'. It is created first, so a first save into
    // a missing config folder can succeed.
    CStringW folder = m_path.Left(m_path.ReverseFind(L'/'));
    if (!folder.IsEmpty()) CreateDirectories(folder);
    return WriteFileAtomically(m_path, SerializeLocked(), 0600);
}

bool CRegistryStore::ExportTo(const CStringW& path) const {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    return WriteFileAtomically(path, SerializeLocked(), 0600);
}

CRegistryStore::Section* CRegistryStore::FindSection(const wchar_t* section) {
    for (auto& s : m_sections)
        if (EqualNoCase(s.name, section)) return &s;
    return nullptr;
}

const CRegistryStore::Section* CRegistryStore::FindSection(const wchar_t* section) const {
    for (auto& s : m_sections)
        if (EqualNoCase(s.name, section)) return &s;
    return nullptr;
}

// Returns a copy of the value. A null name selects the default value, the one with an empty name.
std::optional<CRegistryStore::Value> CRegistryStore::Get(const wchar_t* section, const wchar_t* name) const {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (const Section* s = FindSection(section))
        for (auto& v : s->values)
            if (EqualNoCase(v.name, name ? name : L"")) return v;
    return std::nullopt;
}

// The typed getters report a value of another type as absent, the same as a missing one.
std::optional<DWORD> CRegistryStore::GetDword(const wchar_t* section, const wchar_t* name) const {
    auto v = Get(section, name);
    if (v && v->type == Type::Dword) return v->dword;
    return std::nullopt;
}

std::optional<CStringW> CRegistryStore::GetString(const wchar_t* section, const wchar_t* name) const {
    auto v = Get(section, name);
    if (v && v->type == Type::String) return v->text;
    return std::nullopt;
}

std::optional<std::vector<BYTE>> CRegistryStore::GetBinary(const wchar_t* section, const wchar_t* name) const {
    auto v = Get(section, name);
    if (v && v->type == Type::Binary) return v->bytes;
    return std::nullopt;
}

// The caller must hold m_lock. Creates the section and the value when they are missing, so the
// setters can then overwrite the type and data in place.
CRegistryStore::Value& CRegistryStore::Slot(const wchar_t* section, const wchar_t* name) {
    Section* s = FindSection(section);
    if (!s) {
        m_sections.push_back(Section{CStringW(section), {}});
        s = &m_sections.back();
    }
    for (auto& v : s->values)
        if (EqualNoCase(v.name, name ? name : L"")) return v;
    s->values.push_back(Value{});
    s->values.back().name = name ? name : L"";
    return s->values.back();
}

bool CRegistryStore::SetDword(const wchar_t* section, const wchar_t* name, DWORD value) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    Value& v = Slot(section, name);
    v.type = Type::Dword;
    v.dword = value;
    // Fields of the previous type are cleared, so a value that changes type carries no stale text
    // or bytes.
    v.text.Empty();
    v.bytes.clear();
    return Save();
}

bool CRegistryStore::SetString(const wchar_t* section, const wchar_t* name, const wchar_t* value) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    Value& v = Slot(section, name);
    v.type = Type::String;
    v.text = value ? value : L"";
    v.bytes.clear();
    return Save();
}

bool CRegistryStore::SetBinary(const wchar_t* section, const wchar_t* name, const BYTE* data, size_t size) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    Value& v = Slot(section, name);
    v.type = Type::Binary;
    v.bytes.assign(data, data + size);
    v.text.Empty();
    return Save();
}

bool CRegistryStore::DeleteValue(const wchar_t* section, const wchar_t* name) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    Section* s = FindSection(section);
    // With no such section there is nothing to remove, so nothing is written.
    if (!s) return true;
    std::erase_if(s->values, [&](const Value& v) { return EqualNoCase(v.name, name ? name : L""); });
    return Save();
}

bool CRegistryStore::DeleteSection(const wchar_t* section) {
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Every section whose name matches, ignoring case, is removed. Save runs even when nothing
    // matched.
    std::erase_if(m_sections, [&](const Section& s) { return EqualNoCase(s.name, section); });
    return Save();
}
