// Dialogs on a real X server, driven by real input (XTest): the template
// layout, modal runs ended by keys, data exchange with its checks, the
// controls' notifications, and subclassed owner-drawn buttons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "platform/CommonDialogs.h"
#include "platform/DC.h"
#include "platform/DataExchange.h"
#include "platform/Dialog.h"
#include "platform/ListBox.h"
#include "platform/ProgressCtrl.h"
#include "platform/TextCodec.h"
#include "platform/TreeCtrl.h"
#include "platform/detail/WndWidgets.h"
#include "tests/dialogs/WindowScreenshot.h"
#include "tests/gui/XInput.h"
#include "tests/support/LoopScripts.h"
#include "tests/support/SurfacePicture.h"
#include "tests/support/TestSupport.h"

namespace {

// The fixture file is parsed on every call. EXPECT rather than ASSERT records a parse error but
// still returns whatever was filled in.
DialogTemplate TestTemplate() {
    DialogTemplate t;
    std::string err;
    EXPECT_TRUE(ParseDialogTemplate(
        TestSupport::ReadBytes(TestSupport::SourceDir() + "/tests/platform/data/9001-test.dlg"), t, err))
        << err;
    return t;
}

// Returns the inner GTK widget that the control's client widget carries under the data key, or
// null when there is none. Callers then measure the client widget itself.
GtkWidget* InnerWidget(CWnd* control) {
    return static_cast<GtkWidget*>(
        g_object_get_data(G_OBJECT(WndWidgets::Client(control)), "trelvanix-fill"));
}

// The control's centre in screen coordinates.
CPoint Centre(CWnd* control) {
    // Only the size of GetWindowRect is used. The origin comes from the client widget's GdkWindow
    // in root coordinates. For example, origin (400, 300) and an 80×20 rect give the point (440,
    // 310).
    CRect r;
    control->GetWindowRect(&r);
    GdkWindow* gw = gtk_widget_get_window(WndWidgets::Client(control));
    int x = 0, y = 0;
    gdk_window_get_origin(gw, &x, &y);
    return CPoint(x + r.Width() / 2, y + r.Height() / 2);
}

// Every wait in these tests pumps messages for up to 10 seconds. A false result is a timeout, and
// the ASSERT around it ends the script or the test.
bool WaitFor(const std::function<bool()>& done) {
    return Platform::PumpMessagesUntil(done, 10000);
}

// Runs the script once the modal loop is running.
void DuringModal(std::function<void()> script) {
    // The script is queued before DoModal, which only returns when the dialog ends. An ASSERT
    // failing inside the script returns from the lambda only, and the test carries on after
    // DoModal.
    TestSupport::RunFromLoop(std::move(script));
}

// DDX_Control subclasses the dialog's button 1008 as this object. The counters let tests see
// drawing and pointer presses pass through the subclass.
class COwnerButton : public CButton {
public:
    int draws = 0;
    int downs = 0;
    UINT lastType = 0;
    void DrawItem(LPDRAWITEMSTRUCT dis) override {
        ++draws;
        lastType = dis->CtlType;
        // A solid fill over the whole item rectangle makes the owner drawing visible on screen.
        dis->hDC->FillSolidRect(dis->rcItem, RGB(192, 64, 64));
    }

protected:
    void OnLButtonDown(UINT, CPoint) override {
        ++downs;
        // The press is counted before the default handling, so `downs` counts each press that the
        // subclass receives.
        Default(); // the button's own pressing
    }
};

// Built on template 9001 from the fixture file. Its value fields are what data exchange loads and
// saves, and its counters record each handler that ran.
class CTestDialog : public CDialog {
public:
    // These are the starting values that loading shows. `radio = 2` is the third button counted
    // from 1004, so 1006 starts checked.
    int port = 6881;
    CStringW name = L"start";
    int use = 0;
    int radio = 2;
    // Loaded, the combo shows its own entry's spelling, "socks5", and saving writes that spelling
    // back, as the modal test checks.
    CStringW proxy = L"SOCKS5";
    int applyClicks = 0;
    int ownerClicks = 0;
    int nameChanges = 0;
    int proxyChanges = 0;
    int cancels = 0;
    std::vector<std::pair<UINT_PTR, UINT_PTR>> treeChanges; // old and new item data
    int listChanges = 0;
    std::vector<HWND> tipAsked;
    COwnerButton plus;

    // The template is set in the constructor, so both Create(9001) and DoModal find it already in
    // place.
    CTestDialog() { UseTemplate(TestTemplate()); }

    // Requiring a mapped top widget and some focused control means the dialog can take real
    // keyboard input before a test types.
    bool Shown() {
        return m_hWnd && GetTopWidget() && gtk_widget_get_mapped(GetTopWidget()) && GetFocus() != nullptr;
    }

protected:
    // DDV_MinMaxInt follows right after the DDX_Text for 1001. A failing range check therefore
    // belongs to that field, which is why the warning test finds focus back on 1001. DDX_Control
    // comes first so the button is subclassed when loading starts.
    void DoDataExchange(CDataExchange* dx) override {
        DDX_Control(dx, 1008, plus);
        DDX_Text(dx, 1001, port);
        DDV_MinMaxInt(dx, port, 1, 65535);
        DDX_Text(dx, 1002, name);
        DDX_Check(dx, 1003, use);
        DDX_Radio(dx, 1004, radio);
        DDX_CBString(dx, 1007, proxy);
    }
    void OnCancel() override {
        ++cancels;
        CDialog::OnCancel();
    }
    void OnApply() { ++applyClicks; }
    void OnOwner() { ++ownerClicks; }
    void OnNameChange() { ++nameChanges; }
    void OnProxyChange() { ++proxyChanges; }
    void OnListChange() { ++listChanges; }
    // Only tooltip text requests are answered. The sender's handle is recorded so the test can
    // tell which control asked. The answer is copied into the fixed szText buffer, which this
    // short text fits.
    BOOL OnNotify(WPARAM, LPARAM lParam, LRESULT*) override {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(lParam);
        if (info->hdr.code != TTN_NEEDTEXTW) return FALSE;
        tipAsked.push_back(info->hdr.hwndFrom);
        std::wcscpy(info->szText, L"Applies <b>now</b>");
        return TRUE;
    }
    // Records the item data of the old and new selection. With no previous selection the old data
    // is 0; for example, the first SelectItem(b) records (0, 22).
    void OnTreeChanged(NMHDR* nm, LRESULT*) {
        auto* tv = reinterpret_cast<NMTREEVIEW*>(nm);
        treeChanges.emplace_back(UINT_PTR(tv->itemOld.lParam), UINT_PTR(tv->itemNew.lParam));
    }
    DECLARE_MESSAGE_MAP()
};

// The control ids are: 1009 the apply button, 1008 the owner-drawn button, 1002 the name edit,
// 1007 the proxy combo, 1010 the tree and 1012 the list box.
BEGIN_MESSAGE_MAP(CTestDialog, CDialog)
ON_BN_CLICKED(1009, &CTestDialog::OnApply)
ON_BN_CLICKED(1008, &CTestDialog::OnOwner)
ON_EN_CHANGE(1002, &CTestDialog::OnNameChange)
ON_CBN_SELCHANGE(1007, &CTestDialog::OnProxyChange)
ON_NOTIFY(TVN_SELCHANGED, 1010, &CTestDialog::OnTreeChanged)
ON_LBN_SELCHANGE(1012, &CTestDialog::OnListChange)
END_MESSAGE_MAP()

class DialogTest : public ::testing::Test {
protected:
    // Without a display every test is skipped. The hook stores each message box text and answers
    // IDOK, so no real box waits for input inside a modal loop.
    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        Platform::SetMessageBoxHook([this](const CStringW& text, const CStringW&, UINT) {
            messages.push_back(text);
            return IDOK;
        });
    }
    // The hook captures `this`, so it is removed before the fixture and its vector go away.
    void TearDown() override { Platform::SetMessageBoxHook(nullptr); }
    std::vector<CStringW> messages;
};

TEST_F(DialogTest, ControlsSitAtTheirTemplateRectanglesAndTextsFit) {
    CTestDialog dlg;
    ASSERT_TRUE(dlg.Create(9001, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
    const DialogTemplate& t = dlg.GetTemplate();
    std::vector<int> ids = dlg.GetControlIds();
    ASSERT_EQ(ids.size(), t.controls.size());
    // Each template rectangle goes through MapDialogRect into pixels and is compared with the
    // shown widget's allocation relative to the dialog, within one pixel for rounding. A combo's
    // height is the only value left unchecked.
    for (size_t i = 0; i < t.controls.size(); ++i) {
        const DialogControlTemplate& c = t.controls[i];
        CRect want(c.x, c.y, c.x + c.cx, c.y + c.cy);
        dlg.MapDialogRect(&want);
        // Controls with id -1 are not looked up, and any id the dialog cannot find is skipped.
        CWnd* w = c.id > 0 ? dlg.GetDlgItem(c.id) : nullptr;
        if (!w) continue;
        GtkWidget* inner = InnerWidget(w);
        GtkWidget* measured = inner ? inner : WndWidgets::Client(w);
        GtkAllocation a;
        gtk_widget_get_allocation(measured, &a);
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(measured, WndWidgets::Client(&dlg), 0, 0, &x, &y);
        SCOPED_TRACE(std::string(DialogControlKindName(c.kind)) + " " + std::to_string(c.id));
        EXPECT_NEAR(x, want.left, 1);
        EXPECT_NEAR(y, want.top, 1);
        EXPECT_NEAR(a.width, want.Width(), 1);
        if (c.kind != DialogControlKind::Combo) {
            EXPECT_NEAR(a.height, want.Height(), 1);
        }
        // No caption wider than its control.
        GtkWidget* label = nullptr;
        // A button's caption is its bin child. If that child is a label, its Pango pixel width is
        // compared with the button's allocated width.
        if (inner && GTK_IS_BUTTON(inner)) label = gtk_bin_get_child(GTK_BIN(inner));
        if (label && GTK_IS_LABEL(label)) {
            int lw = 0;
            pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &lw, nullptr);
            EXPECT_LE(lw, a.width);
        }
    }
    dlg.DestroyWindow();
}

// A combo box keeps the width of its template whatever it lists (the local
// addresses of the machine, say): a long entry is cut short in the box, and
// the box never reaches over what stands beside it.
TEST_F(DialogTest, AComboKeepsItsTemplateWidthWhateverItLists) {
    CTestDialog dlg;
    ASSERT_TRUE(dlg.Create(9001, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
    auto* combo = static_cast<CComboBox*>(dlg.GetDlgItem(1007));
    GtkWidget* measured = InnerWidget(combo);
    ASSERT_NE(measured, nullptr);
    GtkAllocation before;
    gtk_widget_get_allocation(measured, &before);
    combo->SetCurSel(combo->AddString(L"fe80::f8ab:16ff:fea0:2cd1%a-long-interface-name"));
    // The fixed layout gives a control its natural width where that is more
    // than its template's.
    int natural = 0;
    // The allocation already taken is compared with the natural width asked for after the long
    // entry was added. A larger natural width would make the layout widen the combo over its
    // neighbours.
    gtk_widget_get_preferred_width(measured, nullptr, &natural);
    EXPECT_LE(natural, before.width);
    dlg.DestroyWindow();
}

TEST_F(DialogTest, ModalRunTakesTypedValuesOnEnterAndTimersKeepFiring) {
    CTestDialog dlg;
    TestSupport::CRedWindow ticker;
    ticker.CreateEx(0, L"", L"ticker", 0, CRect(0, 0, 10, 10), nullptr, 0);
    struct Counter : CWnd {
        int ticks = 0;
        void OnTimer(UINT_PTR) override { ++ticks; }
    } timerWnd;
    timerWnd.CreateEx(0, L"", L"timer", 0, CRect(0, 0, 10, 10), nullptr, 0);
    // A 20 ms timer on a separate window: the script waits for three ticks while the dialog is
    // modal, so the modal loop must dispatch timers for other windows.
    timerWnd.SetTimer(1, 20, nullptr);
    int loadedPort = 0;
    CStringW loadedProxy;
    int ticksSeen = 0;
    DuringModal([&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
        CStringW t;
        dlg.GetDlgItemText(1001, t);
        // The text is parsed as decimal, so a field that does not hold a number reads as 0.
        loadedPort = int(std::wcstol(t.GetString(), nullptr, 10));
        dlg.GetDlgItemText(1007, loadedProxy);
        int start = timerWnd.ticks;
        ASSERT_TRUE(WaitFor([&] { return timerWnd.ticks >= start + 3; }));
        ticksSeen = timerWnd.ticks - start;
        // Focus is moved by program and confirmed before typing, because XTypeText goes to
        // whatever control has focus.
        dlg.GotoDlgCtrl(dlg.GetDlgItem(1002));
        ASSERT_TRUE(WaitFor([&] { return GetFocus() == dlg.GetDlgItem(1002); }));
        XTypeText("peer one");
        ASSERT_TRUE(WaitFor([&] {
            CStringW n;
            dlg.GetDlgItemText(1002, n);
            return n == L"peer one";
        }));
        EXPECT_EQ(dlg.IsDlgButtonChecked(1006), UINT(BST_CHECKED)); // loaded
        CPoint p = Centre(dlg.GetDlgItem(1003));
        XClickAt(p.x, p.y);
        ASSERT_TRUE(WaitFor([&] { return dlg.IsDlgButtonChecked(1003) == BST_CHECKED; }));
        p = Centre(dlg.GetDlgItem(1005));
        XClickAt(p.x, p.y);
        ASSERT_TRUE(WaitFor([&] { return dlg.IsDlgButtonChecked(1005) == BST_CHECKED; }));
        // The radio buttons are one group, so clicking 1005 clears 1006. On saving, DDX_Radio
        // reads index 1 (1004 is 0), the value checked after DoModal.
        EXPECT_EQ(dlg.IsDlgButtonChecked(1006), UINT(BST_UNCHECKED)); // the group's other button went off
        p = Centre(dlg.GetDlgItem(1009));
        XClickAt(p.x, p.y);
        ASSERT_TRUE(WaitFor([&] { return dlg.applyClicks == 1; }));
        // Enter on a non-button control is the default button.
        p = Centre(dlg.GetDlgItem(1002));
        XClickAt(p.x, p.y);
        ASSERT_TRUE(WaitFor([&] { return GetFocus() == dlg.GetDlgItem(1002); }));
        // With focus in the name edit, Return acts as the default button. The dialog saves its
        // data and ends with IDOK.
        XTapKey("Return");
    });
    // DoModal blocks here while the queued script drives the dialog from inside its loop.
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(loadedPort, 6881);
    EXPECT_EQ(loadedProxy, CStringW(L"socks5"));
    EXPECT_GE(ticksSeen, 3);
    EXPECT_EQ(dlg.name, CStringW(L"peer one"));
    EXPECT_GT(dlg.nameChanges, 0);
    EXPECT_EQ(dlg.use, BST_CHECKED);
    EXPECT_EQ(dlg.radio, 1);
    EXPECT_EQ(dlg.proxy, CStringW(L"socks5"));
    EXPECT_EQ(dlg.proxyChanges, 0); // loading the selection is no user change
    EXPECT_EQ(dlg.cancels, 0);
    // Once DoModal has returned, the dialog's windows are gone, including the subclassed button's.
    EXPECT_FALSE(IsWindow(dlg.plus.GetSafeHwnd()));
}

TEST_F(DialogTest, ABadValueWarnsFocusesTheFieldAndKeepsTheDialogOpen) {
    CTestDialog dlg;
    bool stayedOpen = false;
    bool focused = false;
    DuringModal([&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
        dlg.GotoDlgCtrl(dlg.GetDlgItem(1001)); // focused with its text selected
        ASSERT_TRUE(WaitFor([&] { return GetFocus() == dlg.GetDlgItem(1001); }));
        // The digits field drops the letter, so "7a0000" becomes "70000", which is above 65535.
        XTypeText("7a0000"); // the letter is refused by the digits field
        CStringW typed;
        EXPECT_TRUE(WaitFor([&] {
            dlg.GetDlgItemText(1001, typed);
            return typed == L"70000";
        })) << typed.GetString();
        CPoint p = Centre(dlg.GetDlgItem(1002));
        XClickAt(p.x, p.y);
        ASSERT_TRUE(WaitFor([&] { return GetFocus() == dlg.GetDlgItem(1002); }));
        XTapKey("Return");
        // Return runs the range check, which fails: the hook records the warning and the dialog
        // does not end.
        ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }));
        ASSERT_TRUE(WaitFor([&] { return GetFocus() == dlg.GetDlgItem(1001); }));
        focused = true;
        stayedOpen = dlg.IsWindowVisible() != FALSE;
        int s = -1, e = -1;
        static_cast<CEdit*>(dlg.GetDlgItem(1001))->GetSel(s, e);
        EXPECT_EQ(s, 0);
        // The selection from 0 to 5 covers all five characters of "70000".
        EXPECT_EQ(e, 5); // the bad value is selected for retyping
        // Typing replaces the selected bad value with 8080. This time the check passes, and Return
        // ends the dialog with IDOK.
        XTypeText("8080");
        XTapKey("Return");
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(focused);
    // Only the first Return warned, so exactly one message was recorded.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].Find(L"between 1 and 65535"), -1) << messages[0].GetString();
    EXPECT_EQ(dlg.port, 8080);
}

// Escape goes through OnCancel, so `cancels` becomes 1. DismissOpenDialogs ends the dialog with
// IDCANCEL without calling OnCancel. Neither path saves data, so the typed "unsaved" never reaches
// `name`.
TEST_F(DialogTest, EscapeCancelsAndATerminationDismissesWithoutCancelHandler) {
    {
        CTestDialog dlg;
        DuringModal([&] {
            ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
            XTapKey("Escape");
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(dlg.cancels, 1);
        EXPECT_EQ(dlg.name, CStringW(L"start"));
    }
    {
        CTestDialog dlg;
        DuringModal([&] {
            ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
            dlg.SetDlgItemText(1002, L"unsaved");
            Platform::DismissOpenDialogs();
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(dlg.cancels, 0);
        EXPECT_EQ(dlg.name, CStringW(L"start"));
    }
}

// Selection and check changes made by program must not notify. The 50 ms pump gives any queued
// notification time to arrive before the count is checked.
TEST_F(DialogTest, OnlyTheUsersChangesNotify) {
    CTestDialog dlg;
    ASSERT_TRUE(dlg.Create(9001, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
    auto* combo = static_cast<CComboBox*>(dlg.GetDlgItem(1007));
    combo->SetCurSel(2);
    dlg.CheckDlgButton(1003, BST_CHECKED);
    dlg.CheckRadioButton(1004, 1006, 1004);
    Platform::PumpMessages(50);
    EXPECT_EQ(dlg.proxyChanges, 0);
    // FindString ignores case and matches a prefix. With -1 it searches from the first item; with
    // 0 it starts after item 0 and finds item 1. FindStringExact needs the whole text, so "sock"
    // finds nothing.
    EXPECT_EQ(combo->FindString(-1, L"SOCKS"), 0);
    EXPECT_EQ(combo->FindString(0, L"socks"), 1);
    EXPECT_EQ(combo->FindStringExact(-1, L"sock"), CB_ERR);
    // The user's choice by keyboard does.
    CPoint p = Centre(combo);
    dlg.GetDlgItem(1007)->SetFocus();
    ASSERT_TRUE(WaitFor([&] { return GetFocus() == combo; }));
    // The selection was 2. Up moves it to 1, which is the one notified change.
    XTapKey("Up");
    ASSERT_TRUE(WaitFor([&] { return dlg.proxyChanges == 1; }));
    EXPECT_EQ(combo->GetCurSel(), 1);
    (void)p;
    // The owner-drawn button: drawn through the subclass, clicked by the pointer.
    ASSERT_TRUE(WaitFor([&] { return dlg.plus.draws > 0; }));
    EXPECT_EQ(dlg.plus.lastType, UINT(ODT_BUTTON));
    p = Centre(&dlg.plus);
    XClickAt(p.x, p.y);
    ASSERT_TRUE(WaitFor([&] { return dlg.ownerClicks == 1; }));
    EXPECT_EQ(dlg.plus.downs, 1);
    dlg.DestroyWindow();
}

// Unlike the combo above, a tree selection made by program does notify. There was no old item, so
// the first change is (0, 22).
TEST_F(DialogTest, TreeSelectionByProgramAndByClickNotifiesWithItemData) {
    CTestDialog dlg;
    ASSERT_TRUE(dlg.Create(9001, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
    auto* tree = static_cast<CTreeCtrl*>(dlg.GetDlgItem(1010));
    HTREEITEM a = tree->InsertItem(L"Connection");
    HTREEITEM b = tree->InsertItem(L"Torrents");
    HTREEITEM child = tree->InsertItem(L"Paths", a);
    tree->SetItemData(a, 11);
    tree->SetItemData(b, 22);
    tree->SetItemData(child, 33);
    EXPECT_EQ(tree->GetCount(), 3u);
    EXPECT_EQ(tree->GetRootItem(), a);
    EXPECT_EQ(tree->GetNextSiblingItem(a), b);
    EXPECT_EQ(tree->GetChildItem(a), child);
    EXPECT_EQ(tree->GetParentItem(child), a);
    EXPECT_EQ(tree->GetItemText(child), CStringW(L"Paths"));
    tree->SelectItem(b);
    ASSERT_EQ(dlg.treeChanges.size(), 1u);
    EXPECT_EQ(dlg.treeChanges[0], std::make_pair(UINT_PTR(0), UINT_PTR(22)));
    EXPECT_EQ(tree->GetSelectedItem(), b);
    // A click on the first row.
    Platform::PumpMessages(50);
    CRect r;
    tree->GetWindowRect(&r);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(WndWidgets::Client(tree)), &ox, &oy);
    // `oy + 8` falls in the first row, "Connection" with data 11, since its child is not expanded.
    // Clicking it records (22, 11).
    XClickAt(ox + r.Width() / 2, oy + 8);
    ASSERT_TRUE(WaitFor([&] { return dlg.treeChanges.size() == 2; }));
    EXPECT_EQ(dlg.treeChanges[1], std::make_pair(UINT_PTR(22), UINT_PTR(11)));
    dlg.DestroyWindow();
}

TEST_F(DialogTest, TreeWithRedrawOffKeepsItsSelectionAndExpandsWhenRedrawIsBack) {
    CTestDialog dlg;
    ASSERT_TRUE(dlg.Create(9001, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
    auto* tree = static_cast<CTreeCtrl*>(dlg.GetDlgItem(1010));
    // The control's GtkTreeView, somewhere inside its window.
    std::function<GtkWidget*(GtkWidget*)> findView = [&](GtkWidget* w) -> GtkWidget* {
        if (!w || GTK_IS_TREE_VIEW(w)) return w;
        if (!GTK_IS_CONTAINER(w)) return nullptr;
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        GtkWidget* found = nullptr;
        for (GList* l = children; l && !found; l = l->next)
            found = findView(GTK_WIDGET(l->data));
        g_list_free(children);
        return found;
    };
    // findView searches depth-first and returns the first GtkTreeView inside the control. Despite
    // its name, `scroller` holds that tree view.
    GtkWidget* scroller = findView(WndWidgets::Client(tree));
    ASSERT_NE(scroller, nullptr);
    // Reports whether the top-level row at the given index is expanded in the GTK view.
    auto expanded = [&](int row) {
        GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
        const bool open = gtk_tree_view_row_expanded(GTK_TREE_VIEW(scroller), path);
        gtk_tree_path_free(path);
        return open;
    };
    HTREEITEM a = tree->InsertItem(L"Connection");
    HTREEITEM b = tree->InsertItem(L"Torrents");
    tree->SetItemData(b, 22);
    tree->SelectItem(b);
    const size_t changes = dlg.treeChanges.size();

    // With redraw off, 50 children go in front of `a` and `a` is expanded. Once redraw is back the
    // row must show as expanded, with the selection on `b` kept and no notification sent.
    tree->SetRedraw(FALSE);
    for (int i = 0; i < 50; ++i)
        tree->InsertItem(L"file", a, TVI_FIRST);
    tree->Expand(a, TVE_EXPAND);
    EXPECT_EQ(tree->GetSelectedItem(), b);
    tree->SetRedraw(TRUE);
    EXPECT_TRUE(expanded(0));
    EXPECT_EQ(tree->GetSelectedItem(), b);
    EXPECT_EQ(dlg.treeChanges.size(), changes); // nothing changed for the user

    // The selected item deleted while redrawing is off: the change is
    // reported once redrawing is back.
    tree->SetRedraw(FALSE);
    tree->DeleteItem(b);
    tree->SetRedraw(TRUE);
    EXPECT_EQ(tree->GetSelectedItem(), nullptr);
    ASSERT_EQ(dlg.treeChanges.size(), changes + 1);
    // The new item data is 0, because after the deletion nothing is selected.
    EXPECT_EQ(dlg.treeChanges.back().second, UINT_PTR(0));
    dlg.DestroyWindow();
}

// UTF-8 text shows as the same text given wide would (bytes that are not
// UTF-8 read as Windows-1252); each item keeps its own image, and the items
// their order, whichever way they came in.
TEST_F(DialogTest, TreeTakesUtf8TextAsItsWideFormAndKeepsEachItemsImage) {
    CTestDialog dlg;
    ASSERT_TRUE(dlg.Create(9001, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
    auto* tree = static_cast<CTreeCtrl*>(dlg.GetDlgItem(1010));
    struct Case {
        const char* bytes;
        const wchar_t* shown;
    };
    const Case cases[] = {
        {"folder/plain_name.bin", L"folder/plain_name.bin"},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", L"caf\u00E9 \U0001F600"},
        {"caf\xE9", L"caf\u00E9"},               // Windows-1252
        {"\x80 \x9F", L"\u20AC \u0178"},         // Windows-1252's own letters
        {"\xED\xA0\x80", L"\u00ED\u00A0\u20AC"}, // an encoded surrogate is no UTF-8
        {"\xC0\xAF", L"\u00C0\u00AF"},           // nor is an overlong '/'
        {"", L""},
    };
    HTREEITEM parent = tree->InsertItem(L"parent", 0, 0);
    std::vector<HTREEITEM> items;
    for (const Case& c : cases) {
        // `items` grows by two per case, so `items.size() / 2` is the case's index. Case 0 gets
        // image 0 and case 1 gets image 1.
        const int image = int(items.size() / 2);
        HTREEITEM narrow = tree->InsertItem(c.bytes, image, image, parent);
        ASSERT_NE(narrow, nullptr);
        // The wide item is built from the decoded bytes and must show the same text. Inserted
        // without an image, it reports -1.
        const std::wstring wide = TextCodec::DecodeUtf8OrCp1252(c.bytes);
        HTREEITEM fromWide = tree->InsertItem(wide.c_str(), parent);
        EXPECT_EQ(tree->GetItemText(narrow), CStringW(c.shown)) << c.bytes;
        EXPECT_EQ(tree->GetItemText(narrow), tree->GetItemText(fromWide)) << c.bytes;
        EXPECT_EQ(tree->GetItemImage(fromWide), -1);
        items.push_back(narrow);
        items.push_back(fromWide);
    }
    // Each item keeps its image, also when another one's changes.
    for (size_t i = 0; i < items.size(); i += 2)
        EXPECT_EQ(tree->GetItemImage(items[i]), int(i / 2));
    // Setting one item's image and clearing another's must leave the rest unchanged. items[0] and
    // the parent keep 0.
    ASSERT_TRUE(tree->SetItemImage(items[2], 5, 5));
    ASSERT_TRUE(tree->SetItemImage(items[4], -1, -1));
    EXPECT_EQ(tree->GetItemImage(items[2]), 5);
    EXPECT_EQ(tree->GetItemImage(items[4]), -1);
    EXPECT_EQ(tree->GetItemImage(items[0]), 0);
    EXPECT_EQ(tree->GetItemImage(parent), 0);
    // The items in the order they came, each under its parent, its text
    // unchanged by the image.
    std::vector<HTREEITEM> order;
    for (HTREEITEM i = tree->GetChildItem(parent); i; i = tree->GetNextSiblingItem(i)) {
        order.push_back(i);
        EXPECT_EQ(tree->GetParentItem(i), parent);
    }
    EXPECT_EQ(order, items);
    // items[2] is the narrow item of case 1, so its text must still match that case after the
    // image change.
    EXPECT_EQ(tree->GetItemText(items[2]), CStringW(cases[1].shown));
    // In front of the first and after a given one.
    HTREEITEM first = tree->InsertItem("first", 1, 1, parent, TVI_FIRST);
    // TVI_FIRST puts "first" before items[0], and inserting after `first` puts "second" between
    // them.
    HTREEITEM second = tree->InsertItem("second", 2, 2, parent, first);
    EXPECT_EQ(tree->GetChildItem(parent), first);
    EXPECT_EQ(tree->GetNextSiblingItem(first), second);
    EXPECT_EQ(tree->GetNextSiblingItem(second), items[0]);
    EXPECT_EQ(tree->GetItemImage(second), 2);
    // A deleted item is gone for good, its neighbours stay.
    ASSERT_TRUE(tree->DeleteItem(second));
    // After deletion the handle gives empty text and image -1.
    EXPECT_EQ(tree->GetItemText(second), CStringW());
    EXPECT_EQ(tree->GetItemImage(second), -1);
    EXPECT_EQ(tree->GetNextSiblingItem(first), items[0]);
    // Many at once: the same texts, in their order, in front of the
    // parent's items, each with the image.
    std::vector<std::string> many;
    for (const Case& c : cases)
        many.emplace_back(c.bytes);
    HTREEITEM other = tree->InsertItem(L"other", 0, 0);
    HTREEITEM last = tree->InsertItem(L"last", other);
    // InsertItems places all case texts with image 3 under `other`, in front of its existing child
    // `last`. The loop stops at `last` and counts exactly one item per case.
    ASSERT_TRUE(tree->InsertItems(many, 3, other));
    size_t n = 0;
    for (HTREEITEM i = tree->GetChildItem(other); i && i != last; i = tree->GetNextSiblingItem(i), ++n) {
        ASSERT_LT(n, std::size(cases));
        EXPECT_EQ(tree->GetItemText(i), CStringW(cases[n].shown)) << cases[n].bytes;
        EXPECT_EQ(tree->GetItemImage(i), 3);
        EXPECT_EQ(tree->GetParentItem(i), other);
    }
    EXPECT_EQ(n, std::size(cases));
    ASSERT_TRUE(tree->DeleteItem(other));
    // With `other` deleted, InsertItems finds no such parent and returns false. `parent` is then
    // again the last root item.
    EXPECT_FALSE(tree->InsertItems(many, 3, other)); // no such parent
    EXPECT_EQ(tree->GetNextSiblingItem(parent), nullptr);
    dlg.DestroyWindow();
}

TEST_F(DialogTest, ListBoxProgressBarAndToolTips) {
    CTestDialog dlg;
    ASSERT_TRUE(dlg.Create(9001, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
    auto* box = static_cast<CListBox*>(dlg.GetDlgItem(1012));
    // The template gives the list box two items, so the first added string lands at index 2.
    EXPECT_EQ(box->GetCount(), 2);
    EXPECT_EQ(box->AddString(L"gamma"), 2);
    // The search ignores case and matches a prefix, so "BE" finds item 1.
    EXPECT_EQ(box->FindString(-1, L"BE"), 1);
    box->SetCurSel(2);
    EXPECT_EQ(box->GetCurSel(), 2);
    // SetCurSel by program sends no selection notification.
    EXPECT_EQ(dlg.listChanges, 0);
    CRect r;
    box->GetWindowRect(&r);
    int ox = 0, oy = 0;
    gdk_window_get_origin(gtk_widget_get_window(WndWidgets::Client(box)), &ox, &oy);
    // The point 20 pixels right and 6 down falls in the first row. The click selects index 0 and
    // notifies.
    XClickAt(ox + 20, oy + 6);
    ASSERT_TRUE(WaitFor([&] { return dlg.listChanges > 0; }));
    EXPECT_EQ(box->GetCurSel(), 0);

    auto* bar = static_cast<CProgressCtrl*>(dlg.GetDlgItem(1011));
    bar->SetRange32(10, 20);
    // SetPos returns the previous position, here 10. The fraction is (15 - 10) / (20 - 10) = 0.5.
    EXPECT_EQ(bar->SetPos(15), 10);
    auto* inner =
        static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(WndWidgets::Client(bar)), "trelvanix-fill"));
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(inner)), 0.5);
    bar->SetPos(99);
    // A position past the range is held at its top, so 99 reads back as 20.
    EXPECT_EQ(bar->GetPos(), 20);

    // Resting the pointer on a control asks the dialog for its tip.
    dlg.EnableToolTips(TRUE);
    CPoint p = Centre(dlg.GetDlgItem(1009));
    // Moving one pixel away and back produces motion onto the button, even if the pointer was
    // already resting there.
    XMoveTo(p.x + 1, p.y);
    XMoveTo(p.x, p.y);
    ASSERT_TRUE(WaitFor([&] { return !dlg.tipAsked.empty(); }));
    EXPECT_EQ(dlg.tipAsked.back(), dlg.GetDlgItem(1009)->GetSafeHwnd());
    dlg.DestroyWindow();
}

// Dark (text) pixels of an RGB24 image in a rectangle.
int DarkPixels(cairo_surface_t* image, const CRect& r) {
    // Counts the pixels of the image inside `r` that TestSupport::IsInk accepts.
    return TestSupport::CountPixels(TestSupport::ReadPicture(image), r.left, r.top, r.right, r.bottom,
                                    TestSupport::IsInk);
}

// Three lines in a static control of one line's height: the control keeps
// its rectangle and the text is cut at its bottom edge instead of running
// over what lies below.
TEST_F(DialogTest, AStaticTextTallerThanItsControlIsCutAtItsEdge) {
    CTestDialog dlg;
    ASSERT_TRUE(dlg.Create(9001, nullptr));
    ASSERT_TRUE(WaitFor([&] { return dlg.Shown(); }));
    CWnd* text = dlg.GetDlgItem(1013);
    ASSERT_NE(text, nullptr);
    CRect want;
    text->GetClientRect(&want);
    text->SetWindowTextW(L"Peers: 1  Seeds: 1\nCopies: 1.000000\nIncomplete: 1 Complete: 1");
    GtkWidget* label = DialogTests::FindLabel(WndWidgets::Client(text));
    ASSERT_NE(label, nullptr);
    // Laid out with the new text: all three lines.
    ASSERT_TRUE(WaitFor([&] { return gtk_widget_get_allocated_height(label) > 2 * want.Height(); }));
    GtkWidget* top = dlg.GetTopWidget();
    ASSERT_TRUE(WaitFor([&] {
        GtkAllocation a;
        gtk_widget_get_allocation(WndWidgets::Client(text), &a);
        return a.width == want.Width();
    }));
    GtkAllocation frame;
    gtk_widget_get_allocation(WndWidgets::Client(text), &frame);
    EXPECT_EQ(frame.height, want.Height());
    int x = 0, y = 0;
    gtk_widget_translate_coordinates(WndWidgets::Client(text), top, 0, 0, &x, &y);
    // The whole top widget is drawn onto a white RGB24 surface, so any dark pixel below the
    // control is text that ran over its edge.
    cairo_surface_t* image = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, gtk_widget_get_allocated_width(top), gtk_widget_get_allocated_height(top));
    cairo_t* cr = cairo_create(image);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    gtk_widget_draw(top, cr);
    cairo_destroy(cr);
    EXPECT_GT(DarkPixels(image, CRect(x, y, x + want.Width(), y + want.Height())), 20);
    // There must be more than 20 ink pixels inside the control and none in the 16-pixel strip
    // right below it.
    EXPECT_EQ(DarkPixels(image, CRect(x, y + want.Height(), x + want.Width(), y + want.Height() + 16)), 0);
    cairo_surface_destroy(image);
    dlg.DestroyWindow();
}

TEST_F(DialogTest, FileChooserSavesTheTypedNameWithItsExtension) {
    setenv("GSETTINGS_BACKEND", "memory", 1); // the chooser keeps its settings in memory only
    std::string dir = TestSupport::MakeTempDir("chooser");
    // A save dialog (FALSE) with default extension "reg" and proposed name "settings.reg". Filter
    // name and pattern pairs are separated by '|'.
    CFileDialog fd(FALSE, L"reg", L"settings.reg", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                   L"Registry files (*.reg)|*.reg|All files (*.*)|*.*||");
    fd.m_strInitialFolder = TestSupport::Wide(dir);
    DuringModal([&] {
        // The chooser's name field has the focus with the proposed name.
        ASSERT_TRUE(WaitFor([&] {
            GList* tops = gtk_window_list_toplevels();
            bool shown = false;
            for (GList* l = tops; l; l = l->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)) &&
                    gtk_window_has_toplevel_focus(GTK_WINDOW(l->data)))
                    shown = true;
            g_list_free(tops);
            return shown;
        }));
        XTypeText("export"); // replaces the selected "settings"
        XTapKey("Return");
    });
    ASSERT_EQ(fd.DoModal(), IDOK);
    // The typed "export" gets the default extension, giving "export.reg". `dir` already ends in a
    // separator, as the concatenation shows.
    EXPECT_EQ(fd.GetPathName(), TestSupport::Wide(dir + "export.reg"));
    EXPECT_EQ(fd.GetFileExt(), CStringW(L"reg"));

    // An existing file named through the default extension is asked about.
    TestSupport::WriteBytes(dir + "old.reg", "x");
    std::vector<CStringW> asked;
    Platform::SetMessageBoxHook([&](const CStringW& text, const CStringW&, UINT) {
        asked.push_back(text);
        return IDNO;
    });
    // The hook stands in for the chooser and returns "old" without an extension. The default
    // extension makes that old.reg, which exists, so the overwrite prompt asks. The answer IDNO
    // ends the dialog with IDCANCEL.
    Platform::SetFileHook(
        [&](bool open, const CStringW&, const CStringW&, const CStringW& name, CStringW& chosen) {
            EXPECT_FALSE(open);
            EXPECT_EQ(name, CStringW(L"settings.reg"));
            chosen = TestSupport::Wide(dir + "old");
            return true;
        });
    EXPECT_EQ(fd.DoModal(), IDCANCEL);
    // With the hook cleared, the last part shows a real chooser again.
    Platform::SetFileHook(nullptr);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].Find(L"old.reg already exists"), -1);

    // A termination dismisses an open chooser.
    DuringModal([&] {
        ASSERT_TRUE(WaitFor([&] {
            GList* tops = gtk_window_list_toplevels();
            bool shown = false;
            for (GList* l = tops; l; l = l->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
                    shown = true;
            g_list_free(tops);
            return shown;
        }));
        Platform::DismissOpenDialogs();
    });
    CFileDialog open(TRUE);
    // An open dialog (TRUE) with no other arguments. DismissOpenDialogs, run from the queued
    // script, ends it with IDCANCEL.
    EXPECT_EQ(open.DoModal(), IDCANCEL);
}

} // namespace
