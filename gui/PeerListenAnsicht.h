// The owner-drawn report list of the peer information dialog: ten sortable
// columns, rows coloured by the peer's state and faded by the time since the
// peer was last seen, column separators, sort arrows, info tips for the
// country, extensions and connection columns, and column widths and sort
// order kept in the registry ("PI%02u", "PI Sort Column", "PI Sort
// Direction"). Each row's item data is a pointer to the dialog's SPeerRow.
#pragma once

#include <cstdint>

#include <libtorrent/peer_info.hpp>

#include "platform/Gdi.h"
#include "platform/ListCtrl.h"

struct SPeerRow {
    libtorrent::peer_info peer;
    CStringW client;
    CStringW clientLower;
    CStringW address;
    CStringW host;
    std::uint32_t lastSeen = 0;
    bool hasExtensions = false;
    bool banned = false;
    float havePercent = -1.0f;
    // Not in the engine's peer information any more: filled by the dialog.
    char country[2] = {0, 0};
    CStringW asName;         // UTF-8 AS name, converted
    CStringW extensionNames; // the peer's extension names, "/"-separated
};

namespace TrelvanixGrafik {

class CPeerListenAnsicht : public CListCtrl {
public:
    static constexpr int kMaxColumns = 10;

    explicit CPeerListenAnsicht(const CStringW& fontFace);

    void LoadColumnSettings(const wchar_t* section);
    void SaveColumnSettings(const wchar_t* section);
    void Sort();
    void UpdateSortArrows();
    void DrawItem(LPDRAWITEMSTRUCT dis) override;

    // The comparison of one column (a result of direction puts a after b).
    static int Compare(int column, const SPeerRow* a, const SPeerRow* b, int direction);
    // The info tip of a column for a row (empty: none).
    static CStringW InfoTip(int column, const SPeerRow& row);
    // Text and base colours of a row by the time since it was last seen.
    struct SFade {
        COLORREF base, download, upload, incoming;
    };
    static SFade FadeColors(std::uint32_t age);

    std::uint32_t m_dwNow;
    int GetSortColumn() const { return m_nSortColumn; }
    int GetSortDirection() const { return m_nSortDirection; }

protected:
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnColumnClick(NMHDR* nm, LRESULT* result);
    void OnGetInfoTip(NMHDR* nm, LRESULT* result);
    DECLARE_MESSAGE_MAP()

private:
    int m_nSortColumn = 0;
    int m_nSortDirection = 1;
    int m_nColumnCount = 1;
    CPen m_separatorPen;
    bool m_bFillSelection = true;
    int m_anColumnWidths[kMaxColumns] = {};
    CFont m_textFont;
    CFont m_boldFont;
};

} // namespace TrelvanixGrafik
