// The small dialog that takes the text of a chat message to one peer.
#pragma once

#include "platform/Dialog.h"

class CPeerNachrichtDialog : public CDialog {
public:
    enum { IDD = 140 };
    explicit CPeerNachrichtDialog(CWnd* parent = nullptr);

    CStringW m_strText;

protected:
    void DoDataExchange(CDataExchange* dx) override;
};
