/*
 * Shows a torrent's connected peers in a list control that is refreshed once a second from
 * libtorrent's peer info. Each peer has an SPeerRow in m_Peers, keyed by address, and each list
 * item holds a pointer to its row as item data: item to row is direct, and row to item goes
 * through FindItem. A start timer fills the list once after 100 ms and then starts the refresh
 * timer. Every tenth tick, rows unseen for over 10 s can be dropped. Host names resolve
 * asynchronously, tracked by task id in m_Lookups. Modal menus and dialogs check the shared
 * m_pAlive flag afterwards to learn whether the dialog died meanwhile.
 */
#include "dialogs/PeerInfoDialog.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <exception>

#include <arpa/inet.h>

#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "app/Conversion.h"
#include "dialogs/PeerNachrichtDialog.h"
#include "extensions/ExtensionNames.h"
#include "extensions/SessionChatPlugin.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TrelvanixMessages.h"
#include "platform/DataExchange.h"
#include "platform/HostLookup.h"
#include "platform/Icon.h"
#include "platform/SystemMetrics.h"
#include "platform/Menu.h"
#include "platform/Messages.h"
#include "platform/Notify.h"
#include "platform/Sync.h"
#include "platform/WinApp.h"

namespace lt = libtorrent;

namespace {

constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT_PTR kStartTimer = 2;
constexpr int kList = 1041, kRemoveInactive = 1043, kShowIps = 1045;
constexpr const wchar_t* kSection = L"Configuration";
// Menu command ids must be nonzero, because TrackPopupMenu with TPM_RETURNCMD returns 0 when the
// menu is dismissed.
constexpr UINT kSendMessage = 1, kBanAddress = 2, kBanRange = 3;
// Lays the controls out for the current size. Posted by WM_SIZE: the window
// system reports a new size while it is still placing the old widgets, and
// moves made then would not show.
constexpr UINT kLayoutMessage = WM_USER + 137;

// The IPv4 form of an address (also of a v4-mapped IPv6 one).
bool AsV4(const lt::address& address, lt::address_v4& v4) {
    if (address.is_v4()) {
        v4 = address.to_v4();
        return true;
    }
    if (address.to_v6().is_v4_mapped()) {
        v4 = lt::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
        return true;
    }
    return false;
}

CStringW FormatNumber(const wchar_t* format, double value) {
    CStringW text;
    text.Format(format, value);
    return text;
}

} // namespace

// Rounds down by shifting, switching units only above twice the next unit (above 5 GiB for G).
// Example: 3,000,000 is above 2,097,152, so 3000000 >> 20 = 2 gives "2M". Zero gives an empty
// string.
CStringW PeerSizeText(std::int64_t bytes) {
    const auto value = static_cast<unsigned long long>(bytes);
    CStringW text;
    if (bytes == 0) return text;
    if (value > 5368709120ULL)
        text.Format(L"%lluG", value >> 30);
    else if (value > 2097152ULL)
        text.Format(L"%lluM", value >> 20);
    else if (value > 2048ULL)
        text.Format(L"%lluK", value >> 10);
    else
        text.Format(L"%llu", value);
    return text;
}

CStringW PeerRateText(double rate) {
    // The negated test also turns NaN into an empty string, not just rates below 0.05.
    if (!(rate >= 0.05)) return CStringW();
    // Example: 3000.0 is above 2048, so 3000 / 1024 gives "2.9K".
    if (rate > 5368709120.0) return FormatNumber(L"%.1fG", rate / 1073741824.0);
    if (rate > 2097152.0) return FormatNumber(L"%.1fM", rate / 1048576.0);
    if (rate > 2048.0) return FormatNumber(L"%.1fK", rate / 1024.0);
    return FormatNumber(L"%.1f", rate);
}

CStringW PeerConnectionText(const lt::peer_info& peer) {
    using pi = lt::peer_info;
    // A peer still connecting shows only a square, with no sources or direction.
    if (peer.flags & pi::connecting) return L"\u25A0";
    CStringW text;
    const struct {
        lt::peer_source_flags_t bit;
        const wchar_t* name;
    } sources[] = {{pi::tracker, L"TKR"}, {pi::dht, L"DHT"}, {pi::pex, L"PEX"}, {pi::lsd, L"LSD"},
                   {pi::resume_data, L"FRD"}};
    for (const auto& s : sources)
        if (peer.source & s.bit) {
            if (!text.IsEmpty()) text += L",";
            text += s.name;
        }
    if (!text.IsEmpty()) text += L" ";
    // The right-pointing arrow marks a connection we opened and the left one an incoming one.
    // Example: tracker and PEX, outgoing, RC4 gives "~TKR,PEX ►~". Plaintext encryption gets only
    // the leading tilde.
    text += (peer.flags & pi::local_connection) ? L"\u25BA" : L"\u25C4";
    if (peer.flags & pi::rc4_encrypted)
        text = L"~" + text + L"~";
    else if (peer.flags & pi::plaintext_encrypted)
        text = L"~" + text;
    return text;
}

// Sets one bit per piece whose priority is not dont_download and reports their number through
// count. Empty priorities give an empty map and a count of 0.
lt::bitfield WantedPieces(const std::vector<lt::download_priority_t>& priorities, int& count) {
    lt::bitfield wanted(int(priorities.size()), false);
    count = 0;
    for (size_t i = 0; i < priorities.size(); ++i)
        if (priorities[i] != lt::dont_download) {
            wanted.set_bit(int(i));
            ++count;
        }
    return wanted;
}

float PeerHavePercent(const lt::typed_bitfield<lt::piece_index_t>& pieces, const lt::bitfield& wanted,
                      int wantedCount) {
    // -1 means unknown and is shown as "-". When no piece is wanted, every peer counts as
    // complete.
    if (pieces.empty() || wanted.empty()) return -1.0f;
    if (wantedCount == 0) return 100.0f;
    // Both maps keep their bits in words of the same layout with the bits
    // past the end cleared: the pieces the peer has and we want are the
    // ones set in both words.
    const int words = std::min(pieces.num_words(), wanted.num_words());
    // (data() hands out the words as bytes.)
    const auto* a = reinterpret_cast<const std::uint32_t*>(pieces.data());
    const auto* b = reinterpret_cast<const std::uint32_t*>(wanted.data());
    long long have = 0;
    for (int i = 0; i < words; ++i)
        have += std::popcount(a[i] & b[i]);
    // Example: 40 wanted pieces, of which the peer has 10, gives 10 * 100 / 40 = 25.0.
    return float(double(have) * 100.0 / double(wantedCount));
}

CStringW PeerPercentText(bool seed, float percent) {
    if (seed) return L"Seed";
    if (percent < 0) return L"-";
    return FormatNumber(L"%.1f", double(percent));
}

CStringW PeerRangeText(const CStringW& address) {
    const int dot = address.ReverseFind(L'.');
    if (dot < 0) return CStringW();
    return address.Left(dot + 1) + L"*";
}

CStringW PeerPlainText(const std::string& utf8) { return CleanRemoteText(utf8, 255); }

CStringW PeerAddressText(const lt::tcp::endpoint& endpoint) {
    // to_string can throw; an unprintable address then shows as an empty string.
    try {
        return Utf8ToWide(endpoint.address().to_string());
    } catch (const std::exception&) {
        return CStringW();
    }
}

BEGIN_MESSAGE_MAP(CPeerInfoDialog, CDialog)
ON_NOTIFY(NM_RCLICK, kList, &CPeerInfoDialog::OnRClickPeerList)
ON_BN_CLICKED(kRemoveInactive, &CPeerInfoDialog::OnRemoveInactiveClicked)
ON_BN_CLICKED(kShowIps, &CPeerInfoDialog::OnShowIpsClicked)
ON_MESSAGE(TXM_HOST_LOOKUP_DONE, &CPeerInfoDialog::OnHostLookupDone)
ON_MESSAGE(kLayoutMessage, &CPeerInfoDialog::OnLayout)
ON_MESSAGE(WM_GETMINMAXINFO, &CPeerInfoDialog::OnGetMinMaxInfo)
END_MESSAGE_MAP()

CPeerInfoDialog::CPeerInfoDialog(CTorrentDiagramm* torrent, CWnd* parent, const CStringW& fontFace,
                                 const CStringW& title)
    : CDialog(IDD, parent), m_PeerList(fontFace), m_pTorrent(torrent), m_strTitle(title) {}

// Clears the shared flag first, so a menu or message box still running further up the stack learns
// the dialog is gone. Clear then cancels pending lookups and drops the rows.
CPeerInfoDialog::~CPeerInfoDialog() {
    *m_pAlive = false;
    if (m_hWnd) DestroyWindow();
    Clear();
}

void CPeerInfoDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kList, m_PeerList);
    // DDX_Check works on ints, so the bools go through ints in both directions.
    int remove = m_bRemoveInactive, show = m_bShowIps;
    DDX_Check(dx, kRemoveInactive, remove);
    DDX_Check(dx, kShowIps, show);
    m_bRemoveInactive = remove;
    m_bShowIps = show;
}

BOOL CPeerInfoDialog::OnInitDialog() {
    CWinApp* app = AfxGetApp();
    if (app) {
        // Read before CDialog::OnInitDialog, whose data exchange puts these values into the check
        // boxes.
        m_bRemoveInactive = app->GetProfileInt(kSection, L"PI Remove Inactive", 1) != 0;
        m_bShowIps = app->GetProfileInt(kSection, L"PI Show Ips", 0) != 0;
    }
    CDialog::OnInitDialog();
    SetWindowTextW(m_strTitle.GetString());
    SetIcon(LoadAppIcon(139), TRUE);

    // The saved position, kept on the screen.
    CRect r;
    GetWindowRect(&r);
    if (app) {
        int left = int(app->GetProfileInt(kSection, L"PI Pos Left", r.left));
        int top = int(app->GetProfileInt(kSection, L"PI Pos Top", r.top));
        int right = int(app->GetProfileInt(kSection, L"PI Pos Right", r.right));
        int bottom = int(app->GetProfileInt(kSection, L"PI Pos Bottom", r.bottom));
        const int screenX = GetSystemMetrics(SM_CXSCREEN), screenY = GetSystemMetrics(SM_CYSCREEN);
        // Keeps at least 100 px on screen and at least 100 px of size. Example: screen width 1920
        // and saved left 1900 give left 1820; a saved right of 1850 becomes 1920.
        if (screenX > 0) left = std::min(left, screenX - 100);
        if (screenY > 0) top = std::min(top, screenY - 100);
        right = std::max(right, left + 100);
        bottom = std::max(bottom, top + 100);
        MoveWindow(left, top, right - left, bottom - top, FALSE);
    }

    m_PeerList.SetExtendedStyle(LVS_EX_INFOTIP | LVS_EX_FULLROWSELECT);
    const struct {
        const wchar_t* title;
        int format;
        int width;
    } columns[] = {{L"IP", LVCFMT_LEFT, 130},     {L"Country", LVCFMT_LEFT, 60},    {L"Client", LVCFMT_LEFT, 130},
                   {L"%", LVCFMT_RIGHT, 50},      {L"Received", LVCFMT_RIGHT, 75},  {L"Sent", LVCFMT_RIGHT, 75},
                   {L"UL B/s", LVCFMT_RIGHT, 70}, {L"DL B/s", LVCFMT_RIGHT, 70},   {L"Extensions", LVCFMT_CENTER, 150},
                   {L"Connection", LVCFMT_CENTER, 90}};
    // Refresh writes the columns by these indices: 0 address or host, 1 country, 2 client, and so
    // on to 9 connection.
    for (int i = 0; i < int(std::size(columns)); ++i)
        m_PeerList.InsertColumn(i, columns[i].title, columns[i].format, columns[i].width);
    // Must follow InsertColumn, so the saved settings find their columns.
    m_PeerList.LoadColumnSettings(kSection);

    // First filled a moment after it shows.
    SetTimer(kStartTimer, 100, nullptr);
    // The first layout is posted like those from OnSize, so it runs after the dialog has its real
    // size.
    PostMessageW(kLayoutMessage);
    return TRUE;
}

void CPeerInfoDialog::StartTimer() { m_nTimerId = SetTimer(kRefreshTimer, 1000, nullptr); }

// Any std::exception from a tick is dropped, and the next tick tries again.
void CPeerInfoDialog::OnTimer(UINT_PTR id) {
    try {
        if (id == kStartTimer) {
            KillTimer(kStartTimer);
            if (m_pTorrent) {
                Refresh(true);
                m_PeerList.Sort();
            }
            // Starts at 1 because the start tick already did a full refresh.
            m_nTickCounter = 1;
            StartTimer();
        } else if (id == kRefreshTimer && m_pTorrent) {
            bool changed = Refresh(false);
            if (++m_nTickCounter >= 10) {
                m_nTickCounter = 0;
                // RemoveInactive comes first, so the || never skips it when the refresh already
                // changed rows.
                if (m_bRemoveInactive) changed = RemoveInactive() || changed;
            }
            if (changed) m_PeerList.Sort();
            // Redrawn on every tick, since rates and sizes change even when no row was added.
            m_PeerList.Invalidate(FALSE);
        }
    } catch (const std::exception&) {
    }
}

// Returns true only when a row was added. With reset, all rows are dropped first, so every peer
// counts as new.
bool CPeerInfoDialog::Refresh(bool reset) {
    if (reset) Clear();
    if (!m_pTorrent || !m_pTorrent->m_Handle.is_valid() || !m_PeerList.m_hWnd) return false;
    const lt::torrent_handle& handle = m_pTorrent->m_Handle;
    std::vector<lt::peer_info> peers;
    handle.get_peer_info(peers);
    int wantedCount = 0;
    lt::bitfield wanted;
    // Without valid metadata wanted stays empty, and PeerHavePercent then gives -1 for every
    // non-seed.
    if (auto info = handle.torrent_file(); info && info->is_valid())
        wanted = WantedPieces(handle.get_piece_priorities(), wantedCount);
    std::map<lt::tcp::endpoint, std::string> extensionNames;
    const CGeoIPDatenbank* geo = nullptr;
    if (CTorrentAnzeige* main = MainWindow()) {
        if (main->ExtensionNames()) extensionNames = main->ExtensionNames()->get_extension_names(handle);
        geo = &main->GeoIP();
    }

    const std::uint32_t now = timeGetTime();
    // Stored on the list so RemoveInactive measures age against the same tick as this refresh.
    m_PeerList.m_dwNow = now;
    bool changed = false;
    // Where each row sits in the list now.
    std::map<const SPeerRow*, int> items;
    for (int i = 0, n = m_PeerList.GetItemCount(); i < n; ++i)
        items[reinterpret_cast<const SPeerRow*>(m_PeerList.GetItemData(i))] = i;

    for (const lt::peer_info& peer : peers) {
        // Keyed by address without port: a peer that reconnects from another port reuses its row,
        // and row.peer takes the new endpoint.
        auto [it, added] = m_Peers.try_emplace(peer.ip.address());
        SPeerRow& row = it->second;
        row.peer = peer;
        row.client = PeerPlainText(peer.client);
        row.clientLower = row.client;
        row.clientLower.MakeLower();
        int index;
        if (added) {
            row.address = PeerAddressText(peer.ip);
            lt::address_v4 v4;
            std::string country = "--";
            if (geo) {
                if (AsV4(peer.ip.address(), v4)) {
                    country = geo->CountryCode(v4.to_uint());
                    row.asName = PeerPlainText(geo->AsName(v4.to_uint()));
                } else {
                    // For IPv6 the country comes from the 16 address bytes, and no AS name is
                    // looked up.
                    country = geo->CountryCodeV6(peer.ip.address().to_v6().to_bytes().data());
                }
            }
            // Missing letters become '-', so the code always has two characters.
            row.country[0] = country.size() > 0 ? country[0] : '-';
            row.country[1] = country.size() > 1 ? country[1] : '-';
            index = m_PeerList.InsertItem(m_PeerList.GetItemCount(), row.address.GetString());
            // The item holds the row's address, so the row must stay where it is in m_Peers until
            // RemoveInactive or Clear drops it together with its item.
            m_PeerList.SetItemData(index, reinterpret_cast<UINT_PTR>(&row));
            m_PeerList.SetItemText(index, 1, Utf8ToWide(std::string(row.country, 2)).GetString());
            changed = true;
        } else {
            auto found = items.find(&row);
            index = found != items.end() ? found->second : FindItem(&row);
            // A row whose item is no longer in the list is skipped this tick.
            if (index < 0) continue;
        }
        m_PeerList.SetItemText(index, 2, row.client.GetString());
        if (row.host.IsEmpty()) {
            // The host name, looked up once per row.
            const UINT_PTR task = Platform::LookupHostName(m_hWnd, TXM_HOST_LOOKUP_DONE, WideToUtf8(row.address));
            if (task) m_Lookups[task] = peer.ip.address();
            // "*" marks the lookup as started, so it is asked once per row even when no task came
            // back. Its length of 1 keeps the address shown.
            row.host = L"*";
        }
        row.lastSeen = now;

        const bool seed = bool(peer.flags & lt::peer_info::seed);
        row.havePercent = seed ? 100.0f : PeerHavePercent(peer.pieces, wanted, wantedCount);
        m_PeerList.SetItemText(index, 3, PeerPercentText(seed, row.havePercent).GetString());
        m_PeerList.SetItemText(index, 4, PeerSizeText(peer.total_download).GetString());
        m_PeerList.SetItemText(index, 5, PeerSizeText(peer.total_upload).GetString());
        m_PeerList.SetItemText(index, 7, PeerRateText(peer.down_speed).GetString());
        // Column 6 is upload and column 7 download, as in the column table.
        m_PeerList.SetItemText(index, 6, PeerRateText(peer.up_speed).GetString());
        // Extension names are keyed by the full endpoint, port included, unlike m_Peers.
        auto names = extensionNames.find(peer.ip);
        const std::string namesText = names != extensionNames.end() ? names->second : std::string();
        row.hasExtensions = TrelvanixExtension::supports_extensions(peer, namesText);
        row.extensionNames = row.hasExtensions ? PeerPlainText(namesText) : CStringW();
        m_PeerList.SetItemText(index, 8, row.extensionNames.GetString());
        m_PeerList.SetItemText(index, 9, PeerConnectionText(peer).GetString());
    }
    return changed;
}

// Linear search by item data; -1 when no item points at the row.
int CPeerInfoDialog::FindItem(const SPeerRow* row) const {
    for (int i = 0, n = m_PeerList.GetItemCount(); i < n; ++i)
        if (reinterpret_cast<const SPeerRow*>(m_PeerList.GetItemData(i)) == row) return i;
    return -1;
}

bool CPeerInfoDialog::RemoveInactive() {
    bool removed = false;
    const std::uint32_t now = m_PeerList.m_dwNow;
    for (auto it = m_Peers.begin(); it != m_Peers.end();) {
        // Unsigned subtraction keeps working across the wrap of timeGetTime. Example: lastSeen
        // 0xFFFFF000 and now 0x00001000 differ by 8192 ms, which is not over 10000, so the row
        // stays.
        if (now - it->second.lastSeen <= 10000) {
            ++it;
            continue;
        }
        const int index = FindItem(&it->second);
        if (index >= 0) m_PeerList.DeleteItem(index);
        // Lookups still pending for the dropped address are cancelled and forgotten, so nothing
        // waits on the erased row.
        for (auto l = m_Lookups.begin(); l != m_Lookups.end();) {
            if (l->second == it->first) {
                Platform::CancelHostLookup(l->first);
                l = m_Lookups.erase(l);
            } else {
                ++l;
            }
        }
        it = m_Peers.erase(it);
        removed = true;
    }
    return removed;
}

void CPeerInfoDialog::Clear() {
    for (const auto& lookup : m_Lookups)
        Platform::CancelHostLookup(lookup.first);
    m_Lookups.clear();
    // Items are deleted before the rows they point at.
    if (m_PeerList.m_hWnd) m_PeerList.DeleteAllItems();
    m_Peers.clear();
}

void CPeerInfoDialog::SetAddressColumn(int index, const SPeerRow& row) {
    // The host name is shown only while IPs are hidden and a name of at least two characters
    // exists. An empty host and the "*" placeholder both fall back to the address.
    const bool address = m_bShowIps || row.host.GetLength() < 2;
    m_PeerList.SetItemText(index, 0, (address ? row.address : row.host).GetString());
}

LRESULT CPeerInfoDialog::OnHostLookupDone(WPARAM wParam, LPARAM lParam) {
    // The task id arrives in wParam. An unknown id, such as a cancelled lookup, is ignored.
    auto lookup = m_Lookups.find(UINT_PTR(wParam));
    if (lookup == m_Lookups.end()) return 0;
    const lt::address address = lookup->second;
    // The entry is consumed before the result is checked, so a failed lookup is not tracked
    // further.
    m_Lookups.erase(lookup);
    const auto* result = reinterpret_cast<const Platform::SHostLookupResult*>(lParam);
    auto row = m_Peers.find(address);
    if (!result || !result->ok || row == m_Peers.end()) return 0;
    CStringW name = PeerPlainText(result->name);
    // Empty names and names starting with '.' are rejected, and the row keeps its "*".
    if (name.IsEmpty() || name[0] == L'.') return 0;
    row->second.host = name;
    const int index = FindItem(&row->second);
    if (index >= 0) SetAddressColumn(index, row->second);
    return 0;
}

void CPeerInfoDialog::OnRemoveInactiveClicked() {
    // Only the flag changes here; the next tenth tick acts on it.
    m_bRemoveInactive = !m_bRemoveInactive;
    CheckDlgButton(kRemoveInactive, m_bRemoveInactive ? 1 : 0);
}

void CPeerInfoDialog::OnShowIpsClicked() {
    m_bShowIps = !m_bShowIps;
    CheckDlgButton(kShowIps, m_bShowIps ? 1 : 0);
    // Rewrites column 0 of every item to follow the new setting at once.
    for (int i = 0, n = m_PeerList.GetItemCount(); i < n; ++i)
        if (const auto* row = reinterpret_cast<const SPeerRow*>(m_PeerList.GetItemData(i)))
            SetAddressColumn(i, *row);
}

// Prefers the torrent view's parent and falls back to the application's main window.
CTorrentAnzeige* CPeerInfoDialog::MainWindow() const {
    if (m_pTorrent)
        if (auto* main = dynamic_cast<CTorrentAnzeige*>(m_pTorrent->GetParent())) return main;
    CWinApp* app = AfxGetApp();
    return app ? dynamic_cast<CTorrentAnzeige*>(app->m_pMainWnd) : nullptr;
}

void CPeerInfoDialog::OnRClickPeerList(NMHDR* nm, LRESULT* result) {
    *result = 0;
    // Nothing to offer without a valid torrent handle or on a click outside the items.
    if (!m_pTorrent || !m_pTorrent->m_Handle.is_valid()) return;
    const auto* item = reinterpret_cast<const NMITEMACTIVATE*>(nm);
    if (item->iItem < 0) return;
    const auto* row = reinterpret_cast<const SPeerRow*>(m_PeerList.GetItemData(item->iItem));
    if (!row) return;
    // The row may go while the menu is open (the refresh runs on): its
    // address is kept and the row found again afterwards.
    const lt::tcp::endpoint endpoint = row->peer.ip;
    lt::address_v4 v4;
    // Only IPv4 peers not yet marked banned can be banned.
    const bool bannable = !row->banned && AsV4(endpoint.address(), v4);
    CMenu menu;
    menu.CreatePopupMenu();
    // "Send Message" is offered only when the peer's extension names contain "LT_chat".
    if (row->extensionNames.Find(L"LT_chat") >= 0) menu.AppendMenuW(MF_STRING, kSendMessage, L"Send Message");
    if (bannable) {
        const CStringW shown = Utf8ToWide(v4.to_string());
        menu.AppendMenuW(MF_STRING, kBanAddress, (L"Ban " + shown).GetString());
        menu.AppendMenuW(MF_STRING, kBanRange, (L"Ban " + PeerRangeText(shown)).GetString());
        menu.SetDefaultItem(kBanAddress);
    }
    if (menu.GetMenuItemCount() == 0) return;
    POINT at;
    GetCursorPos(&at);
    std::shared_ptr<bool> alive = m_pAlive;
    // TPM_RETURNCMD returns the chosen command instead of posting it; the value is 0 when the menu
    // was dismissed.
    const UINT command = menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, at.x, at.y, this);
    // The dialog may have been destroyed while the menu was open; then nothing more may be
    // touched.
    if (!*alive) return;
    if (command == kSendMessage)
        SendMessageTo(endpoint);
    else if (command == kBanAddress || command == kBanRange)
        BanPeer(endpoint.address(), command == kBanRange);
}

void CPeerInfoDialog::SendMessageTo(const lt::tcp::endpoint& endpoint) {
    CPeerNachrichtDialog dlg(this);
    std::shared_ptr<bool> alive = m_pAlive;
    const INT_PTR answer = dlg.DoModal();
    // Sends only when the dialog survived the modal loop and the user pressed OK.
    if (!*alive || answer != IDOK) return;
    if (!m_pTorrent || !m_pTorrent->m_pChatPlugin || !m_pTorrent->m_Handle.is_valid()) return;
    // The peer may have connected again from another port meanwhile: its
    // row holds the connection of now.
    auto row = m_Peers.find(endpoint.address());
    const lt::tcp::endpoint to = row != m_Peers.end() ? row->second.peer.ip : endpoint;
    m_pTorrent->m_pChatPlugin->send_chat_message(WideToUtf8(dlg.m_strText), m_pTorrent->m_Handle, to);
}

void CPeerInfoDialog::BanPeer(const lt::address& address, bool range) {
    lt::address_v4 v4;
    if (!AsV4(address, v4)) return;
    auto row = m_Peers.find(address);
    // The row is marked at once, so its menu offers no second ban.
    if (row != m_Peers.end()) row->second.banned = true;
    CTorrentAnzeige* main = MainWindow();
    if (!main || !main->m_hWnd) return;
    PostMessageOwningLParam(main->m_hWnd, range ? TXM_BAN_PEER_RANGE : TXM_BAN_PEER_IP, 0,
                            std::make_unique<DWORD>(htonl(v4.to_uint())));
    m_PeerList.Invalidate(FALSE);
}

void CPeerInfoDialog::OnSize(UINT type, int cx, int cy) {
    CDialog::OnSize(type, cx, cy);
    // WM_SIZE can arrive before data exchange attached the list; then there is nothing to lay out.
    if (type == SIZE_MINIMIZED || !m_PeerList.m_hWnd) return;
    PostMessageW(kLayoutMessage);
}

LRESULT CPeerInfoDialog::OnGetMinMaxInfo(WPARAM, LPARAM lParam) {
    // Never smaller than the list, the two check boxes and the buttons need.
    if (auto* info = reinterpret_cast<MINMAXINFO*>(lParam)) info->ptMinTrackSize = POINT{200, 150};
    return 0;
}

LRESULT CPeerInfoDialog::OnLayout(WPARAM, LPARAM) {
    if (IsIconic() || !m_PeerList.m_hWnd) return 0;
    CRect client;
    GetClientRect(&client);
    const int cx = client.Width(), cy = client.Height();
    // 11 px margins. The list leaves 56 px at the bottom for the check boxes and buttons, and
    // sizes are clamped to 0.
    m_PeerList.MoveWindow(11, 11, std::max(0, cx - 22), std::max(0, cy - 56));
    auto place = [&](int id, int x) {
        CWnd* control = GetDlgItem(id);
        if (!control) return;
        CRect r;
        control->GetWindowRect(&r);
        control->MoveWindow(std::max(0, x), std::max(0, cy - r.Height() - 11), r.Width(), r.Height());
    };
    if (CWnd* cancel = GetDlgItem(IDCANCEL)) {
        CRect r;
        cancel->GetWindowRect(&r);
        // Cancel ends 11 px left of the centre, and OK starts 11 px right of it. Example: client
        // width 400 and buttons 75 wide give Cancel at 114 and OK at 211.
        const int x = cx / 2 - r.Width() - 11;
        place(IDCANCEL, x);
        place(IDOK, x + r.Width() + 22);
    }
    place(kRemoveInactive, 11);
    place(kShowIps, 150);
    return 0;
}

void CPeerInfoDialog::OnOK() {
    KillTimer(kStartTimer);
    KillTimer(kRefreshTimer);
    if (CWinApp* app = AfxGetApp()) {
        CRect r;
        GetWindowRect(&r);
        // A position at or past the top or left screen edge is not saved, and the previous one is
        // kept.
        if (r.left > 0 && r.top > 0) {
            app->WriteProfileInt(kSection, L"PI Pos Left", r.left);
            app->WriteProfileInt(kSection, L"PI Pos Top", r.top);
            app->WriteProfileInt(kSection, L"PI Pos Right", r.right);
            app->WriteProfileInt(kSection, L"PI Pos Bottom", r.bottom);
        }
        app->WriteProfileInt(kSection, L"PI Remove Inactive", m_bRemoveInactive ? 1 : 0);
        app->WriteProfileInt(kSection, L"PI Show Ips", m_bShowIps ? 1 : 0);
        m_PeerList.SaveColumnSettings(kSection);
    }
    EndDialog(IDOK);
}

void CPeerInfoDialog::OnCancel() {
    KillTimer(kStartTimer);
    KillTimer(kRefreshTimer);
    // Cancel stops the timers but saves no position, options or columns.
    EndDialog(IDCANCEL);
}

void CPeerInfoDialog::OnDestroy() {
    KillTimer(kRefreshTimer);
    KillTimer(kStartTimer);
    // Runs while the list still exists, so items go and lookups are cancelled before the window is
    // torn down.
    Clear();
    CDialog::OnDestroy();
}
