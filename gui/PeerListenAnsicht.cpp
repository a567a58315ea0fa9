/*
 * Draws, sorts and supplies tooltips for the peer list, in which each row's item data points to an
 * SPeerRow. OnEraseBkgnd caches the column count and widths in m_nColumnCount and
 * m_anColumnWidths, and DrawItem and OnGetInfoTip then read that cache. DrawItem paints each row
 * into a CMemDC, with colours taken from the peer flags and the age of the row's lastSeen. Column
 * settings go through the shared list helpers under the prefix "PI". A header click toggles the
 * sort, updates the arrows and resorts through LVM_SORTITEMS, whose callback reads the sort state
 * back from the list and calls Compare.
 */
#include "gui/PeerListenAnsicht.h"
#include "gui/ListColumnSettings.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "gui/MemDC.h"
#include "platform/DC.h"
#include "platform/SysColors.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "platform/WinApp.h"

namespace TrelvanixGrafik {

namespace {

template <class T> int Order(const T& a, const T& b, int d) {
    // d is the direction: with d = 1, a > b gives 1; with d = -1 it gives -1; equal values give 0.
    return a > b ? d : (a < b ? -d : 0);
}

// IPv4 before IPv6, then the address bytes, then the port; equal rows -d.
int CompareEndpoints(const SPeerRow& a, const SPeerRow& b, int d) {
    const auto& ea = a.peer.ip;
    const auto& eb = b.peer.ip;
    bool v6a = ea.address().is_v6(), v6b = eb.address().is_v6();
    // IPv6 counts as the greater address, so with d = 1 the IPv4 rows come first.
    if (v6a != v6b) return v6a ? d : -d;
    int r = 0;
    if (!v6a) {
        r = Order(ea.address().to_v4().to_uint(), eb.address().to_v4().to_uint(), d);
    } else {
        auto ba = ea.address().to_v6().to_bytes(), bb = eb.address().to_v6().to_bytes();
        // to_bytes gives the 16 address bytes in network order, so memcmp orders the addresses
        // numerically.
        int c = std::memcmp(ba.data(), bb.data(), ba.size());
        r = c > 0 ? d : (c < 0 ? -d : 0);
    }
    if (r) return r;
    r = Order(ea.port(), eb.port(), d);
    return r ? r : -d;
}

int Flag(const SPeerRow& a, const SPeerRow& b, libtorrent::peer_flags_t flag, int d) {
    bool fa = bool(a.peer.flags & flag), fb = bool(b.peer.flags & flag);
    if (fa && !fb) return d;
    if (!fa && fb) return -d;
    return 0;
}

int CALLBACK_Compare(LPARAM a, LPARAM b, LPARAM list) {
    auto* self = reinterpret_cast<CPeerListenAnsicht*>(list);
    // list carries the CPeerListenAnsicht passed as the sort parameter in Sort; a and b are the
    // rows' item data, which are SPeerRow pointers.
    return CPeerListenAnsicht::Compare(self->GetSortColumn(), reinterpret_cast<const SPeerRow*>(a),
                                       reinterpret_cast<const SPeerRow*>(b), self->GetSortDirection());
}

} // namespace

BEGIN_MESSAGE_MAP(CPeerListenAnsicht, CListCtrl)
ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, &CPeerListenAnsicht::OnColumnClick)
ON_NOTIFY_REFLECT(LVN_GETINFOTIPW, &CPeerListenAnsicht::OnGetInfoTip)
END_MESSAGE_MAP()

CPeerListenAnsicht::CPeerListenAnsicht(const CStringW& fontFace)
    : m_dwNow(timeGetTime()), m_separatorPen(PS_SOLID, 0, GetSysColor(COLOR_BTNHIGHLIGHT)) {
    m_textFont.CreateFontW(14, 0, 0, 0, 400, 0, 0, 0, 1, 7, 2, 4, 0x30 | 2, fontFace.GetString());
    m_boldFont.CreateFontW(14, 0, 0, 0, 700, 0, 0, 0, 1, 7, 2, 4, 0x30 | 2, fontFace.GetString());
}

int CPeerListenAnsicht::Compare(int column, const SPeerRow* a, const SPeerRow* b, int d) {
    // A null row compares as greater whatever the column and direction.
    if (!a || !b) return 1;
    switch (column) {
    case 0:
        return CompareEndpoints(*a, *b, d);
    case 1: {
        using S = signed char;
        // The two country characters are compared as signed values: the first one, then the second
        // on a tie.
        int r = Order(S(a->country[0]), S(b->country[0]), d);
        return r ? r : Order(S(a->country[1]), S(b->country[1]), d);
    }
    case 2: {
        int c = std::wcscmp(a->clientLower.GetString(), b->clientLower.GetString());
        // Clients with the same lowercase name fall back to ordering by their endpoints.
        if (c) return (c > 0 ? 1 : -1) * d;
        return CompareEndpoints(*a, *b, d);
    }
    case 3: {
        bool sa = bool(a->peer.flags & libtorrent::peer_info::seed),
             sb = bool(b->peer.flags & libtorrent::peer_info::seed);
        // Seeds sort above non-seeds in direction d. Two seeds compare equal, and two non-seeds go
        // by havePercent.
        if (sa && !sb) return d;
        if (!sa && sb) return -d;
        if (sa && sb) return 0;
        int r = Order(a->havePercent, b->havePercent, d);
        return r ? r : -d;
    }
    case 4: {
        int r = Order(a->peer.total_download, b->peer.total_download, d);
        return r ? r : -d;
    }
    case 5: {
        int r = Order(a->peer.total_upload, b->peer.total_upload, d);
        return r ? r : -d;
    }
    case 6:
        // The rate columns have no tie-break, so equal rates give 0.
        return Order(a->peer.up_speed, b->peer.up_speed, d);
    case 7:
        return Order(a->peer.down_speed, b->peer.down_speed, d);
    case 8:
        return Flag(*a, *b, libtorrent::peer_info::supports_extensions, d);
    case 9:
        return Flag(*a, *b, libtorrent::peer_info::local_connection, d);
    default:
        return 0;
    }
}

void CPeerListenAnsicht::LoadColumnSettings(const wchar_t* section) {
    // With no header columns nothing is read, and the arrows are left as they are.
    if (GetHeaderCtrl()->GetItemCount() <= 0) return;
    LoadListColumnSettings(*this, section, L"PI", m_nSortColumn, m_nSortDirection);
    UpdateSortArrows();
}

void CPeerListenAnsicht::SaveColumnSettings(const wchar_t* section) {
    SaveListColumnSettings(*this, section, L"PI", m_nSortColumn, m_nSortDirection);
}

void CPeerListenAnsicht::Sort() {
    // A sort column outside 0..kMaxColumns-1 leaves the order unchanged, with no sort pass at all.
    if (m_nSortColumn < 0 || m_nSortColumn >= kMaxColumns) return;
    // LVM_SORTITEMS takes the sort parameter in wParam and the callback in lParam; the callback
    // gets this list back as its third argument.
    SendMessageW(LVM_SORTITEMS, reinterpret_cast<WPARAM>(this), reinterpret_cast<LPARAM>(&CALLBACK_Compare));
}

void CPeerListenAnsicht::UpdateSortArrows() {
    ShowListSortArrows(*this, m_nSortColumn, m_nSortDirection);
}

void CPeerListenAnsicht::OnColumnClick(NMHDR* nm, LRESULT* result) {
    // iSubItem is the clicked column.
    ToggleListSortColumn(reinterpret_cast<NMLISTVIEW*>(nm)->iSubItem, m_nSortColumn, m_nSortDirection);
    UpdateSortArrows();
    Sort();
    *result = 0;
}

CStringW CPeerListenAnsicht::InfoTip(int column, const SPeerRow& row) {
    CStringW tip;
    // Column 1 shows the row's asName, and column 8 shows the extension names one per line.
    if (column == 1) return row.asName;
    if (column == 8) {
        tip = row.extensionNames;
        tip.Replace(L'/', L'\n');
        return tip;
    }
    // Only columns 1, 8 and 9 have tips; every other column gets an empty text.
    if (column != 9) return tip;
    using pi = libtorrent::peer_info;
    auto src = row.peer.source;
    bool incoming = bool(src & pi::incoming);
    // These are the sources other than incoming; an outgoing peer with none of them gets no tip.
    auto others = src & ~pi::incoming;
    if (incoming) {
        tip = L"Incoming connection";
        // For example, an incoming peer that is also known from the DHT gets "Incoming
        // connection", then "Peer is also known from", then a marked "DHT Network" line.
        if (others != libtorrent::peer_source_flags_t{}) tip += L"\nPeer is also known from";
    } else {
        if (others == libtorrent::peer_source_flags_t{}) return tip;
        tip = L"Peer from";
    }
    struct {
        libtorrent::peer_source_flags_t bit;
        const wchar_t* name;
    } names[] = {{pi::tracker, L"Tracker"},
                 {pi::dht, L"DHT Network"},
                 {pi::pex, L"Peer Exchange"},
                 {pi::lsd, L"Local Service Discovery"},
                 {pi::resume_data, L"Fast Resume Data"}};
    // Each source that is set adds one marked line, in the fixed order of the table.
    for (auto& n : names)
        if (src & n.bit) {
            tip += L"\n\u25BA ";
            tip += n.name;
        }
    return tip;
}

void CPeerListenAnsicht::OnGetInfoTip(NMHDR* nm, LRESULT* result) {
    auto* tip = reinterpret_cast<NMLVGETINFOTIPW*>(nm);
    *result = 0;
    // The column under the pointer, from the cached widths.
    POINT p;
    GetCursorPos(&p);
    ScreenToClient(&p);
    int column = -1, x = 0;
    // Column widths are summed from x = 0, and the last column spanning the pointer wins.
    for (int i = 0; i < std::min(m_nColumnCount, kMaxColumns); ++i) {
        int w = GetColumnWidth(i);
        if (p.x >= x && p.x < x + w) column = i;
        x += w;
    }
    // When no cached column spans the pointer, the list's own sub-item is used.
    if (column < 0) column = tip->iSubItem; // the list's own hit test
    const auto* row = reinterpret_cast<const SPeerRow*>(GetItemData(tip->iItem));
    if (!row || !tip->pszText || tip->cchTextMax <= 0) return;
    CStringW text = InfoTip(column, *row);
    // At most cchTextMax - 1 characters are copied and the buffer is terminated, so a long tip is
    // cut short.
    std::wcsncpy(tip->pszText, text.GetString(), size_t(tip->cchTextMax - 1));
    tip->pszText[tip->cchTextMax - 1] = 0;
}

CPeerListenAnsicht::SFade CPeerListenAnsicht::FadeColors(std::uint32_t age) {
    // An age under 3000 gives the full colours, under 6000 the grey set, and anything older the
    // palest set. For example, a lastSeen 4000 before m_dwNow gets grey, while a lastSeen later
    // than m_dwNow wraps to a large age and gets the palest set.
    if (age < 3000) return {RGB(0, 0, 0), RGB(200, 0, 0), RGB(0, 0, 200), RGB(0, 200, 0)};
    if (age < 6000) return {RGB(150, 150, 150), RGB(255, 150, 150), RGB(150, 150, 255), RGB(150, 255, 150)};
    return {RGB(180, 180, 180), RGB(255, 180, 180), RGB(180, 180, 255), RGB(180, 255, 180)};
}

BOOL CPeerListenAnsicht::OnEraseBkgnd(CDC* dc) {
    // An empty list gets the ordinary erase.
    if (GetItemCount() == 0) return CListCtrl::OnEraseBkgnd(dc);
    // Refreshes the column cache; widths beyond the column count are zeroed, so the sums in
    // DrawItem stop there.
    m_nColumnCount = std::max(0, GetHeaderCtrl()->GetItemCount());
    int total = 0;
    for (int i = 0; i < kMaxColumns; ++i) {
        m_anColumnWidths[i] = i < m_nColumnCount ? GetColumnWidth(i) : 0;
        total += m_anColumnWidths[i];
    }
    CRect client;
    GetClientRect(&client);
    int shown = GetItemCount() - GetTopIndex();
    // When the rows from the top index fit on the page, the space below the last one is filled.
    // For example, 5 rows from top index 0, with a row height of 16 and a header of 20, fill from
    // client.top + 102.
    if (GetCountPerPage() >= shown) {
        int top = client.top + shown * GetRowHeight() + GetHeaderHeight() + 2;
        if (top < client.bottom)
            dc->FillSolidRect(CRect(client.left, top, client.right, client.bottom), dc->GetBkColor());
    }
    // The area right of the columns is filled too. The rows themselves are left to DrawItem, and
    // TRUE reports the background as erased.
    if (total < client.Width())
        dc->FillSolidRect(CRect(total, client.top, client.right, client.bottom), dc->GetBkColor());
    return TRUE;
}

void CPeerListenAnsicht::DrawItem(LPDRAWITEMSTRUCT dis) {
    if (dis->CtlType != ODT_LISTVIEW) return;
    CDC* dc = dis->hDC;
    CRect item(dis->rcItem);
    const auto* row = reinterpret_cast<const SPeerRow*>(dis->itemData);
    // Odd rows are 25 darker: white becomes RGB(230, 230, 230), and a banned odd row becomes
    // RGB(230, 100, 100).
    bool odd = (dis->itemID & 1) != 0;
    int dim = odd ? 25 : 0;
    COLORREF bg = RGB(255 - dim, 255 - dim, 255 - dim);
    if (row) {
        // Banned takes precedence over the pale green given to rows with interesting set and
        // remote_choked clear.
        if (row->banned)
            bg = RGB(255 - dim, 125 - dim, 125 - dim);
        else if ((row->peer.flags & libtorrent::peer_info::interesting) &&
                 !(row->peer.flags & libtorrent::peer_info::remote_choked))
            bg = RGB(235 - dim, 255 - dim, 235 - dim);
    }
    // The row is drawn off screen into the item rectangle and copied to dc when mem goes out of
    // scope at the end of DrawItem.
    CMemDC mem(dc, false, &item);
    CDC* out = &mem;
    out->FillSolidRect(item, bg);
    CStringW texts[kMaxColumns];
    int columns = std::min(m_nColumnCount, kMaxColumns);
    // Texts are fetched only on a full draw; other draw actions repaint the background and
    // separator lines with empty texts.
    if (dis->itemAction & ODA_DRAWENTIRE)
        for (int i = 0; i < columns; ++i)
            texts[i] = GetItemText(int(dis->itemID), i);
    // A null row gets age 0 here, and its text is turned all red below.
    SFade fade = FadeColors(row ? m_dwNow - row->lastSeen : 0);
    if (dis->itemState & ODS_SELECTED) {
        bool focus = (dis->itemState & ODS_FOCUS) != 0;
        COLORREF sel = focus ? RGB(100, 100, 255) : RGB(255, 100, 100);
        COLORREF text = focus ? RGB(255, 255, 0) : RGB(255, 255, 255);
        // Without m_bFillSelection, a selected row keeps its background and shows only through its
        // text colour: yellow with focus, white without.
        if (m_bFillSelection) out->FillSolidRect(item, sel);
        fade = {text, text, text, text};
    }
    if (!row) fade = {RGB(255, 0, 0), RGB(255, 0, 0), RGB(255, 0, 0), RGB(255, 0, 0)};
    CPen* oldPen = out->SelectObject(&m_separatorPen);
    // Separators sit one pixel left of each column's right edge: widths of 100 and 80 put them at
    // left + 99 and left + 179.
    int x = item.left - 1;
    for (int i = 0; i < columns; ++i) {
        x += m_anColumnWidths[i];
        out->MoveTo(x, item.top);
        out->LineTo(x, item.bottom);
    }
    out->SelectObject(oldPen);
    // Rows with hasExtensions use the bold font; the two fonts differ only in weight.
    CFont* oldFont = out->SelectObject(row && row->hasExtensions ? &m_boldFont : &m_textFont);
    out->SetBkMode(TRANSPARENT);
    x = item.left + 2;
    // Rows without local_connection count as incoming, and their column 9 is drawn in
    // fade.incoming.
    bool incoming = row && !(row->peer.flags & libtorrent::peer_info::local_connection);
    for (int i = 0; i < columns; ++i) {
        // Each cell starts 2 pixels into its column and ends 2 pixels before the next one; a width
        // under 4 gives an empty cell.
        CRect r(x, item.top, x + std::max(0, m_anColumnWidths[i] - 4), item.bottom - 1);
        UINT align = DT_LEFT;
        COLORREF color = fade.base;
        switch (i) {
        case 1:
        case 8:
            align = DT_CENTER;
            break;
        case 9:
            align = DT_CENTER;
            if (incoming) color = fade.incoming;
            break;
        case 7:
            align = DT_RIGHT;
            color = fade.download;
            break;
        case 6:
            align = DT_RIGHT;
            color = fade.upload;
            break;
        case 3:
        case 4:
        case 5:
            align = DT_RIGHT;
            break;
        default:
            break;
        }
        out->SetTextColor(color);
        // A text wider than its cell keeps its start and ends with "...":
        // a narrowed rate column never shows a wrong number. Host, client
        // and extension names are drawn as the peer sent them ('&' is no
        // prefix).
        out->DrawText(texts[i], &r, align | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
        x += m_anColumnWidths[i];
    }
    out->SelectObject(oldFont);
}

} // namespace TrelvanixGrafik
