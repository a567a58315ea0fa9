// The main window's settings record and the defaults of new torrents, read
// from the profile store.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/CStringW.h"

class CWinApp;

// One of the three proxies (peers, trackers, web seeds).
struct SProxySettings {
    enum Type { none = 0, socks4 = 1, socks5 = 2, socks5_pw = 3, http = 4, http_pw = 5 };
    int type = none;
    std::string hostname; // UTF-8
    std::string username; // UTF-8
    std::string password; // UTF-8
    int port = 8080;
};

struct STorrentAnzeigeSettings {
    bool bSimpleDisplay = false;
    CStringW strDHTBootstrap;
    int nASDMode = 2;
    CStringW strASDSingle;
    std::vector<std::pair<CStringW, CStringW>> destinations; // label, folder
    bool bUPnPPortForwarding = false;
    bool bUsePMP = false;
    bool bUseLSD = false;
    CStringW strUPnPForwardIp;
    int nIntervall = 500;
    CStringW strDataFolder; // always ends in '/'
    CStringW strLastDestination;
    int nLastPriority = 1;
    int nMaxActiveTorrent = 4;
    int nMaxUploadsPerTorrent = 4;
    int nMaxConnections = 100;
    int nMinPort = 1500, nMaxPort = 1504;
    int nMinPort2 = 1510, nMaxPort2 = 1514;
    int nDHTPort = 1505;
    bool bThisSessionOnly = false;
    bool bUseLTDHT = false;
    int nHalfOpenConnections = 7;
    bool bUseDatabase = false;
    CStringW strDatabaseUser, strDatabasePassword, strDatabaseURL;
    std::uint16_t nDatabasePort = 3306;
    bool bTorrentsViaDatabase = false;
    bool bLazyBitFields = false;
    int nEncryption = 1;
    bool bShowDiagram = false;
    float fMaxDHTUploadRate = 3072.0f, fMaxDHTDownloadRate = 3072.0f;
    SProxySettings peerProxy, trackerProxy, webProxy;
    // Extensions, in this order: "LT Chat", "TX Pex", "uT Pex", "uT Metadata",
    // "lt Metadata", "TX DB", "lt Smart Ban", "lt Tex".
    bool bLTChat = true, bTXPex = true, bUTPex = true, bUTMetadata = true;
    bool bLTMetadata = true, bTXDB = false, bLTSmartBan = false, bLTTex = true;
    bool bNoLANLimits = false;
    bool bCompleteShutdown = true;
    bool bAutoManaged = false;
    bool bSuperSeeding = false;
    int nDiskCacheSize = 8;
};

// The defaults every new torrent window copies.
struct STorrentDefaults {
    int nUploadLimit = -1;
    int nDownloadLimit = -1;
    int nSessionUploadLimit = -1;   // full scale of the upload gauge
    int nSessionDownloadLimit = -1; // full scale of the download gauge
    int nSeedingTime = 7200000;     // ms
    int nSeedingMode = 0;           // 0 time, 1 ratio
    double dSeedingRatio = 2.0;
    double dPeerRatio = 0.0;
};

// The process-wide "remove underscores from file names" switch.
extern bool g_bRemoveUnderscoresFromFileNames;

// Reads the values read once per run (no files are touched).
void ReadLoadSettings(CWinApp& app, STorrentAnzeigeSettings& s);
// Reads the values re-read after each OK of the options dialog and fills
// the defaults record with the session limits and seeding goal.
void ReadApplySettings(CWinApp& app, STorrentAnzeigeSettings& s, STorrentDefaults& d);

// The data folder: the configured one, else <data home>/Trelvanix/Torrents/
// (created as CreateDataFolder does); always ending in '/'. That folder of
// the program's own and its parent "Trelvanix" are made the user's alone
// when they exist already (also when configured), a folder the user chose
// elsewhere is left as it is.
CStringW ResolveDataFolder(const CStringW& configured);
// Creates the data folder when it is missing: its parents as usual, the
// folder itself readable by its owner only (it tells which torrents are
// kept, with whom and what was chatted). Folders that exist stay as they are.
bool CreateDataFolder(const CStringW& folder);
// Reads "Destinations.txt" lines "label=folder" into the list (appending).
void ReadDestinationList(const CStringW& path, std::vector<std::pair<CStringW, CStringW>>& list);
// "socks4" 1, "socks5" 2, "socks5pw" 3, "http" 4, "httppw" 5, else 0.
int ParseProxyType(const CStringW& text);
// Appends '/' to a folder of more than minLength characters that ends in
// neither '/' nor '\'.
CStringW WithFolderSeparator(const CStringW& folder, int minLength);

// Every underscore after the last separator becomes a blank when the
// process-wide switch is on.
CStringW RemoveUnderscoresFromFileName(const CStringW& name);
// The same for a UTF-8 path as the engine gives it.
std::string RemoveUnderscoresFromPath(const std::string& path);
