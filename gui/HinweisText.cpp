/*
 * Implements the hint popup. ShowHint trims the text, parses it into blocks (ParseMarkup, which
 * also runs FindAutoLinks), splits the blocks into word parts and lays them out; this gives each
 * part a rectangle and gives the window its size. It then opens a top-most popup kept on the
 * screen, with a 20-second timer. The frame is drawn in the non-client area, either from four
 * tinted corner bitmaps or with a one-pixel pen. The client area shows either the laid-out blocks
 * with the piece map or the raw text. Mouse moves recolour the link under the cursor through
 * m_pHovered, a pointer into m_Blocks that every reparse resets; clicks open its target,
 * double-clicks switch views, and timers close the popup.
 */
#include "gui/HinweisText.h"

#include <algorithm>
#include <cmath>

#include "gui/TrelvanixFenster.h"
#include "platform/Cursor.h"
#include "platform/Launcher.h"
#include "platform/SystemMetrics.h"

namespace TrelvanixGrafik {

// This is the single popup object; ShowHint destroys and recreates its window each time it is
// called.
CHinweisText g_HinweisText;

namespace {

constexpr wchar_t kPointer = 0x25BA;  // black right-pointing pointer: a paragraph
constexpr wchar_t kEllipsis = 0x2026; // horizontal ellipsis
constexpr wchar_t kIdeographicStop = 0x3002;
constexpr int kCorner = 9;
constexpr int kMaxWord = 70;
// In MaskBlt, mask pixels set to 1 copy the corner image, while pixels set to 0 leave the screen
// as it is.
constexpr DWORD kMaskCopy = MAKEROP4(SRCCOPY, DSTCOPY);
constexpr COLORREF kLinkColour = RGB(0, 0, 150);
constexpr COLORREF kVisitedColour = RGB(0, 150, 0);
constexpr COLORREF kHoverColour = RGB(200, 0, 0);

const wchar_t* ClassName() {
    // The class is registered only once, on the first call, through the function-local static.
    static const wchar_t* const name = AfxRegisterWndClass(CS_SAVEBITS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW,
                                                           LoadCursor(nullptr, IDC_ARROW), nullptr, nullptr);
    return name;
}

// Where a word ends within text (looking from its second character on), or
// -1: blanks, line feeds and the pointer start a new word, full stops,
// slashes and ellipses end one.
int SplitPosition(const CStringW& text) {
    const int n = text.GetLength();
    // Index 0 is skipped, so a part keeps its own leading blank or line feed. "hello world" gives
    // 5 (word "hello", rest " world"); "a.b" gives 2 ("a." then "b"); "end." gives -1, since a
    // stop on the last character splits nothing off.
    for (int i = 1; i < n; ++i) {
        const wchar_t c = text[i];
        if (c == L' ' || c == L'\n' || c == kPointer) return i;
        if (c == L'.' || c == L'/' || c == kEllipsis || c == kIdeographicStop) return i + 1 < n ? i + 1 : -1;
    }
    return -1;
}

int HintTintChannel(double v) {
    if (!(v > 0)) return 0; // NaN too
    return v > 255 ? 255 : int(v);
}

} // namespace

std::vector<bool> PieceMapMissing(const libtorrent::bitfield& pieces, int width, int height) {
    std::vector<bool> missing;
    if (width <= 0 || height <= 0 || pieces.empty()) return missing;
    missing.assign(size_t(width) * size_t(height), false);
    const int count = pieces.size();
    // p is the number of pieces per pixel and k the span each pixel checks. Ten pieces on 2 x 2
    // pixels give p 2.5 and k 3, so the pixels check pieces 0-2, 2-4, 5-7 and 7-9, each span
    // starting at the running sum a, truncated.
    const float p = float(count) / float(width * height);
    const int k = int(p + 1.0f);
    float a = 0;
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y) {
            const int first = int(a);
            for (int i = first; i < first + k && i < count; ++i) {
                // A single missing piece anywhere in the span marks the pixel.
                if (!pieces.get_bit(i)) {
                    missing[size_t(x) * size_t(height) + size_t(y)] = true;
                    break;
                }
            }
            a += p;
        }
    }
    return missing;
}

BEGIN_MESSAGE_MAP(CHinweisText, CWnd)
ON_MESSAGE(WM_NCPAINT, &CHinweisText::OnNcPaintMsg)
ON_MESSAGE(WM_NCCALCSIZE, &CHinweisText::OnNcCalcSizeMsg)
END_MESSAGE_MAP()

CHinweisText::CHinweisText() = default;

CHinweisText::~CHinweisText() {
    if (m_hWnd) DestroyWindow();
}

void CHinweisText::SetPieces(const libtorrent::bitfield* pieces) {
    if (!pieces) {
        // An empty bitfield makes DrawPieceMap draw nothing.
        m_Pieces.resize(0);
        return;
    }
    m_Pieces = *pieces;
}

void CHinweisText::ArmTimer(UINT_PTR id, UINT ms) {
    if (!m_hWnd) return;
    // Only one timer runs at a time, because OnTimer kills only m_nTimerId; a replaced timer has
    // to go first.
    if (m_nTimerId) KillTimer(m_nTimerId);
    m_nTimerId = SetTimer(id, ms, nullptr);
}

void CHinweisText::CreateFonts() {
    // Both fonts are made together on the first call and kept for every later hint. Both are
    // kLineHeight tall, and links are bolder (weight 600 against 400).
    if (m_TextFont.IsCreated()) return;
    m_TextFont.CreateFontW(kLineHeight, 0, 0, 0, 400, 0, 0, 0, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_TT_ALWAYS,
                           ANTIALIASED_QUALITY, FF_MODERN | VARIABLE_PITCH, m_strFontFace);
    m_LinkFont.CreateFontW(kLineHeight, 0, 0, 0, 600, 0, 0, 0, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_TT_ALWAYS,
                           ANTIALIASED_QUALITY, FF_MODERN | VARIABLE_PITCH, m_strFontFace);
}

void CHinweisText::LoadSkin(const SDiagrammColorSet& colors) {
    m_crText = colors.title;
    m_FramePen.DeleteObject();
    m_FramePen.CreatePen(PS_SOLID, 1, m_crText);
    // Each tint channel is the base value plus twice its step, clamped to 0..255.
    const double r = HintTintChannel(colors.red0 + 2 * colors.dred);
    const double g = HintTintChannel(colors.green0 + 2 * colors.dgreen);
    const double b = HintTintChannel(colors.blue0 + 2 * colors.dblue);
    // Index i follows the corner enum (TopLeft, TopRight, BottomRight, BottomLeft), with one image
    // and one mask per corner.
    static const UINT images[4] = {3100, 3102, 3106, 3104};
    static const UINT masks[4] = {3101, 3103, 3107, 3105};
    for (int i = 0; i < 4; ++i) {
        // The old objects are released first because LoadSkin runs on every ShowHint.
        m_CornerDC[i].DeleteDC();
        m_Corner[i].DeleteObject();
        m_Mask[i].DeleteObject();
        m_Mask[i].LoadBitmap(masks[i]);
        // A corner image that fails to load gets no DC; the frame painting checks IsCreated and
        // skips that corner.
        if (!m_Corner[i].LoadBitmap(images[i])) continue;
        CTrelvanixFenster::TintBitmap(m_Corner[i], r, g, b);
        m_CornerDC[i].CreateCompatibleDC(nullptr);
        m_CornerDC[i].SelectObject(&m_Corner[i]);
    }
}

// ---- text layout ---------------------------------------------------------------------

CStringW CHinweisText::TrimText(const CStringW& text) {
    std::wstring s = text.str();
    // Trailing line feeds, returns and blanks are removed, but one character always stays: "\n\n"
    // becomes "\n".
    while (s.size() > 1 && (s.back() == L'\n' || s.back() == L'\r' || s.back() == L' '))
        s.pop_back();
    return CStringW(std::move(s));
}

bool CHinweisText::ParseTag(CStringW& work) {
    const int b = work.Find(L'[');
    if (work.IsEmpty() || b < 0) return false;
    const CStringW* tag = nullptr;
    for (const CStringW& t : m_TagNames)
        if (work.Mid(b + 1, t.GetLength()) == t) {
            tag = &t;
            break;
        }
    auto plain = [&](const CStringW& text) {
        SHintTextBlock block;
        block.parts.push_back(SHintTextPart{{0, 0, 0, 0}, text, false});
        m_Blocks.push_back(std::move(block));
    };
    // For an unknown bracket, everything up to and including the first ']' is emitted as plain
    // text, even when that ']' comes before the '['. With no ']' at all the method returns false,
    // and ParseMarkup emits the rest as plain text.
    if (!tag) {
        const int close = work.Find(L']');
        if (close < 0) return false;
        plain(work.Left(close + 1));
        work.Delete(0, close + 1);
        return true;
    }
    const int after = b + 1 + tag->GetLength();
    // A known tag name must be followed by '=' or ']', otherwise the rest stays plain; "[urlx"
    // fails here.
    if (after >= work.GetLength()) return false;
    const wchar_t form = work[after];
    if (form != L'=' && form != L']') return false;
    if (b > 0) plain(work.Left(b));
    work.Delete(0, after + 1);
    const CStringW closing = L"[/" + *tag + L"]";
    SHintTextBlock link;
    link.tag = *tag;
    if (form == L'=') {
        const int end = work.Find(L']');
        // With no ']' after the '=', only the tag opening has been consumed, and the rest is
        // parsed on the next step.
        if (end < 0) return true;
        const int cl = work.Find(closing);
        if (cl < 0) {
            // Without its closing tag the target is dropped.
            work.Delete(0, end + 1);
            return true;
        }
        link.target = work.Left(end);
        // A closing tag before the target's end leaves the link without text.
        const int length = std::max(0, cl - end - 1);
        link.parts.push_back(SHintTextPart{{0, 0, 0, 0}, work.Mid(end + 1, length), false});
        work.Delete(0, cl + closing.GetLength());
    } else {
        const int cl = work.Find(closing);
        if (cl < 0) return true;
        link.target = work.Left(cl);
        link.parts.push_back(SHintTextPart{{0, 0, 0, 0}, link.target, false});
        work.Delete(0, cl + closing.GetLength());
    }
    m_Blocks.push_back(std::move(link));
    return true;
}

void CHinweisText::ParseMarkup(const CStringW& text) {
    m_Blocks.clear();
    // m_pHovered points into m_Blocks, so it is cleared together with the blocks.
    m_pHovered = nullptr;
    CStringW work = text;
    // Every true return from ParseTag removes at least the '[' and the tag name from work, so the
    // loop ends. A false return leaves the rest as one plain block.
    while (!work.IsEmpty()) {
        if (!ParseTag(work)) {
            SHintTextBlock block;
            block.parts.push_back(SHintTextPart{{0, 0, 0, 0}, work, false});
            m_Blocks.push_back(std::move(block));
            break;
        }
    }
    FindAutoLinks();
}

void CHinweisText::FindAutoLinks() {
    for (auto it = m_Blocks.begin(); it != m_Blocks.end(); ++it) {
        // Only the first part is searched; blocks made by ParseMarkup have one part each.
        if (it->IsLink() || it->parts.empty()) continue;
        SHintTextPart& part = it->parts.front();
        const int p = part.text.Find(L"http");
        if (p < 0) continue;
        if (p > 0) {
            SHintTextBlock before;
            before.parts.push_back(SHintTextPart{{0, 0, 0, 0}, part.text.Left(p), false});
            // Inserting into the list keeps it valid, so the text before the address becomes its
            // own plain block ahead of the link.
            m_Blocks.insert(it, std::move(before));
            part.text = part.text.Mid(p);
        }
        const int c = part.text.FindOneOf(L"\r\n ([");
        if (c > 0) {
            SHintTextBlock after;
            after.parts.push_back(SHintTextPart{{0, 0, 0, 0}, part.text.Mid(c), false});
            m_Blocks.insert(std::next(it), std::move(after));
        }
        if (c >= 0) {
            part.text = part.text.Left(c);
            it->target = part.text;
        }
    }
}

int CHinweisText::SplitWords() {
    int longest = 0;
    for (SHintTextBlock& block : m_Blocks) {
        // After each insert in front, the iterator stays on the remainder, so one part is cut
        // again and again until nothing is left to split off.
        for (auto it = block.parts.begin(); it != block.parts.end();) {
            SHintTextPart& part = *it;
            part.text.Remove(L'\r');
            const int g = SplitPosition(part.text);
            if (g > 0) {
                SHintTextPart word{{0, 0, 0, 0}, part.text.Left(g), false};
                // A leading line feed becomes the newLine flag instead of staying in the text.
                if (!word.text.IsEmpty() && word.text[0] == L'\n') {
                    word.text.Delete(0);
                    word.newLine = true;
                }
                longest = std::max(longest, word.text.GetLength());
                block.parts.insert(it, std::move(word));
                part.text.Delete(0, g);
                continue;
            }
            if (!part.text.IsEmpty() && part.text[0] == L'\n') {
                part.newLine = true;
                part.text.Delete(0);
            }
            // A word over 70 characters is cut, and the rest gets a line feed in front so that the
            // next pass marks it as a new line. 150 unbroken characters become parts of 70, 70 and
            // 10, the last two each on a new line.
            if (part.text.GetLength() > kMaxWord) {
                SHintTextPart word{{0, 0, 0, 0}, part.text.Left(kMaxWord), part.newLine};
                block.parts.insert(it, std::move(word));
                longest = std::max(longest, kMaxWord);
                part.text = L"\n" + part.text.Mid(kMaxWord);
                part.newLine = false;
                continue;
            }
            longest = std::max(longest, part.text.GetLength());
            ++it;
        }
    }
    // ShowHint uses this for the start width: eight pixels per character, and at least 300.
    return longest;
}

int CHinweisText::LayoutParts(CDC* dc, int& w, int& height) {
    w += 2;
    // Text starts 2 pixels in; new lines and wrapped lines start at kIndent.
    int x = 2, y = 2, widest = 0;
    for (SHintTextBlock& block : m_Blocks) {
        dc->SelectObject(block.IsLink() ? &m_LinkFont : &m_TextFont);
        for (SHintTextPart& part : block.parts) {
            if (part.newLine) {
                y += kLineHeight;
                x = kIndent;
            }
            // A pointer character starts a paragraph at the left margin. It adds an extra line
            // plus one pixel of space, unless the text is already at an indented line start or in
            // the first row.
            if (!part.text.IsEmpty() && part.text[0] == kPointer) {
                if (x != kIndent && y > 2) y += kLineHeight + 1;
                x = 2;
            }
            int cx = dc->GetTextExtent(part.text).cx;
            // A part that would reach the box's right edge wraps. A part wider than the box itself
            // grows the box to its width plus kIndent and goes on a line of its own. Otherwise a
            // leading blank is dropped after the wrap. A part that already starts a new line does
            // not move down again.
            if (x + cx >= w) {
                if (w < cx) {
                    if (x > kIndent && !part.newLine) {
                        y += kLineHeight;
                        x = kIndent;
                    }
                    w = cx + kIndent;
                } else {
                    if (!part.newLine) {
                        y += kLineHeight;
                        x = kIndent;
                    }
                    if (!part.text.IsEmpty() && part.text[0] == L' ') {
                        part.text.Delete(0);
                        cx = dc->GetTextExtent(part.text).cx;
                    }
                }
            }
            part.rect = RECT{x, y, x + cx, y + kLineHeight};
            x += cx;
            widest = std::max(widest, x);
        }
    }
    // The height includes the whole last row.
    height = y + kLineHeight;
    return widest;
}

// ---- showing ------------------------------------------------------------------------------

void CHinweisText::ShowHint(const CStringW& text, const RECT* anchor, CWnd* parent,
                            const SDiagrammColorSet* colors, bool simple) {
    // The one object is reused: any open popup is replaced, and destroying its window also ends
    // its timers.
    if (m_hWnd) DestroyWindow();
    m_nTimerId = 0;
    CreateFonts();
    m_bSimple = simple;
    SDiagrammColorSet fallback;
    const SDiagrammColorSet& set = colors ? *colors : fallback;
    LoadSkin(set);
    m_pHovered = nullptr;
    // The text comes from torrents: a bounded amount of it is shown.
    m_strText = text.GetLength() > kMaxText ? text.Left(kMaxText) : text;

    // The default anchor is a 300 x 16 box at the origin. With a parent, the anchor is turned into
    // screen coordinates, since the popup is placed on the screen.
    CRect a = anchor ? CRect(*anchor) : CRect(0, 0, 300, 16);
    if (parent) parent->ClientToScreen(&a);
    const CPoint origin(a.left + 2, a.top + 2);

    int width = 300, height = kLineHeight;
    // On success m_bDecoded keeps its value, so a view chosen by double-click carries over into
    // the next hint.
    try {
        CDC measure;
        measure.CreateCompatibleDC(nullptr);
        const CStringW trimmed = TrimText(m_strText);
        ParseMarkup(trimmed);
        // The first pass uses a width of eight pixels per character of the longest word, and at
        // least 300.
        int start = std::max(300, 8 * SplitWords());
        width = start;
        int used = LayoutParts(&measure, width, height);
        if (used > start) {
            // When a line reaches past the start width, the text is parsed and split again,
            // because the first layout dropped blanks and set rectangles; it is then laid out at
            // the width actually used.
            ParseMarkup(trimmed);
            SplitWords();
            width = used;
            LayoutParts(&measure, width, height);
        }
    } catch (...) {
        CDC measure;
        measure.CreateCompatibleDC(nullptr);
        measure.SelectObject(&m_TextFont);
        CRect r(0, 0, std::max<LONG>(1, a.Width()), 0);
        measure.DrawTextW(m_strText, -1, &r, DT_CALCRECT | DT_NOPREFIX | DT_WORDBREAK);
        width = r.Width();
        height = r.Height();
        m_Blocks.clear();
        m_bDecoded = false;
    }

    // The piece map: one line below the last part.
    RECT last{kIndent, height - kLineHeight, kIndent, height};
    // The map sits one row below the last part's row and stops 84 pixels short of the text width.
    // With no parts, it takes the row just below the text.
    if (!m_Blocks.empty() && !m_Blocks.back().parts.empty()) last = m_Blocks.back().parts.back().rect;
    m_rcPieces = CRect(kIndent, last.top + kLineHeight, width - 84, last.bottom + kLineHeight);
    m_crPiece = set.progressSwept;
    m_crMissing = set.progressEmpty;
    // This adds one more row, for the map.
    height += kLineHeight;

    // The frame adds 4 or 16 pixels, while OnNcCalcSizeMsg takes 1 or 7 from each side. The client
    // area therefore ends 2 pixels larger than the layout in each direction, which matches the
    // 2-pixel offset used when drawing.
    const int frame = simple ? 4 : 16;
    width += frame;
    height += frame;

    CRect r(origin.x, origin.y, origin.x + width, origin.y + height);
    const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
    // A popup past the right edge is pushed left. Past the bottom, it moves up by its height plus
    // 4: a 200-pixel popup at y 900 on a 1000-pixel screen moves to y 696.
    if (r.right > screenW) r.OffsetRect(-(r.right - screenW), 0);
    if (r.bottom > screenH) r.OffsetRect(0, -(height + 4));
    // Kept on the screen whatever its size.
    if (r.left < 0) r.OffsetRect(-r.left, 0);
    if (r.top < 0) r.OffsetRect(0, -r.top);

    // No timer is set if the window cannot be created.
    if (!CreateEx(WS_EX_TOPMOST, ClassName(), L"", WS_POPUP | WS_VISIBLE, r, parent, 0)) return;
    ShowWindow(SW_SHOWNORMAL);
    // The life timer closes the popup in OnTimer after 20 seconds.
    m_nTimerId = SetTimer(kLifeTimer, 20000, nullptr);
}

// ---- frame ------------------------------------------------------------------------------------

LRESULT CHinweisText::OnNcCalcSizeMsg(WPARAM, LPARAM lParam) {
    auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
    if (!p) return 0;
    // Returning 0 with rgrc[0] shrunk makes the client area the window less this border on each
    // side.
    const int border = m_bSimple ? 1 : 7;
    CRect c = p->rgrc[0];
    c.DeflateRect(border, border);
    p->rgrc[0] = c;
    return 0;
}

void CHinweisText::OnSize(UINT, int, int) {
    if (m_bSimple) return;
    CRect w;
    GetWindowRect(&w);
    // The region's right and bottom are one past the window, so its last row and column stay
    // inside; the corners are rounded with a 9-pixel ellipse. The window takes over the region.
    SetWindowRgn(CreateRoundRectRgn(0, 0, w.Width() + 1, w.Height() + 1, 9, 9), TRUE);
}

LRESULT CHinweisText::OnNcPaintMsg(WPARAM, LPARAM) {
    CWindowDC dc(this);
    CRect w;
    GetWindowRect(&w);
    // W and H are the last pixel column and row, in the window coordinates of CWindowDC.
    const int W = w.Width() - 1, H = w.Height() - 1;
    if (m_bSimple) {
        CPen* old = dc.SelectObject(&m_FramePen);
        dc.MoveTo(0, 0);
        dc.LineTo(W, 0);
        dc.LineTo(W, H);
        dc.LineTo(0, H);
        dc.LineTo(0, 0);
        dc.SelectObject(old);
        // Returning without default handling means this method draws the whole frame.
        return 0;
    }
    const int s = kCorner;
    // Each edge comes from one line of a corner image. The left and right edges stretch the bottom
    // row of the top corners downwards; the top and bottom edges stretch the right column of
    // TopLeft and BottomLeft across.
    auto stretchRow = [&](int image, const RECT& to) {
        if (!m_Corner[image].IsCreated()) return;
        dc.StretchBlt(to.left, to.top, to.right - to.left, to.bottom - to.top, &m_CornerDC[image], 0, s - 1,
                      s, 1, SRCCOPY);
    };
    auto stretchColumn = [&](int image, const RECT& to) {
        if (!m_Corner[image].IsCreated()) return;
        dc.StretchBlt(to.left, to.top, to.right - to.left, to.bottom - to.top, &m_CornerDC[image], s - 1, 0,
                      1, s, SRCCOPY);
    };
    auto corner = [&](int image, int x, int y) {
        if (!m_Corner[image].IsCreated() || !m_Mask[image].IsCreated()) return;
        dc.MaskBlt(x, y, s, s, &m_CornerDC[image], 0, 0, m_Mask[image], 0, 0, kMaskCopy);
    };
    corner(TopLeft, 0, 0);
    stretchRow(TopLeft, CRect(0, s, s, H - s));
    stretchRow(TopRight, CRect(W - s, s, W, H - s));
    stretchColumn(TopLeft, CRect(s, 0, W - s, s));
    stretchColumn(BottomLeft, CRect(s, H - s, W - s, H));
    corner(TopRight, W - s, 0);
    corner(BottomRight, W - s, H - s);
    corner(BottomLeft, 0, H - s);
    return 0;
}

// ---- painting -------------------------------------------------------------------------------

void CHinweisText::DrawBlock(CDC* dc, const SHintTextBlock& block, COLORREF colour) {
    dc->SetTextColor(colour);
    // Parts are drawn 2 pixels right and down from their layout rectangle; LinkAt shifts its hit
    // test by the same amount.
    for (const SHintTextPart& part : block.parts)
        dc->TextOutW(part.rect.left + 2, part.rect.top + 2, part.text);
}

void CHinweisText::DrawPieceMap(CDC* dc) {
    // Nothing is drawn when there are no pieces or when the layout left no room for the map.
    if (m_Pieces.empty() || m_rcPieces.Width() <= 0 || m_rcPieces.Height() <= 0) return;
    // The whole strip first takes the piece colour, and runs of missing pixels are painted over
    // it.
    dc->FillSolidRect(m_rcPieces, m_crPiece);
    const int w = m_rcPieces.Width(), h = m_rcPieces.Height();
    const std::vector<bool> missing = PieceMapMissing(m_Pieces, w, h);
    for (int x = 0; x < w; ++x) {
        // Runs of missing pixels in a column are filled at once.
        int y = 0;
        while (y < h) {
            // This uses the same index as PieceMapMissing: x * height + y.
            if (!missing[size_t(x) * size_t(h) + size_t(y)]) {
                ++y;
                continue;
            }
            int end = y;
            while (end < h && missing[size_t(x) * size_t(h) + size_t(end)])
                ++end;
            dc->FillSolidRect(m_rcPieces.left + x, m_rcPieces.top + y, 1, end - y, m_crMissing);
            y = end;
        }
    }
}

void CHinweisText::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    // The whole client area is painted here, since OnEraseBkgnd does no erasing.
    dc.FillSolidRect(client, RGB(255, 255, 255));
    if (!m_bSimple) {
        const COLORREF grey = RGB(150, 150, 150);
        // Non-simple popups get a grey dot in each corner of the client area.
        dc.FillSolidRect(client.left, client.top, 1, 1, grey);
        dc.FillSolidRect(client.right - 1, client.top, 1, 1, grey);
        dc.FillSolidRect(client.left, client.bottom - 1, 1, 1, grey);
        dc.FillSolidRect(client.right - 1, client.bottom - 1, 1, 1, grey);
    }
    dc.SelectObject(&m_TextFont);
    dc.SetBkMode(TRANSPARENT);
    if (!m_bDecoded) {
        // The raw text, never read as markup of the toolkit either.
        dc.SetTextColor(RGB(0, 0, 0));
        CRect r = client;
        r.OffsetRect(2, 2);
        dc.DrawTextW(m_strText, -1, &r, DT_NOPREFIX | DT_WORDBREAK);
    } else {
        for (const SHintTextBlock& block : m_Blocks) {
            dc.SelectObject(block.IsLink() ? &m_LinkFont : &m_TextFont);
            DrawBlock(&dc, block, block.IsLink() ? kLinkColour : RGB(0, 0, 0));
        }
        DrawPieceMap(&dc);
    }
    // The footer shares the client area's bottom row, right-aligned, and names the current view.
    CRect footer(client.left, client.bottom - kLineHeight, client.right - 1, client.bottom);
    dc.SelectObject(&m_LinkFont);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(m_crText);
    dc.DrawTextW(m_bDecoded ? L"Decoded Text" : L"Plain Text", -1, &footer,
                 DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

// ---- mouse and timers -----------------------------------------------------------------------

const SHintTextBlock* CHinweisText::LinkAt(CPoint point) const {
    for (const SHintTextBlock& block : m_Blocks) {
        if (!block.IsLink()) continue;
        for (const SHintTextPart& part : block.parts) {
            CRect r(part.rect);
            r.OffsetRect(2, 2);
            // The first link whose part contains the point wins. The pointer stays valid until the
            // next ParseMarkup.
            if (r.PtInRect(point)) return &block;
        }
    }
    return nullptr;
}

void CHinweisText::OnMouseMove(UINT, CPoint point) {
    if (!m_bDecoded) return;
    const SHintTextBlock* link = LinkAt(point);
    // Drawing happens only when the link under the cursor changes.
    if (link == m_pHovered) return;
    CClientDC dc(this);
    dc.SelectObject(&m_LinkFont);
    dc.SetBkMode(TRANSPARENT);
    // The text is drawn again, transparently, over itself in the new colour: the link the cursor
    // left turns green, and the one it entered turns red.
    if (m_pHovered) DrawBlock(&dc, *m_pHovered, kVisitedColour);
    if (link) DrawBlock(&dc, *link, kHoverColour);
    m_pHovered = link;
    SetCursor(LoadCursor(nullptr, link ? IDC_HAND : IDC_ARROW));
}

void CHinweisText::OnLButtonUp(UINT, CPoint) {
    // Only the hovered link opens, and any exception from opening it is swallowed.
    if (!m_bDecoded || !m_pHovered || m_pHovered->parts.empty()) return;
    // Targets come from torrents: only web addresses are opened, by the
    // desktop's browser, never through a shell.
    try {
        Platform::OpenWebAddress(m_pHovered->target);
    } catch (...) {
    }
}

void CHinweisText::OnLButtonDblClk(UINT, CPoint) {
    // Switching views drops the hover, since the plain view has no links, and repaints the whole
    // client area.
    m_bDecoded = !m_bDecoded;
    m_pHovered = nullptr;
    Invalidate(TRUE);
}

void CHinweisText::OnTimer(UINT_PTR id) {
    // The leave timer keeps the popup open while the cursor is inside the window. The timer
    // repeats, so the check runs again each period.
    if (id == kLeaveTimer) {
        POINT p{0, 0};
        GetCursorPos(&p);
        CRect r;
        GetWindowRect(&r);
        if (r.PtInRect(p)) return;
    }
    // Otherwise, and always for the life timer, the timer is stopped and the popup is closed.
    if (m_nTimerId) KillTimer(m_nTimerId);
    m_nTimerId = 0;
    DestroyWindow();
}

} // namespace TrelvanixGrafik
