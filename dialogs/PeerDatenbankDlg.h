// The peers' database search: lists the connected peers that answer
// database queries, asks the ticked ones (at most three) and shows their
// answers as they arrive. Nothing is added from here.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "extensions/TXDBAbfrageSessionPlugin.h"
#include "dialogs/DatenbankSuchDlg.h"

namespace TrelvanixDatenbank {

class CPeerDatenbankDlg : public CDatenbankSuchDlg {
public:
    CPeerDatenbankDlg(std::shared_ptr<TrelvanixExtension::STXDBAbfrageSessionPlugin> plugin,
                      CWnd* parent = nullptr);
    ~CPeerDatenbankDlg() override;
    BOOL OnInitDialog() override;

protected:
    void Search(const CStringW& infoHash, const CStringW& name) override;
    void OnNavigateComplete(const CStringW& url) override;
    void OnDestroy() override;
    LRESULT OnQueryAnswer(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    std::vector<TrelvanixExtension::SDBQueryPeer> m_Peers;
    std::shared_ptr<TrelvanixExtension::STXDBAbfrageSessionPlugin> m_pPlugin;
    std::string m_strResults; // the HTML under "TorrentListe"
};

} // namespace TrelvanixDatenbank
