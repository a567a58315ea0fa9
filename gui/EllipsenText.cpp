/*
 * Fits one text into the horizontal line strips that lie inside an ellipse. Layout builds two
 * linked lists of line rectangles from the ellipse's chord widths, the second list offset by half
 * a line. SetText fills both lists greedily, breaks at spaces or punctuation, recentres the text
 * vertically, and keeps the better list as the active layout. The CFont overloads only record the
 * request in m_Pending. Settle, which Draw and the accessors call, later runs that request with a
 * CFontMeasure, a memory DC with the font selected.
 */
#include "gui/EllipsenText.h"

#include <cmath>

#include "gui/Grafik.h"

namespace TrelvanixGrafik {

CFontMeasure::CFontMeasure(CFont* font) {
    m_dc.CreateCompatibleDC(nullptr);
    m_dc.SelectObject(font);
}

int CFontMeasure::LineHeight() {
    TEXTMETRICW tm{};
    m_dc.GetTextMetrics(&tm);
    return tm.tmHeight;
}

// GetTextExtentExPoint reports how many leading characters fit within width pixels, giving 0 when
// none fit.
int CFontMeasure::FitCount(const CStringW& text, int width) {
    int fit = 0;
    m_dc.GetTextExtentExPoint(text, text.GetLength(), width, &fit, nullptr, nullptr);
    return fit;
}

CEllipsenText::~CEllipsenText() {
    Clear();
}

// Pending work is dropped as well, so a later Settle does nothing. The text and the line counts
// are kept.
void CEllipsenText::Clear() {
    m_Pending = SPending{};
    for (auto& head : m_pLines) {
        // Unlinked one by one, so a long list does not recurse.
        while (head)
            head = std::move(head->next);
    }
}

// Only records the box, and the old lines stay until Settle. Because box is now set, a following
// SetText with a font only swaps the font.
void CEllipsenText::Layout(int x, int y, int width, int height, CFont* font) {
    m_nX = x;
    m_nY = y;
    m_Pending.font = font;
    m_Pending.box = true;
    m_Pending.width = width;
    m_Pending.height = height;
}

void CEllipsenText::SetText(const CStringW& text, CFont* font) {
    m_strText = text;
    // A box waiting for its lines lays this text out with them.
    if (m_Pending.font && m_Pending.box) {
        m_Pending.font = font;
        return;
    }
    // No lines (no box yet): only stored, as the measured call would do.
    if (!m_pLines[0] && !m_pLines[1]) return;
    // A text-only request: Settle redistributes the text over the existing lines with this font.
    m_Pending.font = font;
}

void CEllipsenText::Settle() const {
    if (!m_Pending.font) return;
    // The request is copied and reset before it runs, so the SetText called below does not see the
    // box still pending and rebuild it again.
    const SPending pending = m_Pending;
    m_Pending = SPending{};
    // The accessors are const, yet the delayed layout rebuilds the lines, hence this cast
    // alongside the mutable m_Pending.
    auto* self = const_cast<CEllipsenText*>(this);
    CFontMeasure measure(pending.font);
    if (pending.box)
        self->Layout(m_nX, m_nY, pending.width, pending.height, measure);
    else
        self->SetText(m_strText, measure);
}

void CEllipsenText::Layout(int x, int y, int width, int height, ITextMeasure& measure) {
    m_Pending = SPending{};
    m_nX = x;
    m_nY = y;
    const int rx = width / 2, ry = height / 2;
    const int h = measure.LineHeight();
    Clear();
    if (h > 0) {
        // Layout 0 starts at half the leftover height, and layout 1 half a line lower with one
        // line fewer. For example, height 100 and h 16 give rows 6, first lines at 2 and 10, and
        // counts 6 and 5.
        const int rows = std::max(height, 0) / h;
        m_nLineCount[0] = rows;
        m_nLineCount[1] = rows - 1;
        const int first[2] = {(height % h) / 2, (height % h) / 2 + h / 2};
        for (int layout = 0; layout < 2; ++layout) {
            if (m_nLineCount[layout] < 0) continue;
            SLine* tail = nullptr;
            for (int k = 0; k <= m_nLineCount[layout]; ++k) {
                const int v = first[layout] + k * h;
                // This is the half chord of the ellipse at height v, rx*sqrt(1-((ry-v)/ry)^2). For
                // example, rx 83, ry 50 and v 2 give about 23.2, so T is 23.
                const double t = rx * std::sin(std::acos(double(ry - v) / ry));
                const int T = TruncToInt(t), V = v; // no number: a line of no width, left empty
                RECT r;
                // The chord is taken at the strip's edge farthest from the centre, so the
                // rectangle stays inside the ellipse. A strip whose v falls in [ry, ry+h) gets no
                // line.
                if (v < ry)
                    r = RECT{x + rx - T, y + V, x + rx + T, y + V + h};
                else if (v >= ry + h)
                    r = RECT{x + rx - T, y + V - h, x + rx + T, y + V};
                else
                    continue;
                auto line = std::make_unique<SLine>();
                line->rect = r;
                SLine* raw = line.get();
                // The raw tail pointer appends in constant time, while ownership runs through the
                // next chain.
                if (tail)
                    tail->next = std::move(line);
                else
                    m_pLines[layout] = std::move(line);
                tail = raw;
            }
        }
    } else {
        m_nLineCount[0] = m_nLineCount[1] = 0;
    }
    SetText(m_strText, measure);
}

void CEllipsenText::SetText(const CStringW& text, ITextMeasure& measure) {
    // A box still waiting for its lines gets them first.
    if (m_Pending.font && m_Pending.box) {
        const SPending pending = m_Pending;
        m_Pending = SPending{};
        CFontMeasure boxMeasure(pending.font);
        m_strText = text;
        Layout(m_nX, m_nY, pending.width, pending.height, boxMeasure);
    }
    m_Pending = SPending{};
    static const wchar_t kBreaks[] = L" \\.()[]{}-+!_";
    // The value 1000 only ensures that the first layout with lines is taken at first.
    int bestChars = 0, bestLines = 1000;
    m_strText = text;
    for (int layout = 0; layout < 2; ++layout) {
        CStringW remaining = text;
        // A layout without lines ends the call, so the choice made for layout 0 stands when layout
        // 1 is empty.
        if (!m_pLines[layout]) return;
        if (text.IsEmpty()) {
            // Nothing to place: no line of either layout keeps an old text.
            for (auto& head : m_pLines)
                for (SLine* l = head.get(); l; l = l->next.get())
                    l->text.Empty();
            return;
        }
        for (SLine* l = m_pLines[layout].get(); l; l = l->next.get())
            l->text.Empty();
        const int count = m_nLineCount[layout];
        int total = 0, skip = 0, used = 0;
        for (;;) {
            SLine* line = m_pLines[layout].get();
            for (int i = 0; i < skip && line; ++i)
                line = line->next.get();
            used = 0;
            for (; line && !remaining.IsEmpty(); line = line->next.get()) {
                const int w = line->rect.right - line->rect.left;
                int n = 0;
                if (w <= 0) {
                    line->text.Empty();
                } else {
                    n = measure.FitCount(remaining, w);
                    if (n >= remaining.GetLength()) {
                        n = remaining.GetLength();
                        line->text = remaining;
                        remaining.Empty();
                    } else {
                        const CStringW part = remaining.Left(n);
                        // Only the first break character in kBreaks order found in the fitted part
                        // is used. The cut moves just after its last occurrence when that lies
                        // past the middle. For example, with n 20, a space at 14 gives n 15, while
                        // a space at 6 keeps the cut at 20.
                        for (const wchar_t* c = kBreaks; *c; ++c) {
                            const int p = part.ReverseFind(*c);
                            if (p < 0) continue;
                            if (p > n / 2) n = p + 1;
                            break;
                        }
                        line->text = remaining.Left(n);
                        line->text.TrimRight();
                        remaining = remaining.Mid(n);
                        remaining.TrimLeft();
                    }
                }
                total += n;
                ++used;
            }
            if (!line || !remaining.IsEmpty()) break; // the lines ran out
            // The text ran out with lines left: move it down so that about as
            // many lines stay empty below as above.
            int spare = count - used;
            // For example, count 6 and used 2 give spare 2, so the text is laid again starting at
            // the third line. On the next pass skip equals spare, which ends the loop. A spare of
            // 1 moves the text down by one line.
            if (spare == 0) break;
            if (spare != 1) spare /= 2;
            if (skip >= spare || spare > count / 2) break;
            remaining = text;
            skip = spare;
            SLine* l = m_pLines[layout].get();
            for (int i = 0; i < skip && l; ++i, l = l->next.get())
                l->text.Empty();
        }
        // A later layout wins only if it places at least as many characters in strictly fewer
        // lines.
        if (total >= bestChars && used < bestLines) {
            m_nActiveLayout = layout;
            bestChars = total;
            bestLines = used;
        }
    }
}

void CEllipsenText::Draw(COLORREF colour, CDC* dc) const {
    // Any waiting font layout runs first, so the lines drawn match the latest box and text.
    Settle();
    for (const SLine* l = m_pLines[m_nActiveLayout].get(); l; l = l->next.get()) {
        dc->SetTextColor(colour);
        RECT r = l->rect;
        dc->DrawText(l->text, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    }
}

} // namespace TrelvanixGrafik
