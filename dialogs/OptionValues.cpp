/*
 * Reads and writes every options page's values in the profile store through the application
 * object. Most pages are described by a field table of key, member, default and conversions, and
 * one generic Load and Save walk it. Loading turns the stored units (bytes per second,
 * milliseconds) into the shown ones, and saving turns them back. The paths, database and proxy
 * values are read and written by hand. SOptionValues loads each page from its own section or, in
 * the old layout, from "Configuration", but always saves into the own sections in one batch, and
 * that save includes "Proxy"/"PeerProxyType", the key the layout test looks for.
 */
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

// A folder value with "/" appended unless it is empty or already ends in a
// separator.
CStringW FolderValue(const CStringW& folder) {
    // Both separators count, so "C:\Skins" becomes "C:\Skins/", while "skins/", "skins\" and ""
    // stay as they are; this runs only on saving.
    if (folder.IsEmpty()) return folder;
    const wchar_t last = folder[folder.GetLength() - 1];
    return last == L'/' || last == L'\\' ? folder : folder + L"/";
}

// A page's value as stored: its key, its member, its default, and the
// conversions between stored and shown (none: the same). A page's fields
// are a table in the order they are written.
template <class T> struct SField {
    const wchar_t* key;
    // A field is numeric exactly when number is set. Load and Save test this pointer and otherwise
    // use text, so each field sets one of the two.
    int T::*number = nullptr;
    int numberDefault = 0;
    // toShown converts a read value and toStored a value being written; a null one means no
    // conversion. toStored takes 64 bits so that multiplying a shown value by 1024 or 1000 cannot
    // overflow before the cap.
    int (*toShown)(int) = nullptr;
    int (*toStored)(std::int64_t) = nullptr;
    CStringW T::*text = nullptr;
    const wchar_t* textDefault = nullptr;
    // Applied only on saving: a text read from the store is shown exactly as stored.
    CStringW (*textToStored)(const CStringW&) = nullptr;
};

// numberDefault is in stored units, so a missing key's default passes through toShown like any
// read value.
template <class T>
SField<T> Number(const wchar_t* key, int T::*member, int def, int (*toShown)(int) = nullptr,
                 int (*toStored)(std::int64_t) = nullptr) {
    SField<T> f{key};
    f.number = member;
    f.numberDefault = def;
    f.toShown = toShown;
    f.toStored = toStored;
    return f;
}

template <class T>
SField<T> Text(const wchar_t* key, CStringW T::*member, const wchar_t* def,
               CStringW (*toStored)(const CStringW&) = nullptr) {
    SField<T> f{key};
    f.text = member;
    f.textDefault = def;
    f.textToStored = toStored;
    return f;
}

} // namespace

// Defined outside the anonymous namespace so that the header's extern declaration links to it.
const wchar_t kDefaultDhtBootstrap[] = L"router.bittorrent.com:6881";

namespace {

// A table page: its own section and its fields, in the order they are written.
template <class T> struct STable {
    const wchar_t* section;
    std::vector<SField<T>> fields;
};
// Each table page's table, found by the page's type.
template <class T> extern const STable<T> kTable;

using C = SConnectionValues;
// Defaults are stored units. MaxUploadRate 10240 bytes/s loads as 10240/1024 = 10 KB/s, the
// member's own initial value; the download rate's -1 stays -1 (unlimited).
template <> const STable<C> kTable<C> = {L"Connection", {
    Number<C>(L"MaxUploadRate", &C::uploadRate, 10240, RateToShown, RateToStored),
    Number<C>(L"MaxDownloadRate", &C::downloadRate, -1, RateToShown, RateToStored),
    Number<C>(L"MinPort", &C::minPort, 1025),
    Number<C>(L"MaxPort", &C::maxPort, 1030),
    Number<C>(L"MinPort2", &C::minPort2, 1031),
    Number<C>(L"MaxPort2", &C::maxPort2, 1040),
    Number<C>(L"MaxConnections", &C::connections, 200),
    Number<C>(L"Half Open Connections", &C::halfOpen, 7),
    Number<C>(L"UPnPPortForwarding", &C::upnp, 0),
    Text<C>(L"UPnPForwardIp", &C::forwardIp, L""),
    Number<C>(L"Use PMP", &C::pmp, 0),
    Number<C>(L"Use LSD", &C::lsd, 0),
    Number<C>(L"No LAN Limits", &C::noLanLimits, 0),
}};

using T = STorrentValues;
// SeedingTime's 3600000 ms loads as 3600 s. The ratio texts are normalised only when written, so a
// typed "1,5" reaches the store as "1.5".
template <> const STable<T> kTable<T> = {L"Torrents", {
    Number<T>(L"SeedingTime", &T::seedingTime, 3600000, SecondsToShown, SecondsToStored),
    Text<T>(L"SeedingRatio", &T::seedingRatio, L"2", NormaliseRatioText),
    Number<T>(L"SeedingMode", &T::seedingMode, 0),
    Text<T>(L"PeerRatio", &T::peerRatio, L"0", NormaliseRatioText),
    Number<T>(L"MaxActiveTorrent", &T::activeTorrents, 4),
    Number<T>(L"MaxUploadsPerTorrent", &T::uploadsPerTorrent, 4),
    Number<T>(L"AutoManaged", &T::autoManaged, 0),
    Number<T>(L"SuperSeeding", &T::superSeeding, 0),
}};

using D = SDhtValues;
// The DHT rates have no converters, so unlike the connection rates they are stored exactly as
// shown.
template <> const STable<D> kTable<D> = {L"DHT", {
    Number<D>(L"DHTPort", &D::port, 9023),
    Text<D>(L"DHT Bootstrap", &D::bootstrap, kDefaultDhtBootstrap),
    Number<D>(L"Use LT DHT", &D::useLibraryDht, 0),
    Number<D>(L"MaxDHTUploadRate", &D::uploadRate, 3072),
    Number<D>(L"MaxDHTDownloadRate", &D::downloadRate, 3072),
}};

using E = SEncryptionValues;
template <> const STable<E> kTable<E> = {L"Encryption", {
    Number<E>(L"LazyBitFields", &E::lazyBitfields, 0),
    Number<E>(L"Encryption", &E::level, 1),
}};

using K = SDiskCacheValues;
template <> const STable<K> kTable<K> = {L"Disk Cache", {
    Number<K>(L"Disk Cache Size", &K::size, 8),
}};

using V = SVisualValues;
// The visual page's own section is "Paths"; its folder gets a trailing "/" when saved.
template <> const STable<V> kTable<V> = {L"Paths", {
    Text<V>(L"ColorSchemePath", &V::schemeFolder, L"", FolderValue),
}};

using X = SExtensionValues;
template <> const STable<X> kTable<X> = {L"Extensions", {
    Number<X>(L"LT Chat", &X::ltChat, 1),
    Number<X>(L"TX Pex", &X::txPex, 1),
    Number<X>(L"uT Pex", &X::utPex, 1),
    Number<X>(L"uT Metadata", &X::utMetadata, 1),
    Number<X>(L"lt Metadata", &X::ltMetadata, 1),
    Number<X>(L"TX DB", &X::txDb, 0),
    Number<X>(L"lt Smart Ban", &X::ltSmartBan, 0),
    Number<X>(L"lt Tex", &X::ltTex, 0),
}};

} // namespace

// Walks the type's table in order. The static_cast holds because each P derives from
// STableValues<P>.
template <class P> void STableValues<P>::Load(CWinApp& app, const wchar_t* section) {
    P& values = static_cast<P&>(*this);
    for (const SField<P>& f : kTable<P>.fields) {
        if (f.number) {
            const int stored = Int(app, section, f.key, f.numberDefault);
            values.*f.number = f.toShown ? f.toShown(stored) : stored;
        } else {
            values.*f.text = Str(app, section, f.key, f.textDefault);
        }
    }
}

// Used for the pages that have no old-layout section.
template <class P> void STableValues<P>::Load(CWinApp& app) {
    Load(app, kTable<P>.section);
}

// Always writes into the table's own section, whichever section Load read from, and writes every
// field even when it is unchanged.
template <class P> void STableValues<P>::Save(CWinApp& app) const {
    const P& values = static_cast<const P&>(*this);
    for (const SField<P>& f : kTable<P>.fields) {
        if (f.number)
            Put(app, kTable<P>.section, f.key, f.toStored ? f.toStored(values.*f.number) : values.*f.number);
        else
            Put(app, kTable<P>.section, f.key, f.textToStored ? f.textToStored(values.*f.text) : values.*f.text);
    }
}

// The member templates are defined only in this file, so each page type is instantiated here. A
// new table page needs both a kTable specialisation and a line here, or it will not link.
template struct STableValues<SConnectionValues>;
template struct STableValues<STorrentValues>;
template struct STableValues<SDhtValues>;
template struct STableValues<SEncryptionValues>;
template struct STableValues<SDiskCacheValues>;
template struct STableValues<SVisualValues>;
template struct STableValues<SExtensionValues>;

// ---- Paths -----------------------------------------------------------------------

void SPathValues::Load(CWinApp& app, const wchar_t* section, const CStringW& listFile,
                       CStringW& listProblem) {
    removeUnderscores = Int(app, section, L"Remove_FromFileNames", 0);
    single = Str(app, section, L"ASDSingle", L"");
    mode = Int(app, section, L"ASDMode", 2);
    // The cast to unsigned turns a negative value into a large one, so both -1 and 5 become 2
    // (always ask).
    if (unsigned(mode) > 2u) mode = 2;
    destinations = ReadDestinationFile(listFile, listProblem);
}

// Always read from "Paths", even in the old layout. The keys are "ASDL Column Width 00" and "…01";
// a stored 12 loads as 30, and a missing key gives 130.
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
    // The list file is written after the store values and before the widths. Its failure does not
    // stop the widths and shows only in the return value and listProblem.
    const bool listWritten = WriteDestinationFile(listFile, destinations, listProblem);
    for (int i = 0; i < 2; ++i) {
        CStringW key;
        key.Format(L"ASDL Column Width %02d", i);
        Put(app, s, key, columnWidths[size_t(i)]);
    }
    return listWritten;
}

// ---- Visual and database -------------------------------------------------------------

void SDatabaseValues::Load(CWinApp& app, const wchar_t* section, bool clientLibraryLoads) {
    clientAvailable = clientLibraryLoads;
    // Without the client library the stored flag is not read and stays 0, so Save then writes 0 as
    // well.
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

// ---- Proxy ---------------------------------------------------------------------------

const std::array<SProxyControls, 3> kProxyControls = {{
    {L"Peer", 1099, 1097, 1098, 1095, 1096},
    {L"Tracker", 1104, 1102, 1103, 1100, 1101},
    {L"Web", 1109, 1107, 1108, 1105, 1106},
}};

// Group indices follow kProxyControls: the peer group (0) offers only the socks types, while the
// tracker and web groups add the http ones.
const std::vector<CStringW>& ProxyTypeEntries(int group) {
    static const std::vector<CStringW> socksOnly = {L"none", L"socks4", L"socks5", L"socks5pw"};
    static const std::vector<CStringW> all = {L"none", L"socks4", L"socks5", L"socks5pw", L"http", L"httppw"};
    return group == 0 ? socksOnly : all;
}

void SProxyValues::Load(CWinApp& app) {
    for (size_t i = 0; i < groups.size(); ++i) {
        // Each key is the group prefix plus a fixed suffix, e.g. "TrackerProxyUrl". All groups
        // share section "Proxy", which has no old-layout variant.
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

// ---- Extensions ----------------------------------------------------------------------

// ---- the whole dialog -------------------------------------------------------------------

bool IsOldLayout(CWinApp& app) {
    return app.GetProfileStringW(L"Proxy", L"PeerProxyType", L"?") == L"?";
}

void SOptionValues::Load(CWinApp& app, const CStringW& listFile, bool clientLibraryLoads,
                         CStringW& listProblem) {
    // Decided once, before any page is read, so every section choice below comes from the same
    // layout.
    const bool old = IsOldLayout(app);
    auto from = [old](const wchar_t* own) { return old ? L"Configuration" : own; };
    connection.Load(app, from(L"Connection"));
    torrents.Load(app, from(L"Torrents"));
    dht.Load(app, from(L"DHT"));
    encryption.Load(app, from(L"Encryption"));
    paths.Load(app, from(L"Paths"), listFile, listProblem);
    // The column widths and the proxy, extension and disk cache loads ignore the layout and read
    // their own sections.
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
    // Every write below goes through this batch and reaches the store as one write at Commit.
    CRegistryBatch batch(app.Profile());
    connection.Save(app);
    torrents.Save(app);
    dht.Save(app);
    encryption.Save(app);
    CStringW listProblem;
    // The list file is written outside the batch, so it succeeds or fails independently of the
    // store.
    const bool listWritten = paths.Save(app, listFile, listProblem);
    visual.Save(app);
    database.Save(app);
    proxy.Save(app);
    extensions.Save(app);
    diskCache.Save(app);
    // An empty label (no page selected) leaves the previously stored "Last Option" in place.
    if (!lastOption.IsEmpty()) app.WriteProfileStringW(L"Configuration", L"Last Option", lastOption);
    const bool stored = batch.Commit();
    if (!stored) problem = L"The settings cannot be written to " + app.Profile().FilePath() + L".";
    // When both writes fail, the problem has two lines: the store's message first, then the list
    // file's.
    if (!listWritten) problem += (problem.IsEmpty() ? L"" : L"\n") + listProblem;
    return stored && listWritten;
}

bool ExportOptions(CWinApp& app, const SOptionValues& values, const CStringW& listFile,
                   const CStringW& lastOption, const CStringW& target, CStringW& problem) {
    // The export writes what the store holds, so it goes ahead even when
    // the settings file or the list file could not be written.
    const bool saved = values.Save(app, listFile, lastOption, problem);
    // A successful export still returns false when the save failed, with the save's problem
    // already in problem.
    if (app.Profile().ExportTo(target)) return saved;
    // The reason is the text for errno as the failed export left it.
    const CStringW reason = Utf8ToWide(std::strerror(errno));
    problem += (problem.IsEmpty() ? L"" : L"\n") +
               (L"The settings could not be exported to " + target + L" (" + reason + L").");
    return false;
}

CStringW WithRegExtension(const CStringW& path) {
    const int slash = path.ReverseFind(L'/');
    const int dot = path.ReverseFind(L'.');
    // Only a dot after the last "/" that is not the name's first character counts. "/a/opts.txt"
    // is kept; "/a/opts", the dot file "/a/.opts" and "/a.b/opts" (its dot lies in a folder) all
    // get ".reg".
    if (dot > slash + 1) return path;
    return path + L".reg";
}

} // namespace TrelvanixOptionen
