// Options page "Paths": how the save folder of a new torrent is chosen
// (one folder, by keywords of the file name, or always ask), the keyword
// list of "Destinations.txt", and the underscore replacement.
#pragma once

#include "dialogs/OptionPage.h"
#include "dialogs/OptionValues.h"
#include "gui/ListEditCtrl.h"

namespace TrelvanixOptionen {

class COptionPfade : public COptionPage {
public:
    COptionPfade(CWnd* parent, const CStringW& listFile);
    BOOL OnInitDialog() override;
    // The values (the list file's rows included) into the controls.
    void LoadSettings(const SPathValues& values);

    SPathValues m_Values;
    CListEditCtrl m_List;

protected:
    // Checks every keyword: one with "=" or a line break is refused.
    void DoDataExchange(CDataExchange* dx) override;
    void OnMode();
    void OnChooseSingle();
    void OnListDoubleClick(NMHDR* nm, LRESULT* result);
    void OnListRightClick(NMHDR* nm, LRESULT* result);
    void ApplyEnabling(int mode);
    DECLARE_MESSAGE_MAP()

private:
    CStringW m_strListFile;
};

} // namespace TrelvanixOptionen
