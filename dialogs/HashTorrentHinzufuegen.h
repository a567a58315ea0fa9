// The dialog that takes an info hash, a tracker address and the folder to
// save into. It remembers the tracker and the folder; it checks nothing.
#pragma once

#include "platform/Dialog.h"

class CHashTorrentHinzufuegen : public CDialog {
public:
    explicit CHashTorrentHinzufuegen(CWnd* parent);

    CStringW m_strInfoHash;
    CStringW m_strTrackerUrl;
    CStringW m_strSavePath;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnOK() override;
    void OnChooseFolder();
    DECLARE_MESSAGE_MAP()
};
