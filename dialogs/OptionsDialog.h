// The options dialog: the page list on the left, the selected page on the
// right. OK takes every page over; a value out of range shows its page with
// the warning and keeps the dialog open, and nothing is written. Otherwise
// all settings are written as one write of the store.
#pragma once

#include <memory>

#include "dialogs/OptionDatenbank.h"
#include "dialogs/OptionDht.h"
#include "dialogs/OptionDiskCache.h"
#include "dialogs/OptionErweiterung.h"
#include "dialogs/OptionFarbSchema.h"
#include "dialogs/OptionInfoHtml.h"
#include "dialogs/OptionPfade.h"
#include "dialogs/OptionProxy.h"
#include "dialogs/OptionTorrents.h"
#include "dialogs/OptionValues.h"
#include "dialogs/OptionVerbindung.h"
#include "dialogs/OptionVerschluesselung.h"
#include "platform/Dialog.h"
#include "platform/TreeCtrl.h"

namespace TrelvanixOptionen {

class COptionsDialog : public CDialog {
public:
    explicit COptionsDialog(const CStringW& destinationsFile);
    ~COptionsDialog() override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    // The page shown for a label of the list, or null ("About" until it was
    // first selected).
    CDialog* PageFor(const CStringW& label) const;
    CTreeCtrl m_Tree;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnSaveToFile();
    void OnSelChangedOptionTree(NMHDR* nm, LRESULT* result);
    BOOL OnToolTipText(UINT id, NMHDR* nm, LRESULT* result);
    DECLARE_MESSAGE_MAP()

private:
    void ShowPage(CDialog* page);
    void SelectLabel(const CStringW& label);
    // Takes every page over in the order of OK; false when one refused
    // (its page is shown, its warning was given).
    bool TakeOverPages();
    bool SaveSettings(CStringW& problem);
    CStringW SelectedLabel() const;

    CStringW m_strListFile;
    SOptionValues m_Values;
    std::unique_ptr<COptionVerbindung> m_pVerbindung;
    std::unique_ptr<COptionTorrents> m_pTorrents;
    std::unique_ptr<COptionDht> m_pDht;
    std::unique_ptr<COptionVerschluesselung> m_pVerschluesselung;
    std::unique_ptr<COptionPfade> m_pPfade;
    std::unique_ptr<COptionFarbSchema> m_pFarbSchema;
    std::unique_ptr<COptionDatenbank> m_pDatenbank;
    std::unique_ptr<COptionProxy> m_pProxy;
    std::unique_ptr<COptionErweiterung> m_pErweiterung;
    std::unique_ptr<COptionDiskCache> m_pDiskCache;
    std::unique_ptr<COptionInfoHtml> m_pInfoHtml; // made when "About" is first selected
    std::vector<HTREEITEM> m_Items;
};

} // namespace TrelvanixOptionen
