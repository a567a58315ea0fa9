// "NodeList.txt": the master table's nodes kept across runs.
#include <cwctype>

#include "dht/DHTCore.h"
#include "platform/File.h"
#include "platform/IniFile.h"

namespace TrelvanixDHT {

namespace {

// Section names for lists 0, 1, 2 are "D000", "D001", "D002".
CStringW SectionName(unsigned list) {
    CStringW s;
    s.Format(L"D%03u", list);
    return s;
}

// At least two digits: index 7 gives "N07" and index 123 gives "N123".
CStringW KeyName(unsigned index) {
    CStringW s;
    s.Format(L"N%02u", index);
    return s;
}

// Returns -1 for any character outside 0-9, A-F and a-f.
int HexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
}

// A decimal number at p (leading blanks skipped); false when there is none
// or it does not fit below limit.
bool ReadNumber(const wchar_t*& p, unsigned long limit, unsigned long& value) {
    // p is advanced past what was read; after a false return it may already sit past blanks or
    // some digits.
    while (*p == L' ' || *p == L'\t')
        ++p;
    if (*p < L'0' || *p > L'9') return false;
    value = 0;
    while (*p >= L'0' && *p <= L'9') {
        value = value * 10 + unsigned(*p - L'0');
        // Checked after each digit, so with limits of 255 or 65535 value never gets near
        // overflowing unsigned long.
        if (value > limit) return false;
        ++p;
    }
    return true;
}

} // namespace

CStringW FormatNodeListValue(const SDHTNode& node) {
    CStringW v;
    for (size_t i = 0; i < kIdSize; ++i)
        v.AppendFormat(L"%02X", unsigned(static_cast<BYTE>(node.id[int(i)])));
    // Port padded to 5 columns: port 4672 gives "\t 4672\t"; the parser skips the leading blanks.
    v.AppendFormat(L"\t%5hu\t", GetSockAddrPort(node.address));
    DWORD ip = GetSockAddrIp(node.address);
    // GetSockAddrIp's high byte is printed first, giving the usual dotted order.
    v.AppendFormat(L"%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return v;
}

bool ParseNodeListValue(const CStringW& value, SDHTNode& node) {
    int lastTab = value.ReverseFind(L'\t');
    if (lastTab < 0) return false;
    const std::wstring& s = value.str();
    // The id: 40 digits, two per byte; digits that do not parse give zero bytes.
    for (size_t i = 0; i < kIdSize; ++i) {
        // A string shorter than 40 characters is not rejected here; the missing digits give zero
        // bytes, and the length check below rejects it.
        int hi = 2 * i < s.size() ? HexDigit(s[2 * i]) : -1;
        int lo = 2 * i + 1 < s.size() ? HexDigit(s[2 * i + 1]) : -1;
        // One valid digit followed by an invalid one gives that digit's value alone: "A" then "x"
        // gives 0x0A.
        int byte = hi < 0 ? 0 : lo < 0 ? hi : hi * 16 + lo;
        node.id[int(i)] = static_cast<char>(byte);
    }
    // The port from the character after the digits and their tab.
    if (s.size() <= 41) return false;
    // Index 41 follows the 40 id digits and their tab; the port field is read from there, not by
    // searching.
    const wchar_t* p = s.c_str() + 41;
    unsigned long port = 0;
    if (!ReadNumber(p, 65535, port) || port == 0) return false;
    // The address after the last tab: four numbers of 0 to 255.
    p = s.c_str() + lastTab + 1;
    DWORD ip = 0;
    for (int part = 0; part < 4; ++part) {
        unsigned long b = 0;
        if (part > 0) {
            if (*p != L'.') return false;
            ++p;
        }
        if (!ReadNumber(p, 255, b)) return false;
        ip = (ip << 8) | DWORD(b);
    }
    node.address = MakeSockAddr(ip, WORD(port));
    return true;
}

// The file is loaded first so sections other than the D lists survive; a new file is created as
// UTF-8. A file that exists but will not load is left untouched and false is returned.
bool CDHTCore::SaveNodeList(const CStringW& folder) {
    try {
        CStringW path = folder + L"NodeList.txt";
        CIniFile ini;
        if (!FileExists(path))
            ini.SetEncoding(CIniFile::Encoding::Utf8);
        else if (!ini.Load(path))
            return false;
        for (unsigned i = 0; i < unsigned(kUnconfirmedList); ++i) {
            CStringW section = SectionName(i);
            // Each list's section is deleted before rewriting, so nodes no longer in the list do
            // not linger under higher keys.
            ini.DeleteSection(section);
            unsigned k = 0;
            for (const auto& n : m_master[i])
                ini.SetString(section, KeyName(k++), FormatNodeListValue(n));
        }
        return ini.Save(path);
    } catch (...) {
        return false;
    }
}

bool CDHTCore::LoadNodeList(const CStringW& folder) {
    // Runs once: m_nodeListLoaded is set even when loading fails, so a failed load is not retried.
    if (m_nodeListLoaded) return true;
    bool ok = true;
    try {
        CIniFile ini;
        if (!ini.Load(folder + L"NodeList.txt")) throw std::runtime_error("node list unreadable");
        DWORD now = Now();
        for (unsigned i = 0; i < unsigned(kUnconfirmedList); ++i) {
            CStringW section = SectionName(i);
            for (unsigned k = 0; k < kListCapacity; ++k) {
                CStringW value = ini.GetString(section, KeyName(k));
                // Truncated to 1023 characters before parsing.
                if (value.GetLength() > 1023) value.Truncate(1023);
                // Keys are read in order until the first empty one; later keys of that section are
                // ignored.
                if (value.IsEmpty()) break;
                SDHTNode n;
                if (!ParseNodeListValue(value, n)) continue;
                // Every loaded node goes into the unconfirmed list whatever section it came from,
                // with its activity time 300000 earlier than now plus Jitter().
                n = CDHTRoutingTable::NewNode(n.id, n.address, now + Jitter() - 300000);
                m_master[kUnconfirmedList].push_back(std::move(n));
            }
        }
        // With an external address known, our own id is placed in list 0; AnswerPing treats the
        // first entry of that list as our own.
        if (m_externalAddress.sin_addr.s_addr != 0) {
            bool present = false;
            for (const auto& n : m_master[0])
                if (n.id == m_ownId) present = true;
            if (!present)
                m_master[0].push_back(CDHTRoutingTable::NewNode(m_ownId, m_externalAddress, now + Jitter()));
        }
    } catch (...) {
        ok = false;
    }
    m_nodeListLoaded = true;
    return ok;
}

} // namespace TrelvanixDHT
