/*
 * Reads the main window's settings and the defaults for new torrents from the profile store,
 * clamping some values, and works out and creates the data folder. ReadLoadSettings runs once per
 * run; ReadApplySettings runs after each options change. When the save-folder mode is 1,
 * ReadApplySettings reads Destinations.txt from s.strDataFolder, so that field must already be
 * set. It also sets the process-wide underscore switch that RemoveUnderscoresFromFileName reads.
 */
#include "host/TorrentSettings.h"

#include <cmath>

#include "app/Conversion.h"
#include "platform/File.h"
#include "platform/NumberText.h"
#include "platform/Paths.h"
#include "app/UTF16File.h"
#include "platform/WinApp.h"

// ReadApplySettings overwrites this from the profile, whose default there is off.
bool g_bRemoveUnderscoresFromFileNames = true;

namespace {

// Any nonzero stored value counts as true.
bool Flag(CWinApp& app, const wchar_t* section, const wchar_t* entry, int def) {
    return app.GetProfileIntW(section, entry, def) != 0;
}

int Int(CWinApp& app, const wchar_t* section, const wchar_t* entry, int def) {
    return int(app.GetProfileIntW(section, entry, def));
}

// The prefix is part of the key: "Peer" reads "PeerProxyType", "PeerProxyPort" and so on under the
// section "Proxy".
void ReadProxy(CWinApp& app, const wchar_t* prefix, SProxySettings& p) {
    CStringW pre(prefix);
    p.type = ParseProxyType(app.GetProfileStringW(L"Proxy", pre + L"ProxyType", L"none"));
    p.username = WideToUtf8(app.GetProfileStringW(L"Proxy", pre + L"ProxyLogin", L""));
    p.password = WideToUtf8(app.GetProfileStringW(L"Proxy", pre + L"ProxyPasswort", L""));
    p.hostname = WideToUtf8(app.GetProfileStringW(L"Proxy", pre + L"ProxyUrl", L""));
    p.port = Int(app, L"Proxy", pre + L"ProxyPort", 8080);
}

// -1 means unlimited and passes through. Otherwise the DHT share is taken off, with a floor of
// 2048 and a cap at the largest int. For example, 10240 - 3072 gives 7168, while 4000 - 3072 = 928
// is raised to 2048.
int SessionLimit(int total, float dhtShare) {
    if (total == -1) return -1;
    // In double: the DHT share is read as an unsigned 32-bit number.
    double limit = double(total) - std::trunc(double(dhtShare));
    if (limit < 2048) return 2048;
    if (limit > 2147483647.0) return 2147483647;
    return int(limit);
}

} // namespace

// Matching is exact and case-sensitive; anything unknown is none.
int ParseProxyType(const CStringW& text) {
    if (text == L"socks4") return SProxySettings::socks4;
    if (text == L"socks5") return SProxySettings::socks5;
    if (text == L"socks5pw") return SProxySettings::socks5_pw;
    if (text == L"http") return SProxySettings::http;
    if (text == L"httppw") return SProxySettings::http_pw;
    return SProxySettings::none;
}

// With minLength 2, "C:" is returned unchanged and "/data" becomes "/data/"; an empty folder stays
// empty.
CStringW WithFolderSeparator(const CStringW& folder, int minLength) {
    if (folder.GetLength() > minLength) {
        wchar_t last = folder[folder.GetLength() - 1];
        if (last != L'/' && last != L'\\') return folder + L"/";
    }
    return folder;
}

// Only a configured folder that is empty or equal to the program's own folder leads to the
// creation and privacy steps. Any other folder is returned with a '/' added and left alone.
CStringW ResolveDataFolder(const CStringW& configured) {
    CStringW base = GetDataHome();
    if (base.IsEmpty()) base = WithTrailingSlash(GetCurrentDirectoryPath());
    const CStringW own = base + L"Trelvanix";
    const CStringW ownFolder = own + L"/Torrents/";
    if (!configured.IsEmpty() && WithTrailingSlash(configured) != ownFolder)
        return WithTrailingSlash(configured);
    CreateDirectories(base);
    CreateDirectoryPrivate(own);
    CreateDirectoryPrivate(ownFolder);
    // Made by an earlier version, they may be open to all.
    MakeDirectoryPrivate(own);
    MakeDirectoryPrivate(ownFolder);
    return ownFolder;
}

// Trailing slashes are removed, but a lone "/" is kept, so the folder itself is made private. For
// "/home/u/T/", the parents "/home/u" are created and then "T".
bool CreateDataFolder(const CStringW& folder) {
    if (DirectoryExists(folder)) return true;
    CStringW path = folder;
    while (path.GetLength() > 1 && path[path.GetLength() - 1] == L'/')
        path.Truncate(path.GetLength() - 1);
    const int slash = path.ReverseFind(L'/');
    if (slash > 0) CreateDirectories(path.Left(slash));
    return CreateDirectoryPrivate(path);
}

// Lines with no '=' or starting with '=' are skipped. The label is kept untrimmed. "Films=
// /media/films" gives ("Films", "/media/films/").
void ReadDestinationList(const CStringW& path, std::vector<std::pair<CStringW, CStringW>>& list) {
    try {
        CUTF16File file(path, CFile::modeRead);
        CStringW line;
        while (file.ReadString(line)) {
            int eq = line.Find(L'=');
            if (eq <= 0) continue;
            CStringW label = line.Left(eq);
            CStringW folder = line.Mid(eq + 1);
            folder.TrimLeft(L' ');
            folder.TrimRight(L"\r\n");
            list.emplace_back(label, WithFolderSeparator(folder, 1));
        }
    } catch (const CFileException&) {
        // A missing or unreadable list keeps what was read so far.
    }
}

void ReadLoadSettings(CWinApp& app, STorrentAnzeigeSettings& s) {
    s.nIntervall = Int(app, L"Configuration", L"Intervall", 500);
    s.bThisSessionOnly = Flag(app, L"Configuration", L"This Session Only", 0);
    s.bSimpleDisplay = Flag(app, L"Configuration", L"Simple Display", 0);
    s.bCompleteShutdown = Flag(app, L"Configuration", L"Complete Shutdown", 1);
    s.strLastDestination = app.GetProfileStringW(L"Configuration", L"Last Destination", L"");
    // Not the working folder (usually the home folder, where a torrent's
    // top folder could be ".config"): the downloads folder, as the other
    // save defaults.
    if (s.strLastDestination.IsEmpty()) s.strLastDestination = GetDownloadsFolder();
    s.bShowDiagram = Flag(app, L"Configuration", L"Show Diagram", 0);
    s.nLastPriority = Int(app, L"Configuration", L"Last Priority", 1);

    s.nHalfOpenConnections = Int(app, L"Connection", L"Half Open Connections", 7);
    s.bNoLANLimits = Flag(app, L"Connection", L"No LAN Limits", 0);

    s.bUseLTDHT = Flag(app, L"DHT", L"Use LT DHT", 0);

    s.bUseDatabase = Flag(app, L"Database", L"Use Database", 0);
    s.bTorrentsViaDatabase = Flag(app, L"Database", L"Torrents Via Database", 0);
    s.strDatabaseURL = app.GetProfileStringW(L"Database", L"Database URL", L"");
    s.nDatabasePort = std::uint16_t(app.GetProfileIntW(L"Database", L"Database Port", 3306));
    s.strDatabaseUser = app.GetProfileStringW(L"Database", L"Database User", L"Trelvanix");
    // A stored empty user name falls back to the default too.
    if (s.strDatabaseUser.IsEmpty()) s.strDatabaseUser = L"Trelvanix";
    s.strDatabasePassword = app.GetProfileStringW(L"Database", L"Database Password", L"");

    s.bLTChat = Flag(app, L"Extensions", L"LT Chat", 1);
    s.bTXPex = Flag(app, L"Extensions", L"TX Pex", 1);
    s.bUTPex = Flag(app, L"Extensions", L"uT Pex", 1);
    s.bUTMetadata = Flag(app, L"Extensions", L"uT Metadata", 1);
    s.bLTMetadata = Flag(app, L"Extensions", L"lt Metadata", 1);
    s.bTXDB = Flag(app, L"Extensions", L"TX DB", 0);
    s.bLTSmartBan = Flag(app, L"Extensions", L"lt Smart Ban", 0);
    s.bLTTex = Flag(app, L"Extensions", L"lt Tex", 1);
}

void ReadApplySettings(CWinApp& app, STorrentAnzeigeSettings& s, STorrentDefaults& d) {
    int upload = Int(app, L"Connection", L"MaxUploadRate", 10240);
    // Any rate under 2048 is raised to 2048, except -1 (unlimited); 0 becomes 2048.
    if (upload < 2048 && upload != -1) upload = 2048;
    int download = Int(app, L"Connection", L"MaxDownloadRate", -1);
    // A download rate of 0 means unlimited.
    if (download == 0) download = -1;
    s.nMinPort = Int(app, L"Connection", L"MinPort", 1500);
    s.nMaxPort = Int(app, L"Connection", L"MaxPort", 1504);
    s.nMinPort2 = Int(app, L"Connection", L"MinPort2", 1510);
    s.nMaxPort2 = Int(app, L"Connection", L"MaxPort2", 1514);
    s.nMaxConnections = Int(app, L"Connection", L"MaxConnections", 100);
    s.bUPnPPortForwarding = Flag(app, L"Connection", L"UPnPPortForwarding", 0);
    s.bUsePMP = Flag(app, L"Connection", L"Use PMP", 0);
    s.bUseLSD = Flag(app, L"Connection", L"Use LSD", 0);
    s.strUPnPForwardIp = app.GetProfileStringW(L"Connection", L"UPnPForwardIp", L"");

    s.bAutoManaged = Flag(app, L"Torrents", L"AutoManaged", 0);
    s.bSuperSeeding = Flag(app, L"Torrents", L"SuperSeeding", 0);
    s.nMaxActiveTorrent = Int(app, L"Torrents", L"MaxActiveTorrent", 4);
    s.nMaxUploadsPerTorrent = Int(app, L"Torrents", L"MaxUploadsPerTorrent", 4);
    d.nSeedingTime = Int(app, L"Torrents", L"SeedingTime", 7200000);
    d.nSeedingMode = Int(app, L"Torrents", L"SeedingMode", 0);
    double ratio = 2.0;
    // Text that cannot be read as a number falls back to 2.0.
    if (!ScanDoubleC(app.GetProfileStringW(L"Torrents", L"SeedingRatio", L"2").GetString(), ratio)) ratio = 2.0;
    d.dSeedingRatio = ratio;
    double peerRatio = 0.0;
    if (!ScanDoubleC(app.GetProfileStringW(L"Torrents", L"PeerRatio", L"0").GetString(), peerRatio)) peerRatio = 0.0;
    // Ratios below 1 other than 0 are raised to 1, negative ones included.
    if (peerRatio < 1.0 && peerRatio != 0.0) peerRatio = 1.0;
    d.dPeerRatio = peerRatio;

    s.fMaxDHTUploadRate = float(app.GetProfileIntW(L"DHT", L"MaxDHTUploadRate", 3072));
    s.fMaxDHTDownloadRate = float(app.GetProfileIntW(L"DHT", L"MaxDHTDownloadRate", 3072));
    s.nDHTPort = Int(app, L"DHT", L"DHTPort", 1505);
    s.strDHTBootstrap = app.GetProfileStringW(L"DHT", L"DHT Bootstrap", L"");

    s.bLazyBitFields = Flag(app, L"Encryption", L"LazyBitFields", 0);
    s.nEncryption = Int(app, L"Encryption", L"Encryption", 1);

    g_bRemoveUnderscoresFromFileNames = Flag(app, L"Paths", L"Remove_FromFileNames", 0);
    s.strASDSingle = WithFolderSeparator(app.GetProfileStringW(L"Paths", L"ASDSingle", GetDownloadsFolder()), 2);
    s.nASDMode = Int(app, L"Paths", L"ASDMode", 2);
    // The unsigned cast also sends negative modes to 2.
    if (unsigned(s.nASDMode) > 2u) s.nASDMode = 2;

    s.nDiskCacheSize = Int(app, L"Disk Cache", L"Disk Cache Size", 8);

    ReadProxy(app, L"Peer", s.peerProxy);
    ReadProxy(app, L"Tracker", s.trackerProxy);
    ReadProxy(app, L"Web", s.webProxy);

    // The DHT rates must be read before this point; they are the shares taken off.
    d.nSessionUploadLimit = SessionLimit(upload, s.fMaxDHTUploadRate);
    d.nSessionDownloadLimit = SessionLimit(download, s.fMaxDHTDownloadRate);

    if (s.nASDMode == 1) {
        // Cleared first because ReadDestinationList appends.
        s.destinations.clear();
        ReadDestinationList(s.strDataFolder + L"Destinations.txt", s.destinations);
    }
}

CStringW RemoveUnderscoresFromFileName(const CStringW& name) {
    if (!g_bRemoveUnderscoresFromFileNames) return name;
    CStringW out = name;
    int slash = out.ReverseFind(L'/');
    // Starts after the last '/', or at 0 when there is none. '\' is not treated as a separator
    // here.
    for (int i = slash + 1; i < out.GetLength(); ++i)
        if (out[i] == L'_') out.SetAt(i, L' ');
    return out;
}

std::string RemoveUnderscoresFromPath(const std::string& path) {
    // Goes through UTF-16 and back, so the same rule applies to engine paths.
    return WideToUtf8(RemoveUnderscoresFromFileName(Utf8ToWide(path)));
}
