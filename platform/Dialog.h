// CDialog: a window built from a template in resources/dialogs/.
//
//   DoModal()  a transient modal window over its owner (the owner is
//              disabled meanwhile). A nested loop runs until EndDialog, so
//              timers and posted messages keep running. Enter presses the
//              default button (the template's "default" control, else
//              IDOK), Escape and the close box are IDCANCEL. A termination
//              signal (Platform::DismissOpenDialogs) ends it with IDCANCEL
//              without OnCancel. Returns the EndDialog value, -1 when it
//              could not be created.
//   Create()   a modeless dialog; with the template's "child" option a
//              child window placed in the parent's client area (option
//              pages), else a top-level window owned by the parent.
//
// A resizable dialog asks itself WM_GETMINMAXINFO (lParam a MINMAXINFO)
// once it is built: a ptMinTrackSize set there is the smallest size the
// user can give it.
//
// Controls are made from the template in tab order with their ids;
// GetDlgItem finds them, DDX_Control/SubclassDlgItem hand one to a program
// class (see Controls.h). OnInitDialog runs after the controls exist and
// calls UpdateData(FALSE). Positions are dialog units: the template's font
// (every face becomes Liberation Sans) gives the base units, x pixels =
// x * baseX / 4 and y pixels = y * baseY / 8.
#pragma once

#include <memory>
#include <vector>

#include "platform/CommonDialogs.h"
#include "platform/Controls.h"
#include "platform/DialogTemplate.h"
#include "platform/Wnd.h"

class CDataExchange;

struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};

class CDialog : public CWnd {
public:
    CDialog();
    explicit CDialog(UINT idTemplate, CWnd* parent = nullptr);
    ~CDialog() override;

    virtual INT_PTR DoModal();
    BOOL Create(UINT idTemplate, CWnd* parent = nullptr);
    // Ends a modal dialog with the result (a modeless one is hidden).
    void EndDialog(int result);

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    // Controls to members (save TRUE, with the range checks) or back. FALSE
    // when a check failed: its message was shown and its control focused.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    CWnd* GetDlgItem(int id) const;
    void GetDlgItemText(int id, CStringW& text) const;
    void SetDlgItemText(int id, const wchar_t* text);
    UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const;
    void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE);
    void CheckDlgButton(int id, UINT check);
    UINT IsDlgButtonChecked(int id) const;
    void CheckRadioButton(int firstId, int lastId, int checkId);
    int GetCheckedRadioButton(int firstId, int lastId) const;
    void GotoDlgCtrl(CWnd* control);
    // Plain-text tips for the controls: TTN_NEEDTEXTW to this dialog.
    BOOL EnableToolTips(BOOL enable = TRUE);
    // Dialog units to pixels.
    void MapDialogRect(RECT* r) const;
    // The default button's id (Enter).
    UINT GetDefID() const { return m_defId; }
    const DialogTemplate& GetTemplate() const { return m_template; }
    // Builds from this template instead of the embedded one (tests, and
    // dialogs whose template is made at run time).
    void UseTemplate(const DialogTemplate& t) {
        m_template = t;
        m_nIDTemplate = UINT(t.id);
        m_haveTemplate = true;
    }
    // The control ids in tab order.
    std::vector<int> GetControlIds() const;

    UINT m_nIDHelp = 0;
    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;

protected:
    virtual void DoDataExchange(CDataExchange*) {}
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnClose() override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override;

private:
    friend struct DialogGtk;
    bool Build(CWnd* owner, bool modal);
    void EndModalLoop(int result);

    DialogTemplate m_template;
    bool m_haveTemplate = false;
    int m_baseX = 6, m_baseY = 13;
    UINT m_defId = 1;
    std::vector<std::pair<int, HWND>> m_items;
    std::vector<std::unique_ptr<CWnd>> m_controls;
    std::vector<std::unique_ptr<std::vector<HWND>>> m_radioGroups;
    bool m_modal = false;
    bool m_modalEnded = false;
    int m_modalResult = -1;
    CWnd* m_disabledOwner = nullptr;
};

namespace Platform {
// The innermost modal dialog now running (null when none).
CDialog* ActiveModalDialog();
} // namespace Platform

// Dialog base units of a font (face as in a template, point size) as a
// dialog of that font uses them: x = average character width, y = height.
void GetDialogBaseUnits(const CStringW& face, int pointSize, int& baseX, int& baseY);
