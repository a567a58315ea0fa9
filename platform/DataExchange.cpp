/*
 * Moves values between a dialog's controls and its member variables, one way per pass: with
 * m_bSaveAndValidate false members are written into controls, with it true the controls are read
 * and checked. Every DDX routine first calls PrepareCtrl or PrepareEditCtrl, which records the
 * control that Fail will focus, so a DDV check placed right after a DDX call refers to that
 * control. A failed parse or range check shows a warning box, focuses that control and throws
 * CDataExchange::Failure before the member is assigned, so the member keeps its old value. Numbers
 * are read with from_chars from trimmed UTF-8 text, so no locale changes how they parse.
 */
#include "platform/DataExchange.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/CommonDialogs.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/TextCodec.h"

namespace {

// Only spaces and tabs are cut, not line breaks: "  12\t" gives "12", and a text of blanks alone
// gives "".
std::string Trimmed(const CStringW& text) {
    std::string s = TextCodec::EncodeUtf8(std::wstring_view(text.GetString(), text.GetLength()));
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Fail throws, so Warn never returns; code after a Warn call runs only when the check passed.
void Warn(CDataExchange* dx, const CStringW& text) {
    MessageBoxW(dx->m_pDlgWnd, text.GetString(), L"Trelvanix", MB_OK | MB_ICONWARNING);
    dx->Fail();
}

CStringW Number(long long v) {
    CStringW t;
    t.Format(L"%lld", v);
    return t;
}

CStringW Number(double v) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return CStringW(
        TextCodec::DecodeUtf8OrCp1252(std::string_view(buf, ec == std::errc() ? size_t(end - buf) : 0)));
}

} // namespace

// from_chars takes a leading '-' but not '+', so the '+' is skipped here: "+42" gives 42.
// Requiring p == e rejects trailing text such as "12a", and a value beyond long long fails with
// result_out_of_range.
bool ParseDialogInteger(const CStringW& text, long long& value) {
    std::string s = Trimmed(text);
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    if (*b == '+') ++b;
    if (b == e || (*b == '-' && b + 1 == e)) return false;
    auto [p, ec] = std::from_chars(b, e, value);
    return ec == std::errc() && p == e;
}

// from_chars also accepts "inf" and "nan", which isfinite turns away; "1e400" fails earlier as out
// of range.
bool ParseDialogDouble(const CStringW& text, double& value) {
    std::string s = Trimmed(text);
    if (s.empty()) return false;
    const char* b = s.data();
    const char* e = b + s.size();
    if (*b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, value);
    return ec == std::errc() && p == e && std::isfinite(value);
}

CDataExchange::CDataExchange(CDialog* dialog, BOOL saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

// A missing control is reported on stderr and gives null, and each caller then skips its exchange
// silently.
CWnd* CDataExchange::PrepareCtrl(int id) {
    m_idLastControl = id;
    m_bEditLastControl = false;
    CWnd* c = m_pDlgWnd ? m_pDlgWnd->GetDlgItem(id) : nullptr;
    if (!c)
        std::fprintf(stderr, "Dialog %u has no control %d\n", m_pDlgWnd ? m_pDlgWnd->m_nIDTemplate : 0, id);
    return c;
}

CWnd* CDataExchange::PrepareEditCtrl(int id) {
    CWnd* c = PrepareCtrl(id);
    m_bEditLastControl = true;
    return c;
}

// The control is focused only when reading back, since only then is the user asked to correct it.
void CDataExchange::Fail() {
    if (m_bSaveAndValidate && m_pDlgWnd)
        if (CWnd* c = m_pDlgWnd->GetDlgItem(m_idLastControl)) m_pDlgWnd->GotoDlgCtrl(c);
    throw Failure{};
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    if (control.GetSafeHwnd()) return; // already attached
    CWnd* c = dx->PrepareCtrl(id);
    if (c) control.SubclassWindow(c->GetSafeHwnd());
}

void DDX_Text(CDataExchange* dx, int id, CStringW& value) {
    CWnd* c = dx->PrepareEditCtrl(id);
    if (!c) return;
    if (dx->m_bSaveAndValidate)
        c->GetWindowTextW(value);
    else
        c->SetWindowTextW(value);
}

void DDX_Text(CDataExchange* dx, int id, long long& value) {
    CWnd* c = dx->PrepareEditCtrl(id);
    if (!c) return;
    if (!dx->m_bSaveAndValidate) {
        c->SetWindowTextW(Number(value));
        return;
    }
    CStringW t;
    c->GetWindowTextW(t);
    long long v = 0;
    if (!ParseDialogInteger(t, v)) Warn(dx, L"Please enter an integer.");
    value = v;
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    CWnd* c = dx->PrepareEditCtrl(id);
    if (!c) return;
    if (!dx->m_bSaveAndValidate) {
        c->SetWindowTextW(Number((long long)value));
        return;
    }
    CStringW t;
    c->GetWindowTextW(t);
    long long v = 0;
    // The range is checked on the long long before narrowing, so "3000000000" is refused instead
    // of wrapping to a negative int.
    if (!ParseDialogInteger(t, v) || v < INT32_MIN || v > INT32_MAX) {
        CStringW msg;
        msg.Format(L"Please enter an integer between %d and %d.", INT32_MIN, INT32_MAX);
        Warn(dx, msg);
    }
    value = int(v);
}

void DDX_Text(CDataExchange* dx, int id, UINT& value) {
    CWnd* c = dx->PrepareEditCtrl(id);
    if (!c) return;
    if (!dx->m_bSaveAndValidate) {
        c->SetWindowTextW(Number((long long)value));
        return;
    }
    CStringW t;
    c->GetWindowTextW(t);
    long long v = 0;
    // "-1" is refused here rather than turning into 4294967295.
    if (!ParseDialogInteger(t, v) || v < 0 || v > UINT32_MAX) {
        CStringW msg;
        msg.Format(L"Please enter a positive integer between 0 and %u.", UINT32_MAX);
        Warn(dx, msg);
    }
    value = UINT(v);
}

void DDX_Text(CDataExchange* dx, int id, double& value) {
    CWnd* c = dx->PrepareEditCtrl(id);
    if (!c) return;
    if (!dx->m_bSaveAndValidate) {
        c->SetWindowTextW(Number(value));
        return;
    }
    CStringW t;
    c->GetWindowTextW(t);
    double v = 0;
    if (!ParseDialogDouble(t, v)) Warn(dx, L"Please enter a number.");
    value = v;
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    CWnd* c = dx->PrepareCtrl(id);
    if (!c) return;
    if (dx->m_bSaveAndValidate)
        value = int(c->SendMessageW(BM_GETCHECK));
    else
        c->SendMessageW(BM_SETCHECK, value == BST_CHECKED ? BST_CHECKED : BST_UNCHECKED);
}

void DDX_Radio(CDataExchange* dx, int id, int& value) {
    CWnd* first = dx->PrepareCtrl(id);
    if (!first || !dx->m_pDlgWnd) return;
    // The group: the radio buttons from id up to the next group start.
    const DialogTemplate& t = dx->m_pDlgWnd->GetTemplate();
    std::vector<int> ids;
    bool inGroup = false;
    for (const DialogControlTemplate& c : t.controls) {
        if (!inGroup) {
            if (c.id == id)
                inGroup = true;
            else
                continue;
        } else if (c.flags & DCF_TABGROUP) {
            break;
        }
        if (c.kind == DialogControlKind::Radio) ids.push_back(c.id);
    }
    if (dx->m_bSaveAndValidate) {
        // -1 when no radio of the group is checked; writing -1 or any index past the group
        // unchecks them all.
        value = -1;
        for (size_t i = 0; i < ids.size(); ++i)
            if (dx->m_pDlgWnd->IsDlgButtonChecked(ids[i]) == BST_CHECKED) {
                value = int(i);
                break;
            }
    } else {
        for (size_t i = 0; i < ids.size(); ++i)
            dx->m_pDlgWnd->CheckDlgButton(ids[i], int(i) == value ? BST_CHECKED : BST_UNCHECKED);
    }
}

void DDX_CBIndex(CDataExchange* dx, int id, int& index) {
    CWnd* c = dx->PrepareCtrl(id);
    if (!c) return;
    if (dx->m_bSaveAndValidate)
        index = int(c->SendMessageW(CB_GETCURSEL));
    else
        c->SendMessageW(CB_SETCURSEL, WPARAM(index));
}

namespace {
void ComboString(CDataExchange* dx, int id, CStringW& value, bool exact) {
    auto* c = static_cast<CComboBox*>(dx->PrepareEditCtrl(id));
    if (!c) return;
    if (dx->m_bSaveAndValidate) {
        c->GetWindowTextW(value);
        return;
    }
    // FindString matches the first item that begins with value, ignoring case; FindStringExact
    // needs the whole item, still ignoring case.
    int i = exact ? c->FindStringExact(-1, value) : c->FindString(-1, value);
    if (i != CB_ERR) {
        c->SetCurSel(i);
    } else {
        c->SetCurSel(-1);
        c->SetWindowTextW(value); // only a combo box with an edit field shows it
    }
}
} // namespace

void DDX_CBString(CDataExchange* dx, int id, CStringW& value) {
    ComboString(dx, id, value, false);
}
void DDX_CBStringExact(CDataExchange* dx, int id, CStringW& value) {
    ComboString(dx, id, value, true);
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue) {
    // DDV checks do nothing while filling controls; they only judge values just read back.
    if (!dx->m_bSaveAndValidate || (value >= minValue && value <= maxValue)) return;
    CStringW msg;
    msg.Format(L"Please enter an integer between %d and %d.", minValue, maxValue);
    Warn(dx, msg);
}

void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minValue, UINT maxValue) {
    if (!dx->m_bSaveAndValidate || (value >= minValue && value <= maxValue)) return;
    CStringW msg;
    msg.Format(L"Please enter an integer between %u and %u.", minValue, maxValue);
    Warn(dx, msg);
}

void DDV_MinMaxLongLong(CDataExchange* dx, long long value, long long minValue, long long maxValue) {
    if (!dx->m_bSaveAndValidate || (value >= minValue && value <= maxValue)) return;
    CStringW msg;
    msg.Format(L"Please enter an integer between %lld and %lld.", minValue, maxValue);
    Warn(dx, msg);
}

void DDV_MinMaxDouble(CDataExchange* dx, double value, double minValue, double maxValue) {
    if (!dx->m_bSaveAndValidate || (value >= minValue && value <= maxValue)) return;
    Warn(dx, L"Please enter a number between " + Number(minValue) + L" and " + Number(maxValue) + L".");
}

void DDV_MaxChars(CDataExchange* dx, const CStringW& value, int maxChars) {
    // GetLength counts UTF-16 units, so a character outside the basic plane counts as two.
    if (!dx->m_bSaveAndValidate || value.GetLength() <= maxChars) return;
    CStringW msg;
    msg.Format(L"Please enter no more than %d characters.", maxChars);
    Warn(dx, msg);
}
