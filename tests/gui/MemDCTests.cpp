/*
 * Tests CMemDC by drawing through it onto a bitmap-backed target DC and reading the target's
 * pixels back with At. Each test scopes the CMemDC in a block, so its destructor runs before the
 * checks that expect the copied pixels.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include "gui/MemDC.h"

using TrelvanixGrafik::CMemDC;

namespace {

// Flushes so pending cairo drawing reaches memory, then finds row y by the stride and pixel x as a
// 32-bit word with red in bits 16 to 23.
COLORREF At(CBitmap& b, int x, int y) {
    cairo_surface_flush(b.Surface());
    auto* d = cairo_image_surface_get_data(b.Surface());
    std::uint32_t p =
        reinterpret_cast<std::uint32_t*>(d + y * cairo_image_surface_get_stride(b.Surface()))[x];
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

} // namespace

TEST(MemDC, DrawsOffScreenAndCopiesItsRectangleWhenDestroyed) {
    CBitmap screen;
    screen.CreateBitmap(60, 40, 1, 32, nullptr);
    CDC target;
    target.CreateCompatibleDC(nullptr);
    target.SelectObject(&screen);
    target.FillSolidRect(0, 0, 60, 40, RGB(255, 255, 255));
    target.SetBkColor(RGB(0, 0, 255));
    {
        CRect r(10, 5, 40, 25);
        // The rectangle covers 30 by 20 pixels, which start out as the target's blue background
        // colour.
        CMemDC mem(&target, true, &r);
        // Logical coordinates are the target's: (10, 5) is the first pixel.
        mem.FillSolidRect(10, 5, 2, 2, RGB(255, 0, 0));
        mem.FillSolidRect(38, 23, 10, 10, RGB(0, 255, 0)); // partly outside the rectangle
        EXPECT_EQ(At(screen, 10, 5), RGB(255, 255, 255)) << "nothing reaches the target before the end";
    }
    EXPECT_EQ(At(screen, 10, 5), RGB(255, 0, 0));
    EXPECT_EQ(At(screen, 20, 20), RGB(0, 0, 255)) << "filled with the target's background colour";
    // Of the 10 by 10 green square at (38, 23), only the 2 by 2 corner up to (39, 24) lies inside
    // the rectangle.
    EXPECT_EQ(At(screen, 39, 24), RGB(0, 255, 0));
    EXPECT_EQ(At(screen, 40, 24), RGB(255, 255, 255)) << "only the rectangle is copied";
    EXPECT_EQ(At(screen, 9, 5), RGB(255, 255, 255));
}

TEST(MemDC, WithoutARectangleItTakesTheClipBoxAndKeepsTheMapping) {
    CBitmap screen;
    screen.CreateBitmap(30, 30, 1, 32, nullptr);
    CDC target;
    target.CreateCompatibleDC(nullptr);
    target.SelectObject(&screen);
    target.FillSolidRect(0, 0, 30, 30, RGB(255, 255, 255));
    target.SetMapMode(MM_ANISOTROPIC);
    {
        // With no rectangle, the clip box here is the whole 30 by 30 bitmap.
        CMemDC mem(&target);
        EXPECT_EQ(mem.Rect(), CRect(0, 0, 30, 30));
        EXPECT_EQ(mem.GetMapMode(), MM_ANISOTROPIC);
        mem.FillSolidRect(29, 29, 1, 1, RGB(0, 0, 0));
    }
    EXPECT_EQ(At(screen, 29, 29), RGB(0, 0, 0));
}
