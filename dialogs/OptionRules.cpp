/*
 * Holds the rules behind the option pages. Rates and times convert between shown and stored
 * values, clamped to the stored int range. Combo entries are matched by exact text or a
 * case-insensitive prefix. It also lists the local interface addresses, decides which proxy fields
 * a type needs, keeps the page labels and a fixed tool tip table, and tests whether the MySQL
 * client loads.
 */
#include "dialogs/OptionRules.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include "app/Conversion.h"
#include "database/MySqlClient.h"

namespace TrelvanixOptionen {

namespace {

int Clamp32(std::int64_t v) {
    // Values outside -kMaxStoredInt-1..kMaxStoredInt become the nearest end.
    return int(std::clamp<std::int64_t>(v, -kMaxStoredInt - 1, kMaxStoredInt));
}

bool StartsWithNoCase(const CStringW& text, const CStringW& prefix) {
    // A prefix longer than the text never matches, and an empty prefix matches any text.
    if (prefix.GetLength() > text.GetLength()) return false;
    return text.Left(prefix.GetLength()).CompareNoCase(prefix) == 0;
}

} // namespace

int RateToStored(std::int64_t kilobytesPerSecond) {
    // Zero or below means unlimited, stored as -1.
    if (kilobytesPerSecond <= 0) return -1;
    // Checked before multiplying so the product cannot overflow; e.g. 100 KB/s is stored as
    // 102400.
    if (kilobytesPerSecond > kMaxStoredInt / 1024) return int(kMaxStoredInt);
    return int(kilobytesPerSecond * 1024);
}

int RateToShown(int bytesPerSecond) {
    // -1 stays -1, and other values are divided and truncated, e.g. 1500 shows as 1.
    return bytesPerSecond == -1 ? -1 : bytesPerSecond / 1024;
}

int SecondsToStored(std::int64_t seconds) {
    // Seconds beyond either end are capped before multiplying; e.g. 5 s becomes 5000.
    if (seconds > kMaxStoredInt / 1000) return int(kMaxStoredInt);
    if (seconds < -kMaxStoredInt / 1000) return int(-kMaxStoredInt - 1);
    return Clamp32(seconds * 1000);
}

int SecondsToShown(int milliseconds) {
    // Truncates toward zero, so 1999 ms shows as 1.
    return milliseconds / 1000;
}

CStringW NormaliseRatioText(const CStringW& typed) {
    CStringW text = typed;
    text.Trim();
    // Accepts a comma as decimal separator: " 1,5 " becomes "1.5".
    text.Replace(L",", L".");
    return text;
}

int ChooseForwardAddressEntry(const std::vector<CStringW>& entries, const CStringW& stored) {
    if (entries.empty()) return -1;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == stored) return int(i);
    for (size_t i = 0; i < entries.size(); ++i)
        if (StartsWithNoCase(entries[i], stored)) return int(i);
    return 0;
}

std::vector<CStringW> LocalAddresses() {
    std::vector<CStringW> v4, v6;
    ifaddrs* list = nullptr;
    // If the interfaces cannot be read, no addresses are returned.
    if (::getifaddrs(&list) != 0) return {};
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // Interfaces without an address, or not up, are skipped.
        if (!a->ifa_addr || !(a->ifa_flags & IFF_UP)) continue;
        const int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        char host[NI_MAXHOST];
        // getnameinfo needs the address structure's size for its family.
        const socklen_t len = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        if (::getnameinfo(a->ifa_addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        CStringW text = Utf8ToWide(host);
        auto& out = family == AF_INET ? v4 : v6;
        // Text already in either list is skipped, so an address shared by two interfaces appears
        // once.
        if (std::find(v4.begin(), v4.end(), text) == v4.end() &&
            std::find(v6.begin(), v6.end(), text) == v6.end())
            out.push_back(text);
    }
    ::freeifaddrs(list);
    // IPv4 addresses come first, each family kept in system order.
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

// Returns the first entry beginning with text, ignoring case, or -1; empty text matches entry 0.
int FindPrefixEntry(const std::vector<CStringW>& entries, const CStringW& text) {
    for (size_t i = 0; i < entries.size(); ++i)
        if (StartsWithNoCase(entries[i], text)) return int(i);
    return -1;
}

SProxyFieldState ProxyFieldsFor(const CStringW& type) {
    // Type texts are compared exactly, with case.
    if (type == L"none") return {false, false, false, false};
    // Any type ending in "pw" takes a login and a password.
    const bool withPassword = type.GetLength() >= 2 && type.Right(2) == L"pw";
    if (withPassword) return {true, true, true, true};
    // socks4 takes a login without a password, and other types take only server and port.
    if (type == L"socks4") return {true, false, true, true};
    return {false, false, true, true};
}

// The label order gives the page index FindLastOptionPage returns.
const std::vector<CStringW>& PageLabels() {
    static const std::vector<CStringW> labels = {L"Connection", L"Proxy",      L"Torrents", L"Extensions",
                                                 L"Paths",      L"DHT",        L"Database", L"Visual",
                                                 L"Encryption", L"Disk Cache", L"About"};
    return labels;
}

// An unknown or empty label gives page 0, "Connection".
int FindLastOptionPage(const CStringW& lastOption) {
    const auto& labels = PageLabels();
    for (size_t i = 0; i < labels.size(); ++i)
        if (labels[i] == lastOption) return int(i);
    return 0;
}

const wchar_t* OptionToolTip(int templateId, int controlId) {
    struct STip {
        int templateId, controlId;
        const wchar_t* text;
    };
    // Keyed by template and control id, since one control id appears on several pages.
    static const STip tips[] = {
        {64, 1091, L"Option list"},
        {168, 1001, L"Global upload limit, local torrent settings cannot override this"},
        {168, 1002, L"Global download limit, local torrent settings cannot override this"},
        {168, 1003, L"Lower TCP port limit to listen for incoming connections"},
        {168, 1004, L"Upper TCP port limit to listen for incoming connections"},
        {168, 1005, L"Lower TCP port limit for outgoing connections"},
        {168, 1006, L"Upper TCP port limit for outgoing connections"},
        {168, 1008, L"Global connection limit"},
        {168, 1010, L"Limit for simultaneous connection attempts"},
        {168, 1025, L"listen port will be forwarded to the next router via upnp"},
        {168, 1028, L"Look for other peers on the local network"},
        {168, 1029, L"no upload or download limits for peers on the local network"},
        {168, 1031, L"The NAT port mapping protocol"},
        {168, 1050, L"Local ip address for port forwarding"},
        {169, 1005, L"Default seeding time, 0 for unlimited"},
        {169, 1006, L"Maximum number of active torrents"},
        {169, 1007, L"Default seeding ratio"},
        {169, 1011, L"Maximum number of uploads per active torrent"},
        {169, 1014, L"Default peer ratio, 0 for no ratio"},
        {169, 1101, L"Let libtorrent manage which torrents are active and which are paused"},
        {170, 1009, L"UDP listen port for incoming DHT requests"},
        {170, 1012, L"Maximum upload rate"},
        {170, 1015, L"Maximum download rate (cannot be limited correctly)"},
        {170, 1069, L"Default DHT bootstrap node, i.e. dht.example.org:1500"},
        {173, 1030, L"Doesn't really belong here ... delays seed identification"},
        {173, 1054, L"Level of encryption to use"},
        {188, 1104, L"ram used to cache pieces"},
        {175, 1065, L"Path to color scheme folder"},
        {172, 1017, L"Database server url"},
        {172, 1019, L"Database server port"},
        {172, 1022, L"User name to access the database server"},
        {172, 1024, L"Password for user name"},
        {172, 1028, L"Transfer torrent files via database commands"},
        {179, 1111, L"Trelvanix PEX"},
        {178, 1095, L"Proxy server url/ip"},
        {178, 1100, L"Proxy server url/ip"},
        {178, 1105, L"Proxy server url/ip"},
        {178, 1096, L"Proxy server port"},
        {178, 1101, L"Proxy server port"},
        {178, 1106, L"Proxy server port"},
        {178, 1097, L"Login/user name for proxy access"},
        {178, 1102, L"Login/user name for proxy access"},
        {178, 1107, L"Login/user name for proxy access"},
        {178, 1098, L"Password name for proxy access"},
        {178, 1103, L"Password name for proxy access"},
        {178, 1108, L"Password name for proxy access"},
    };
    // The first matching entry wins, and a control with no entry gets nullptr.
    for (const STip& t : tips)
        if (t.templateId == templateId && t.controlId == controlId) return t.text;
    return nullptr;
}

bool DatabaseClientAvailable() {
    // Calls LoadMySqlClient on every call.
    return TrelvanixDatenbank::LoadMySqlClient() != nullptr;
}

} // namespace TrelvanixOptionen
