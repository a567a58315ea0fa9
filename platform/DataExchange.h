// Dialog data exchange: DoDataExchange lists DDX_ calls (control <-> member)
// and DDV_ checks; CDialog::UpdateData(TRUE) runs it controls-to-members,
// UpdateData(FALSE) members-to-controls. A value that does not parse or a
// failed range check shows a warning (with the range), focuses the field
// and makes UpdateData return FALSE; members after it keep their values.
// Numbers are read and written in the C form whatever the locale.
#pragma once

#include "platform/CStringW.h"
#include "platform/WinTypes.h"

class CDialog;
class CWnd;

class CDataExchange {
public:
    struct Failure {};
    CDataExchange(CDialog* dialog, BOOL saveAndValidate);

    BOOL m_bSaveAndValidate;
    CDialog* m_pDlgWnd;
    int m_idLastControl = 0;
    bool m_bEditLastControl = false;

    // The control (remembered for a failing check after it); null when the
    // template has no such control.
    CWnd* PrepareCtrl(int id);
    CWnd* PrepareEditCtrl(int id);
    // Focuses the last control and ends the exchange (throws Failure,
    // caught by UpdateData).
    [[noreturn]] void Fail();
};

// Hands the template's control to the program's object (subclassing).
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CStringW& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Text(CDataExchange* dx, int id, long long& value);
void DDX_Text(CDataExchange* dx, int id, double& value);
// Check box: BST_UNCHECKED or BST_CHECKED.
void DDX_Check(CDataExchange* dx, int id, int& value);
// Radio group starting at id: the index of the checked button, -1 for none.
void DDX_Radio(CDataExchange* dx, int id, int& value);
// Combo box selection index (-1: none).
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
// Combo box text; loading selects the first entry beginning with the value
// (case-insensitive), or puts the text into the edit field of a combo box
// that has one.
void DDX_CBString(CDataExchange* dx, int id, CStringW& value);
// Loading selects only an entry equal to the value.
void DDX_CBStringExact(CDataExchange* dx, int id, CStringW& value);

void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue);
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minValue, UINT maxValue);
void DDV_MinMaxLongLong(CDataExchange* dx, long long value, long long minValue, long long maxValue);
void DDV_MinMaxDouble(CDataExchange* dx, double value, double minValue, double maxValue);
void DDV_MaxChars(CDataExchange* dx, const CStringW& value, int maxChars);

// The integer forms DDX_Text accepts: optional blanks, an optional sign,
// decimal digits, optional blanks. False on anything else or beyond 64 bits.
bool ParseDialogInteger(const CStringW& text, long long& value);
// A decimal number in the C form ("1.5", "2e3").
bool ParseDialogDouble(const CStringW& text, double& value);
