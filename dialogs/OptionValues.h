// The values of the option pages as the user sees them, read from and
// written to the profile store. The pages exchange these with their
// controls; loading and saving need no window.
#pragma once

#include <array>
#include <vector>

#include "dialogs/DestinationList.h"
#include "dialogs/OptionRules.h"
#include "platform/CStringW.h"

class CWinApp;

namespace TrelvanixOptionen {

// Loading and saving of a page whose stored values are a table of fields
// (key, member, default, conversions; in OptionValues.cpp): read from a
// section (the page's own, or "Configuration" in the old layout) and
// written into the page's own section.
template <class T> struct STableValues {
    void Load(CWinApp& app, const wchar_t* section);
    void Load(CWinApp& app); // from the page's own section
    void Save(CWinApp& app) const;
};

struct SConnectionValues : STableValues<SConnectionValues> {
    int connections = 200;
    int uploadRate = 10240 / 1024; // KB/s as shown
    int downloadRate = -1;         // KB/s as shown
    int minPort = 1025, maxPort = 1030;
    int minPort2 = 1031, maxPort2 = 1040;
    int halfOpen = 7;
    int upnp = 0, lsd = 0, pmp = 0, noLanLimits = 0;
    CStringW forwardIp;
};

struct STorrentValues : STableValues<STorrentValues> {
    int seedingTime = 3600; // seconds as shown
    int activeTorrents = 4;
    CStringW seedingRatio = L"2";
    int seedingMode = 0;
    int uploadsPerTorrent = 4;
    CStringW peerRatio = L"0";
    int autoManaged = 0;
    int superSeeding = 0;
};

// The page's default bootstrap node (a public one; tests set their own).
extern const wchar_t kDefaultDhtBootstrap[];

struct SDhtValues : STableValues<SDhtValues> {
    int port = 9023;
    int uploadRate = 3072;
    int downloadRate = 3072;
    CStringW bootstrap = kDefaultDhtBootstrap;
    int useLibraryDht = 0;
};

struct SEncryptionValues : STableValues<SEncryptionValues> {
    int lazyBitfields = 0;
    int level = 1; // index of the list entry, -1 for none
};

struct SDiskCacheValues : STableValues<SDiskCacheValues> {
    int size = 8;
};

struct SPathValues {
    int removeUnderscores = 0;
    CStringW single;
    int mode = 2; // 0 the single folder, 1 by keyword, 2 always ask
    std::vector<SDestination> destinations;
    std::array<int, 2> columnWidths{130, 130};

    // Reads the values and the list file; a list file that cannot be read
    // gives its problem in listProblem.
    void Load(CWinApp& app, const wchar_t* section, const CStringW& listFile, CStringW& listProblem);
    void LoadColumnWidths(CWinApp& app);
    // Writes the values, then the list file; false with the problem when the
    // list file cannot be written (the values are written all the same).
    bool Save(CWinApp& app, const CStringW& listFile, CStringW& listProblem) const;
};

struct SVisualValues : STableValues<SVisualValues> {
    CStringW schemeFolder;
};

struct SDatabaseValues {
    CStringW user;
    CStringW password;
    CStringW server = L"localhost";
    unsigned port = 3306;
    int useDatabase = 0;
    int torrentsViaDatabase = 0;
    bool clientAvailable = true; // false: "Use Database" is 0 and disabled

    void Load(CWinApp& app, const wchar_t* section, bool clientLibraryLoads);
    void Save(CWinApp& app) const;
};

struct SProxyGroup {
    CStringW type = L"none";
    CStringW login;
    CStringW password;
    CStringW server;
    unsigned port = 8080;
};

struct SProxyValues {
    // Peer, tracker, web seed.
    std::array<SProxyGroup, 3> groups;

    void Load(CWinApp& app);
    void Save(CWinApp& app) const;
};

// The control ids of one proxy group, in the order peer, tracker, web seed.
struct SProxyControls {
    const wchar_t* prefix;
    int typeList, name, password, server, port;
};
extern const std::array<SProxyControls, 3> kProxyControls;
// The entries of a group's type list.
const std::vector<CStringW>& ProxyTypeEntries(int group);

struct SExtensionValues : STableValues<SExtensionValues> {
    int ltChat = 1, txPex = 1, utPex = 1, utMetadata = 1, ltMetadata = 1, txDb = 0, ltSmartBan = 0, ltTex = 0;
};

// True when the store holds the old layout: section "Proxy" has no
// "PeerProxyType" (or it is "?").
bool IsOldLayout(CWinApp& app);

// Every page's values, loaded and saved as one.
struct SOptionValues {
    SConnectionValues connection;
    STorrentValues torrents;
    SDhtValues dht;
    SEncryptionValues encryption;
    SPathValues paths;
    SVisualValues visual;
    SDatabaseValues database;
    SProxyValues proxy;
    SExtensionValues extensions;
    SDiskCacheValues diskCache;

    void Load(CWinApp& app, const CStringW& listFile, bool clientLibraryLoads, CStringW& listProblem);
    // Writes every page and "Last Option" (when not empty) as one write of
    // the store; false with a problem text when the store or the list file
    // cannot be written.
    bool Save(CWinApp& app, const CStringW& listFile, const CStringW& lastOption, CStringW& problem) const;
};

// "Save to File": saves the values (one write of the store), then writes the
// whole store as .reg text to target (atomically, mode 0600). False with a
// message when either fails; an existing target is then left as it was.
bool ExportOptions(CWinApp& app, const SOptionValues& values, const CStringW& listFile,
                   const CStringW& lastOption, const CStringW& target, CStringW& problem);
// The chosen export file name with ".reg" appended when its name has no
// extension.
CStringW WithRegExtension(const CStringW& path);

} // namespace TrelvanixOptionen
