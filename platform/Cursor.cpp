/*
 * Turns the standard cursor ids into GDK cursor types and uses pointers into that fixed table as
 * cursor handles. AfxRegisterWndClass stores a handle under a name built from its arguments, and
 * RegisteredClassCursor finds it again by that name. ApplyCursor builds a GDK cursor of the
 * handle's type for a window. The name map is shared and guarded by a mutex.
 */
#include "platform/Cursor.h"

#include <cwchar>
#include <map>
#include <mutex>
#include <string>

#include "platform/detail/CursorShapes.h"

struct CursorShape {
    WORD id;
    GdkCursorType type;
};

namespace {

// X11's core cursor font has every one of these shapes, with or without a
// cursor theme.
constexpr CursorShape kShapes[] = {
    {32512, GDK_LEFT_PTR},
    {32513, GDK_XTERM},
    {32514, GDK_WATCH},
    {32515, GDK_CROSSHAIR},
    {32642, GDK_BOTTOM_RIGHT_CORNER},
    {32643, GDK_BOTTOM_LEFT_CORNER},
    {32644, GDK_SB_H_DOUBLE_ARROW},
    {32645, GDK_SB_V_DOUBLE_ARROW},
    {32646, GDK_FLEUR},
    {32649, GDK_HAND2},
};

std::mutex g_classesMutex;
// Map nodes do not move, so the name pointers AfxRegisterWndClass returns stay valid.
std::map<std::wstring, HCURSOR> g_classes;

} // namespace

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    const auto id = reinterpret_cast<std::uintptr_t>(name);
    if (instance || id > 0xFFFF) return nullptr; // the program has no cursor resources of its own
    for (const CursorShape& s : kShapes)
        if (s.id == id) return &s;
    return nullptr;
}

LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, const void*, HICON) {
    wchar_t name[64];
    // For example, style 0x3 with IDC_ARROW gives "Afx:3:7f00". Equal arguments give equal names,
    // so emplace keeps the first entry and returns it.
    std::swprintf(name, 64, L"Afx:%x:%x", classStyle, cursor ? unsigned(cursor->id) : 0u);
    std::lock_guard lock(g_classesMutex);
    auto it = g_classes.emplace(name, cursor).first;
    return it->first.c_str();
}

HCURSOR RegisteredClassCursor(LPCWSTR className) {
    if (!className) return nullptr;
    std::lock_guard lock(g_classesMutex);
    auto it = g_classes.find(className);
    return it == g_classes.end() ? nullptr : it->second;
}

void ApplyCursor(GdkWindow* window, HCURSOR cursor) {
    if (!window) return;
    if (!cursor) {
        gdk_window_set_cursor(window, nullptr);
        return;
    }
    GdkCursor* c = gdk_cursor_new_for_display(gdk_window_get_display(window), cursor->type);
    gdk_window_set_cursor(window, c);
    // gdk_window_set_cursor takes its own reference, so the local one is released here.
    if (c) g_object_unref(c);
}
