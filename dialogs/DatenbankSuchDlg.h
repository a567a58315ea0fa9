// What the two database search dialogs have in common: the page's search
// texts ("TorrentInfoHash", "TorrentName") and its buttons "ButtonSearch"
// and "ButtonOK"; the last search texts and the window's place are kept in
// section "Database" under the dialog's key prefix ("<prefix> Search Name",
// "<prefix> Search IH", "<prefix> Pos Left" ...).
#pragma once

#include "platform/DHtmlDialog.h"

namespace TrelvanixDatenbank {

class CDatenbankSuchDlg : public CDHtmlDialog {
public:
    BOOL OnInitDialog() override;
    void OnOK() override;

    CStringW m_strInfoHash;
    CStringW m_strName;

protected:
    CDatenbankSuchDlg(UINT idTemplate, UINT idHtmlResource, const wchar_t* keyPrefix, CWnd* parent);
    void DoDataExchange(CDataExchange* dx) override;
    // "ButtonSearch" with the typed texts, at least one of them not empty;
    // they are the last search's texts from now on.
    virtual void Search(const CStringW& infoHash, const CStringW& name) = 0;
    void OnButtonSearch();
    void OnButtonOK();

private:
    CStringW Key(const wchar_t* name) const;
    const wchar_t* m_pszKeyPrefix;
};

// The window's place from "<prefix> Pos Left/Top/Right/Bottom" of section
// "Database" (the current edges by default), kept on the screen and at
// least 100 pixels wide and high.
void RestoreDialogPlace(CWnd& wnd, const wchar_t* prefix);
// Stores the place, unless the window's left or top edge is at 0 or less.
void StoreDialogPlace(CWnd& wnd, const wchar_t* prefix);

} // namespace TrelvanixDatenbank
