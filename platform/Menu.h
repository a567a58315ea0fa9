// Popup menus: entries with texts, separators, check marks and a bold
// default entry, tracked in a nested loop.
#pragma once

#include <functional>
#include <vector>

#include "platform/CStringW.h"
#include "platform/Geometry.h"

class CWnd;

enum : UINT {
    MF_STRING = 0x0,
    MF_BYCOMMAND = 0x0,
    MF_UNCHECKED = 0x0,
    MF_ENABLED = 0x0,
    MF_GRAYED = 0x1,
    MF_DISABLED = 0x2,
    MF_CHECKED = 0x8,
    MF_BYPOSITION = 0x400,
    MF_SEPARATOR = 0x800,
};
enum : UINT { TPM_LEFTALIGN = 0x0, TPM_RIGHTBUTTON = 0x2, TPM_NONOTIFY = 0x80, TPM_RETURNCMD = 0x100 };

class CMenu {
public:
    struct Item {
        UINT id = 0;
        UINT flags = 0;
        CStringW text;
    };

    CMenu() = default;
    ~CMenu() = default;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    BOOL CreatePopupMenu();
    BOOL DestroyMenu();
    BOOL AppendMenuW(UINT flags, UINT_PTR id = 0, const wchar_t* text = nullptr);
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const wchar_t* text = nullptr) {
        return AppendMenuW(flags, id, text);
    }
    // Inserts before the entry at a position (MF_BYPOSITION; past the end:
    // appends) or before the entry with the command id position (FALSE
    // when there is none).
    BOOL InsertMenuW(UINT position, UINT flags, UINT_PTR id = 0, const wchar_t* text = nullptr);
    // MF_CHECKED or MF_UNCHECKED of an entry; returns its previous state or
    // (UINT)-1 when there is no such entry.
    UINT CheckMenuItem(UINT id, UINT check);
    BOOL SetDefaultItem(UINT item, BOOL byPosition = FALSE);
    UINT GetDefaultItem() const { return m_default; }
    int GetMenuItemCount() const { return int(m_items.size()); }
    UINT GetMenuItemID(int position) const;
    UINT GetMenuState(UINT item, UINT flags) const;
    int GetMenuStringW(UINT item, CStringW& text, UINT flags) const;
    const std::vector<Item>& Items() const { return m_items; }

    // Shows the menu at a screen point. With TPM_RETURNCMD returns the chosen
    // entry's id (0 when dismissed); else posts WM_COMMAND with it to the
    // owner and returns whether one was chosen. While the menu is open only
    // input, painting and timers run: posted messages wait until it closes.
    UINT TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT* unused = nullptr);

private:
    const Item* Find(UINT item, UINT flags) const;
    Item* Find(UINT item, UINT flags) {
        return const_cast<Item*>(static_cast<const CMenu*>(this)->Find(item, flags));
    }

    bool m_created = false;
    std::vector<Item> m_items;
    UINT m_default = UINT(-1);
};


namespace Platform {
// The menu being tracked now (null when none), and the screen rectangle of
// one of its entries by id (false when not shown). For tests that click
// menu entries with real input.
const CMenu* OpenMenu();
bool OpenMenuItemRect(UINT id, RECT* screen);
// Tests: runs instead of showing a menu and returns the chosen id.
using MenuHook = std::function<UINT(const CMenu& menu, int x, int y)>;
void SetMenuHook(MenuHook hook);
// Closes an open menu as if dismissed (a termination signal).
void DismissOpenMenus();
} // namespace Platform
