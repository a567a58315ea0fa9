#include "dialogs/OptionValues.h"

#include <cerrno>
#include <cstring>

#include "app/Conversion.h"
#include "platform/WinApp.h"

namespace TrelvanixOptionen {

namespace {

int Int(CWinApp& app, const wchar_t* section, const wchar_t* key, int def) {
    return int(app.GetProfileIntW(section, key, def));
}

CStringW Str(CWinApp& app, const wchar_t* section, const wchar_t* key, const wchar_t* def) {
    return app.GetProfileStringW(section, key, def);
}

void Put(CWinApp& app, const wchar_t* section, const wchar_t* key, int value) {
    app.WriteProfileInt(section, key, value);
}

void Put(CWinApp& app, const wchar_t* section, const wchar_t* key, const CStringW& value) {
    app.WriteProfileStringW(section, key, value);
}

std::optional<SRangeProblem>
FirstOutOfRange(std::initializer_list<std::tuple<int, std::int64_t, SRange>> fields) {
    for (auto& [id, value, range] : fields)
        if (!range.Contains(value)) return SRangeProblem{id, range};
    return std::nullopt;
}

// A folder value with "/" appended unless it is empty or already ends in a
// separator.
CStringW FolderValue(const CStringW& folder) {
    if (folder.IsEmpty()) return folder;
    const wchar_t last = folder[folder.GetLength() - 1];
    return last == L'/' || last == L'\\' ? folder : folder + L"/";
}

} // namespace

const wchar_t kDefaultDhtBootstrap[] = L"router.bittorrent.com:6881";

// ---- Connection --------------------------------------------------------------

void SConnectionValues::Load(CWinApp& app, const wchar_t* section) {
    uploadRate = RateToShown(Int(app, section, L"MaxUploadRate", 10240));
    downloadRate = RateToShown(Int(app, section, L"MaxDownloadRate", -1));
    minPort = Int(app, section, L"MinPort", 1025);
    maxPort = Int(app, section, L"MaxPort", 1030);
    minPort2 = Int(app, section, L"MinPort2", 1031);
    maxPort2 = Int(app, section, L"MaxPort2", 1040);
    connections = Int(app, section, L"MaxConnections", 200);
    halfOpen = Int(app, section, L"Half Open Connections", 7);
    upnp = Int(app, section, L"UPnPPortForwarding", 0);
    forwardIp = Str(app, section, L"UPnPForwardIp", L"");
    pmp = Int(app, section, L"Use PMP", 0);
    lsd = Int(app, section, L"Use LSD", 0);
    noLanLimits = Int(app, section, L"No LAN Limits", 0);
}

void SConnectionValues::Save(CWinApp& app) const {
    const wchar_t* s = L"Connection";
    Put(app, s, L"MaxUploadRate", RateToStored(uploadRate));
    Put(app, s, L"MaxDownloadRate", RateToStored(downloadRate));
    Put(app, s, L"MinPort", minPort);
    Put(app, s, L"MaxPort", maxPort);
    Put(app, s, L"MinPort2", minPort2);
    Put(app, s, L"MaxPort2", maxPort2);
    Put(app, s, L"MaxConnections", connections);
    Put(app, s, L"Half Open Connections", halfOpen);
    Put(app, s, L"UPnPPortForwarding", upnp);
    Put(app, s, L"UPnPForwardIp", forwardIp);
    Put(app, s, L"Use PMP", pmp);
    Put(app, s, L"Use LSD", lsd);
    Put(app, s, L"No LAN Limits", noLanLimits);
}

std::optional<SRangeProblem> SConnectionValues::Check() const {
    return FirstOutOfRange({{1008, connections, kConnectionsRange},
                            {1001, uploadRate, kRateRange},
                            {1002, downloadRate, kRateRange},
                            {1003, minPort, kPortRange},
                            {1004, maxPort, kPortRange},
                            {1005, minPort2, kPortRange},
                            {1006, maxPort2, kPortRange},
                            {1010, halfOpen, kHalfOpenRange}});
}

// ---- Torrents ----------------------------------------------------------------

void STorrentValues::Load(CWinApp& app, const wchar_t* section) {
    seedingTime = SecondsToShown(Int(app, section, L"SeedingTime", 3600000));
    seedingRatio = Str(app, section, L"SeedingRatio", L"2");
    seedingMode = Int(app, section, L"SeedingMode", 0);
    peerRatio = Str(app, section, L"PeerRatio", L"0");
    activeTorrents = Int(app, section, L"MaxActiveTorrent", 4);
    uploadsPerTorrent = Int(app, section, L"MaxUploadsPerTorrent", 4);
    autoManaged = Int(app, section, L"AutoManaged", 0);
    superSeeding = Int(app, section, L"SuperSeeding", 0);
}

void STorrentValues::Save(CWinApp& app) const {
    const wchar_t* s = L"Torrents";
    Put(app, s, L"SeedingTime", SecondsToStored(seedingTime));
    Put(app, s, L"SeedingRatio", NormaliseRatioText(seedingRatio));
    Put(app, s, L"SeedingMode", seedingMode);
    Put(app, s, L"PeerRatio", NormaliseRatioText(peerRatio));
    Put(app, s, L"MaxActiveTorrent", activeTorrents);
    Put(app, s, L"MaxUploadsPerTorrent", uploadsPerTorrent);
    Put(app, s, L"AutoManaged", autoManaged);
    Put(app, s, L"SuperSeeding", superSeeding);
}

std::optional<SRangeProblem> STorrentValues::Check() const {
    return FirstOutOfRange({{1006, activeTorrents, kActiveTorrentsRange}});
}

// ---- DHT -----------------------------------------------------------------------

void SDhtValues::Load(CWinApp& app, const wchar_t* section) {
    port = Int(app, section, L"DHTPort", 9023);
    bootstrap = Str(app, section, L"DHT Bootstrap", kDefaultDhtBootstrap);
    useLibraryDht = Int(app, section, L"Use LT DHT", 0);
    uploadRate = Int(app, section, L"MaxDHTUploadRate", 3072);
    downloadRate = Int(app, section, L"MaxDHTDownloadRate", 3072);
}

void SDhtValues::Save(CWinApp& app) const {
    const wchar_t* s = L"DHT";
    Put(app, s, L"DHTPort", port);
    Put(app, s, L"DHT Bootstrap", bootstrap);
    Put(app, s, L"Use LT DHT", useLibraryDht);
    Put(app, s, L"MaxDHTUploadRate", uploadRate);
    Put(app, s, L"MaxDHTDownloadRate", downloadRate);
}

std::optional<SRangeProblem> SDhtValues::Check() const {
    return FirstOutOfRange({{1009, port, kPortOrZeroRange}});
}

// ---- Encryption and disk cache ---------------------------------------------------

void SEncryptionValues::Load(CWinApp& app, const wchar_t* section) {
    lazyBitfields = Int(app, section, L"LazyBitFields", 0);
    level = Int(app, section, L"Encryption", 1);
}

void SEncryptionValues::Save(CWinApp& app) const {
    Put(app, L"Encryption", L"LazyBitFields", lazyBitfields);
    Put(app, L"Encryption", L"Encryption", level);
}

void SDiskCacheValues::Load(CWinApp& app) {
    size = Int(app, L"Disk Cache", L"Disk Cache Size", 8);
}

void SDiskCacheValues::Save(CWinApp& app) const {
    Put(app, L"Disk Cache", L"Disk Cache Size", size);
}

std::optional<SRangeProblem> SDiskCacheValues::Check() const {
    return FirstOutOfRange({{1104, size, kDiskCacheRange}});
}

// ---- Paths -----------------------------------------------------------------------

void SPathValues::Load(CWinApp& app, const wchar_t* section, const CStringW& listFile,
                       CStringW& listProblem) {
    removeUnderscores = Int(app, section, L"Remove_FromFileNames", 0);
    single = Str(app, section, L"ASDSingle", L"");
    mode = Int(app, section, L"ASDMode", 2);
    if (unsigned(mode) > 2u) mode = 2;
    destinations = ReadDestinationFile(listFile, listProblem);
}

void SPathValues::LoadColumnWidths(CWinApp& app) {
    for (int i = 0; i < 2; ++i) {
        CStringW key;
        key.Format(L"ASDL Column Width %02d", i);
        columnWidths[size_t(i)] = std::max(30, Int(app, L"Paths", key, 130));
    }
}

bool SPathValues::Save(CWinApp& app, const CStringW& listFile, CStringW& listProblem) const {
    const wchar_t* s = L"Paths";
    Put(app, s, L"Remove_FromFileNames", removeUnderscores);
    Put(app, s, L"ASDSingle", FolderValue(single));
    Put(app, s, L"ASDMode", mode);
    const bool listWritten = WriteDestinationFile(listFile, destinations, listProblem);
    for (int i = 0; i < 2; ++i) {
        CStringW key;
        key.Format(L"ASDL Column Width %02d", i);
        Put(app, s, key, columnWidths[size_t(i)]);
    }
    return listWritten;
}

// ---- Visual and database -------------------------------------------------------------

void SVisualValues::Load(CWinApp& app, const wchar_t* section) {
    schemeFolder = Str(app, section, L"ColorSchemePath", L"");
}

void SVisualValues::Save(CWinApp& app) const {
    Put(app, L"Paths", L"ColorSchemePath", FolderValue(schemeFolder));
}

void SDatabaseValues::Load(CWinApp& app, const wchar_t* section, bool clientLibraryLoads) {
    clientAvailable = clientLibraryLoads;
    useDatabase = clientAvailable ? Int(app, section, L"Use Database", 0) : 0;
    server = Str(app, section, L"Database URL", L"localhost");
    port = app.GetProfileIntW(section, L"Database Port", 3306);
    user = Str(app, section, L"Database User", L"");
    password = Str(app, section, L"Database Password", L"");
    torrentsViaDatabase = Int(app, section, L"Torrents Via Database", 0);
}

void SDatabaseValues::Save(CWinApp& app) const {
    const wchar_t* s = L"Database";
    Put(app, s, L"Use Database", clientAvailable ? useDatabase : 0);
    Put(app, s, L"Database URL", server);
    Put(app, s, L"Database Port", int(port));
    Put(app, s, L"Database User", user);
    Put(app, s, L"Database Password", password);
    Put(app, s, L"Torrents Via Database", torrentsViaDatabase);
}

std::optional<SRangeProblem> SDatabaseValues::Check() const {
    return FirstOutOfRange({{1019, std::int64_t(port), kPortRange}});
}

// ---- Proxy ---------------------------------------------------------------------------

const std::array<SProxyControls, 3> kProxyControls = {{
    {L"Peer", 1099, 1097, 1098, 1095, 1096},
    {L"Tracker", 1104, 1102, 1103, 1100, 1101},
    {L"Web", 1109, 1107, 1108, 1105, 1106},
}};

const std::vector<CStringW>& ProxyTypeEntries(int group) {
    static const std::vector<CStringW> socksOnly = {L"none", L"socks4", L"socks5", L"socks5pw"};
    static const std::vector<CStringW> all = {L"none", L"socks4", L"socks5", L"socks5pw", L"http", L"httppw"};
    return group == 0 ? socksOnly : all;
}

void SProxyValues::Load(CWinApp& app) {
    for (size_t i = 0; i < groups.size(); ++i) {
        const CStringW pre = kProxyControls[i].prefix;
        SProxyGroup& g = groups[i];
        g.type = Str(app, L"Proxy", pre + L"ProxyType", L"none");
        g.login = Str(app, L"Proxy", pre + L"ProxyLogin", L"");
        g.password = Str(app, L"Proxy", pre + L"ProxyPasswort", L"");
        g.server = Str(app, L"Proxy", pre + L"ProxyUrl", L"");
        g.port = app.GetProfileIntW(L"Proxy", pre + L"ProxyPort", 8080);
    }
}

void SProxyValues::Save(CWinApp& app) const {
    for (size_t i = 0; i < groups.size(); ++i) {
        const CStringW pre = kProxyControls[i].prefix;
        const SProxyGroup& g = groups[i];
        Put(app, L"Proxy", pre + L"ProxyType", g.type);
        Put(app, L"Proxy", pre + L"ProxyLogin", g.login);
        Put(app, L"Proxy", pre + L"ProxyPasswort", g.password);
        Put(app, L"Proxy", pre + L"ProxyUrl", g.server);
        Put(app, L"Proxy", pre + L"ProxyPort", int(g.port));
    }
}

std::optional<SRangeProblem> SProxyValues::Check() const {
    for (size_t i = 0; i < groups.size(); ++i)
        if (!kPortOrZeroRange.Contains(groups[i].port))
            return SRangeProblem{kProxyControls[i].port, kPortOrZeroRange};
    return std::nullopt;
}

// ---- Extensions ----------------------------------------------------------------------

void SExtensionValues::Load(CWinApp& app) {
    const wchar_t* s = L"Extensions";
    ltChat = Int(app, s, L"LT Chat", 1);
    txPex = Int(app, s, L"TX Pex", 1);
    utPex = Int(app, s, L"uT Pex", 1);
    utMetadata = Int(app, s, L"uT Metadata", 1);
    ltMetadata = Int(app, s, L"lt Metadata", 1);
    txDb = Int(app, s, L"TX DB", 0);
    ltSmartBan = Int(app, s, L"lt Smart Ban", 0);
    ltTex = Int(app, s, L"lt Tex", 0);
}

void SExtensionValues::Save(CWinApp& app) const {
    const wchar_t* s = L"Extensions";
    Put(app, s, L"LT Chat", ltChat);
    Put(app, s, L"TX Pex", txPex);
    Put(app, s, L"uT Pex", utPex);
    Put(app, s, L"uT Metadata", utMetadata);
    Put(app, s, L"lt Metadata", ltMetadata);
    Put(app, s, L"TX DB", txDb);
    Put(app, s, L"lt Smart Ban", ltSmartBan);
    Put(app, s, L"lt Tex", ltTex);
}

// ---- the whole dialog -------------------------------------------------------------------

bool IsOldLayout(CWinApp& app) {
    return app.GetProfileStringW(L"Proxy", L"PeerProxyType", L"?") == L"?";
}

void SOptionValues::Load(CWinApp& app, const CStringW& listFile, bool clientLibraryLoads,
                         CStringW& listProblem) {
    const bool old = IsOldLayout(app);
    auto from = [old](const wchar_t* own) { return old ? L"Configuration" : own; };
    connection.Load(app, from(L"Connection"));
    torrents.Load(app, from(L"Torrents"));
    dht.Load(app, from(L"DHT"));
    encryption.Load(app, from(L"Encryption"));
    paths.Load(app, from(L"Paths"), listFile, listProblem);
    paths.LoadColumnWidths(app);
    visual.Load(app, from(L"Paths"));
    database.Load(app, from(L"Database"), clientLibraryLoads);
    proxy.Load(app);
    extensions.Load(app);
    diskCache.Load(app);
}

bool SOptionValues::Save(CWinApp& app, const CStringW& listFile, const CStringW& lastOption,
                         CStringW& problem) const {
    problem.Empty();
    CRegistryBatch batch(app.Profile());
    connection.Save(app);
    torrents.Save(app);
    dht.Save(app);
    encryption.Save(app);
    CStringW listProblem;
    const bool listWritten = paths.Save(app, listFile, listProblem);
    visual.Save(app);
    database.Save(app);
    proxy.Save(app);
    extensions.Save(app);
    diskCache.Save(app);
    if (!lastOption.IsEmpty()) app.WriteProfileStringW(L"Configuration", L"Last Option", lastOption);
    const bool stored = batch.Commit();
    if (!stored) problem = L"The settings cannot be written to " + app.Profile().FilePath() + L".";
    if (!listWritten) problem += (problem.IsEmpty() ? L"" : L"\n") + listProblem;
    return stored && listWritten;
}

std::optional<std::pair<CStringW, SRangeProblem>> SOptionValues::FirstRangeProblem() const {
    const std::pair<const wchar_t*, std::optional<SRangeProblem>> pages[] = {
        {L"Connection", connection.Check()},
        {L"Torrents", torrents.Check()},
        {L"DHT", dht.Check()},
        {L"Database", database.Check()},
        {L"Proxy", proxy.Check()},
        {L"Disk Cache", diskCache.Check()},
    };
    for (const auto& [label, problem] : pages)
        if (problem) return std::make_pair(CStringW(label), *problem);
    return std::nullopt;
}

bool ExportOptions(CWinApp& app, const SOptionValues& values, const CStringW& listFile,
                   const CStringW& lastOption, const CStringW& target, CStringW& problem) {
    // The export writes what the store holds, so it goes ahead even when
    // the settings file or the list file could not be written.
    const bool saved = values.Save(app, listFile, lastOption, problem);
    if (app.Profile().ExportTo(target)) return saved;
    const CStringW reason = Utf8ToWide(std::strerror(errno));
    problem += (problem.IsEmpty() ? L"" : L"\n") +
               (L"The settings could not be exported to " + target + L" (" + reason + L").");
    return false;
}

CStringW WithRegExtension(const CStringW& path) {
    const int slash = path.ReverseFind(L'/');
    const int dot = path.ReverseFind(L'.');
    if (dot > slash + 1) return path;
    return path + L".reg";
}

} // namespace TrelvanixOptionen
