// The peers of one torrent, refreshed every second while shown: address or
// host name, country, client, how much of the wanted pieces each peer has,
// bytes and rates, the peer's extensions and how the connection came about.
// From a peer's menu the user sends a chat message or bans its IPv4 address
// or /24 range. Modeless: the torrent window creates it on the first "Show
// Peers" (Create(137, ...), then StartTimer and show it again later) and
// destroys it with itself.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <libtorrent/bitfield.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/socket.hpp>

#include "gui/PeerListenAnsicht.h"
#include "platform/Dialog.h"

class CTorrentDiagramm;
class CTorrentAnzeige;

// Byte count as the list shows it: "" for 0, then plain bytes up to 2048,
// "K", "M" (above 2 MiB) and "G" (above 5 GiB), whole numbers.
CStringW PeerSizeText(std::int64_t bytes);
// Bytes per second: "" below 0.05, else one decimal with "K", "M", "G" as above.
CStringW PeerRateText(double bytesPerSecond);
// "■" while connecting; else the sources ("TKR,DHT,PEX,LSD,FRD"), a blank,
// "►" for an outgoing or "◄" for an incoming connection; "~" in front when
// encrypted, and behind as well for RC4.
CStringW PeerConnectionText(const libtorrent::peer_info& peer);
// The wanted pieces (priority not 0) of our torrent; their number in count.
libtorrent::bitfield WantedPieces(const std::vector<libtorrent::download_priority_t>& priorities, int& count);
// Percentage of the wanted pieces the peer has; -1 when it sent no piece
// map or we know no piece priorities; 100 when nothing is wanted.
float PeerHavePercent(const libtorrent::typed_bitfield<libtorrent::piece_index_t>& pieces,
                      const libtorrent::bitfield& wanted, int wantedCount);
// Column "%": "Seed", "-" for an unknown percentage, else one decimal.
CStringW PeerPercentText(bool seed, float percent);
// The address up to and including its last '.' followed by "*" (empty when
// the address has no '.').
CStringW PeerRangeText(const CStringW& address);
// Text from the peer or the resolver (client, extension names, host names)
// as plain one-line text of at most 255 characters.
CStringW PeerPlainText(const std::string& utf8);
// The address of an endpoint as text (IPv6 without brackets).
CStringW PeerAddressText(const libtorrent::tcp::endpoint& endpoint);

class CPeerInfoDialog : public CDialog {
public:
    enum { IDD = 137 };
    CPeerInfoDialog(CTorrentDiagramm* torrent, CWnd* parent, const CStringW& fontFace, const CStringW& title);
    ~CPeerInfoDialog() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    // Restarts the one-second refresh (the dialog is shown again).
    void StartTimer();

    // One refresh of the list (reset: from an empty list). True when rows
    // came or went.
    bool Refresh(bool reset);
    // Removes the rows not seen for more than 10 s. True when any went.
    bool RemoveInactive();

    // Read by tests and the list.
    TrelvanixGrafik::CPeerListenAnsicht m_PeerList;
    const std::map<libtorrent::address, SPeerRow>& Rows() const { return m_Peers; }
    size_t PendingLookups() const { return m_Lookups.size(); }
    BOOL RemovesInactive() const { return m_bRemoveInactive; }
    BOOL ShowsIps() const { return m_bShowIps; }

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnTimer(UINT_PTR id) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnDestroy() override;
    void OnRClickPeerList(NMHDR* nm, LRESULT* result);
    void OnRemoveInactiveClicked();
    void OnShowIpsClicked();
    LRESULT OnHostLookupDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnLayout(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetMinMaxInfo(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    // Cancels every lookup, empties the table and the list.
    void Clear();
    void SetAddressColumn(int index, const SPeerRow& row);
    int FindItem(const SPeerRow* row) const;
    CTorrentAnzeige* MainWindow() const;
    void BanPeer(const libtorrent::address& address, bool range);
    void SendMessageTo(const libtorrent::tcp::endpoint& endpoint);

    CTorrentDiagramm* m_pTorrent;
    UINT_PTR m_nTimerId = 0;
    std::int32_t m_nTickCounter = 0;
    CStringW m_strTitle;
    BOOL m_bRemoveInactive = FALSE;
    BOOL m_bShowIps = FALSE;
    // Pending host lookups by task, each for the row of one address.
    std::map<UINT_PTR, libtorrent::address> m_Lookups;
    // One row per peer address (the session takes one connection per
    // address): a peer that connects again from another port keeps its row,
    // whose endpoint is the latest connection's. The list's item data points
    // into this table.
    std::map<libtorrent::address, SPeerRow> m_Peers;
    // Cleared when the object goes: a handler that ran a nested loop checks
    // it before touching the object again.
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};
