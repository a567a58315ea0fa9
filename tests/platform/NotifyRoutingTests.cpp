// Notification routing between a control and its parent: reflection to
// the control first, notify and command-code map entries, and the number
// forms of dialog data exchange. Message-only windows: no display needed.
#include <gtest/gtest.h>

#include "platform/DataExchange.h"
#include "platform/Wnd.h"

namespace {

// Control under test: its map reflects NM_CLICK notifications and EN_CHANGE commands back to
// itself, and takeReflected lets a test switch that reflection off.
class CReflectingChild : public CWnd {
public:
    // When false, OnChildNotify answers FALSE without asking the base routing, so the parent's own
    // map entries get the message instead.
    bool takeReflected = true;
    int reflectedNotifies = 0;
    int reflectedCommands = 0;

protected:
    // Sets 7, unlike the parent's 9, so the value SendMessage returns shows which side handled
    // NM_CLICK.
    void OnReflectedClick(NMHDR*, LRESULT* result) {
        ++reflectedNotifies;
        *result = 7;
    }
    void OnReflectedChange() { ++reflectedCommands; }
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        // The && short-circuits: with takeReflected false, CWnd::OnChildNotify is never called, so
        // neither reflected handler runs.
        return takeReflected && CWnd::OnChildNotify(message, wParam, lParam, result);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CReflectingChild, CWnd)
ON_NOTIFY_REFLECT(NM_CLICK, &CReflectingChild::OnReflectedClick)
ON_CONTROL_REFLECT(EN_CHANGE, &CReflectingChild::OnReflectedChange)
END_MESSAGE_MAP()

class CParent : public CWnd {
public:
    // Counters, one per parent handler, read by the tests to see which entry a message reached.
    int notifies = 0;
    int changes = 0;
    int commands = 0;
    int otherNotifies = 0;

protected:
    void OnClick(NMHDR* nm, LRESULT* result) {
        ++notifies;
        // The notification must come from control id 42, which Pair::Notify always puts in idFrom.
        EXPECT_EQ(nm->idFrom, 42u);
        *result = 9;
    }
    void OnOtherClick(NMHDR*, LRESULT*) { ++otherNotifies; }
    void OnChange() { ++changes; }
    void OnCommand42() { ++commands; }
    DECLARE_MESSAGE_MAP()
};

// The two ON_NOTIFY entries differ only in id, so a click from 42 must reach OnClick and never
// OnOtherClick. ON_EN_CHANGE and ON_COMMAND share id 42 but answer different codes.
BEGIN_MESSAGE_MAP(CParent, CWnd)
ON_NOTIFY(NM_CLICK, 42, &CParent::OnClick)
ON_NOTIFY(NM_CLICK, 43, &CParent::OnOtherClick)
ON_EN_CHANGE(42, &CParent::OnChange)
ON_COMMAND(42, &CParent::OnCommand42)
END_MESSAGE_MAP()

struct Pair {
    CParent parent;
    CReflectingChild child;
    // The parent is created first because the child is WS_CHILD with id 42 and needs the parent's
    // window to exist.
    Pair() {
        parent.CreateEx(0, L"", L"p", 0, CRect(0, 0, 10, 10), nullptr, 0);
        child.CreateEx(0, L"", L"c", WS_CHILD, CRect(0, 0, 5, 5), &parent, 42);
    }
    LRESULT Notify(UINT code) {
        // The NMHDR lives on the stack, which is enough because SendMessageW handles the message
        // before it returns.
        NMHDR nm{child.GetSafeHwnd(), 42, code};
        return parent.SendMessageW(WM_NOTIFY, 42, reinterpret_cast<LPARAM>(&nm));
    }
    void Command(UINT code) {
        // Control form of WM_COMMAND: id 42 in the low word of wParam, notification code in the
        // high word, and the child's handle in lParam.
        parent.SendMessageW(WM_COMMAND, MAKEWPARAM(42, int(code)),
                            reinterpret_cast<LPARAM>(child.GetSafeHwnd()));
    }
};

TEST(NotifyRouting, TheControlSeesItsNotificationBeforeTheParent) {
    Pair p;
    // The child's 7 comes back through the parent's SendMessageW, and the parent's own handler is
    // skipped.
    EXPECT_EQ(p.Notify(NM_CLICK), 7);
    EXPECT_EQ(p.child.reflectedNotifies, 1);
    EXPECT_EQ(p.parent.notifies, 0);
    p.Command(EN_CHANGE);
    EXPECT_EQ(p.child.reflectedCommands, 1);
    EXPECT_EQ(p.parent.changes, 0);

    // A control that passes them on: the parent's entries for that id and code.
    p.child.takeReflected = false;
    // Reflection refused, so the parent's OnClick runs and its 9 is the result.
    EXPECT_EQ(p.Notify(NM_CLICK), 9);
    EXPECT_EQ(p.parent.notifies, 1);
    EXPECT_EQ(p.parent.otherNotifies, 0);
    p.Command(EN_CHANGE);
    EXPECT_EQ(p.parent.changes, 1);
    EXPECT_EQ(p.parent.commands, 0); // a command entry is not an edit-change entry
    // BN_CLICKED matches no edit-change entry, so only the ON_COMMAND entry for id 42 answers it
    // and changes stays at 1.
    p.Command(BN_CLICKED);
    EXPECT_EQ(p.parent.commands, 1);
    EXPECT_EQ(p.parent.changes, 1);
}

TEST(NotifyRouting, SubclassingMovesTheWindowToTheNewObject) {
    CParent parent;
    parent.CreateEx(0, L"", L"p", 0, CRect(0, 0, 10, 10), nullptr, 0);
    auto* plain = new CWnd;
    plain->CreateEx(0, L"", L"c", WS_CHILD, CRect(0, 0, 5, 5), &parent, 42);
    HWND h = plain->GetSafeHwnd();
    CReflectingChild child;
    // Attaches the already created window to child. From here on, FromHandle and message routing
    // go to the new object.
    ASSERT_TRUE(child.SubclassWindow(h));
    delete plain; // the old object no longer owns the window
    // Deleting the old CWnd after the subclass must leave the window alive, since it no longer
    // belongs to that object.
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(CWnd::FromHandle(h), &child);
    EXPECT_EQ(child.GetParent(), &parent);
    EXPECT_EQ(child.GetDlgCtrlID(), 42u);
    NMHDR nm{h, 42, NM_CLICK};
    // Reflection now works for the subclassed window: the parent's WM_NOTIFY reaches child's
    // reflected handler.
    parent.SendMessageW(WM_NOTIFY, 42, reinterpret_cast<LPARAM>(&nm));
    EXPECT_EQ(child.reflectedNotifies, 1);
    // Handing it back: the window lives on and dies with its parent.
    EXPECT_EQ(child.UnsubclassWindow(), h);
    EXPECT_EQ(child.GetSafeHwnd(), nullptr);
    EXPECT_NE(CWnd::FromHandle(h), nullptr);
    // Destroying the parent takes the child window with it, so h stops being a window.
    parent.DestroyWindow();
    EXPECT_FALSE(IsWindow(h));
}

// Integers: spaces around the number and a leading sign are accepted. Hex, decimals, inner spaces
// and trailing letters are rejected. A 20-digit value that overflows long long fails, while the
// largest long long passes.
TEST(DialogNumbers, IntegerAndDecimalForms) {
    struct Case {
        const wchar_t* text;
        bool ok;
        long long value;
    } ints[] = {
        {L"6881", true, 6881},
        {L"  42 ", true, 42},
        {L"-7", true, -7},
        {L"+7", true, 7},
        {L"", false, 0},
        {L" ", false, 0},
        {L"-", false, 0},
        {L"12a", false, 0},
        {L"1 2", false, 0},
        {L"0x10", false, 0},
        {L"1.5", false, 0},
        {L"99999999999999999999", false, 0},
        {L"9223372036854775807", true, 9223372036854775807LL},
    };
    for (const Case& c : ints) {
        // v starts at -1 and is checked only on success, so what a failed parse leaves in it is
        // not pinned down.
        long long v = -1;
        EXPECT_EQ(ParseDialogInteger(CStringW(c.text), v), c.ok) << CStringW(c.text).GetString();
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
    double d = 0;
    EXPECT_TRUE(ParseDialogDouble(L"1.5", d));
    EXPECT_DOUBLE_EQ(d, 1.5);
    // Only a dot is a decimal separator here, and a non-finite word such as inf is refused.
    EXPECT_FALSE(ParseDialogDouble(L"1,5", d));
    EXPECT_FALSE(ParseDialogDouble(L"inf", d));
    EXPECT_FALSE(ParseDialogDouble(L"abc", d));
}

} // namespace
