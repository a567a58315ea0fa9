/*
 * Draws a torrent's state either as an elliptic gauge with four needle-driven sectors or as a
 * one-line strip of text columns. Upload sits on the left, download on the right, progress across
 * the top and countdown across the bottom. Colour sets are process-wide and loaded by the first
 * window, and pre-rendered pixel arrays are shared by windows of equal size, one cache per layout
 * index. OnSize computes a full and a two-thirds layout, fetches the images and sets the window
 * region. Needle setters move endpoints in the current layout; each paint copies a background
 * array, floods each sector up to its needle, swaps marked pixels for the swept array and draws
 * the labels.
 */
#include "gui/Diagramm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gui/MemDC.h"

namespace TrelvanixGrafik {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr UINT kLabelFormat = DT_CENTER | DT_VCENTER | DT_SINGLELINE;
// Strip text height, and the bound below which DrawStripRate looks for a font that fits.
constexpr int kStripFontHeight = 14;

void CreateGaugeFont(CFont& font, int height, const wchar_t* face) {
    // Deleting first lets the same CFont be recreated on every resize; a null face is passed as an
    // empty name.
    font.DeleteObject();
    font.CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_TT_ALWAYS,
                     ANTIALIASED_QUALITY, FF_MODERN | VARIABLE_PITCH, face ? face : L"");
}

void InitNeedle(SDiagrammNeedle& n, double maximum, double value, double spare) {
    n.startAngle = kPi / 4;
    n.sweep = kPi / 4;
    n.maximum = maximum;
    n.value = value;
    n.spare = spare;
    // Gives sweep / maximum for both maxima the constructor passes (1 and 100); ComputeLayout
    // later replaces the start, the sweep and this rate.
    n.anglePerUnit = maximum == 1.0 ? n.sweep : n.sweep * 0.01;
}

} // namespace

SDiagrammColors CDiagramm::s_Colors{};
bool CDiagramm::s_bColorsTried = false;
int CDiagramm::s_nWindowCount = 0;
// Indexed by layout: 0 holds full-size images, 1 the two-thirds ones.
std::vector<std::shared_ptr<SDiagrammImages>> CDiagramm::s_Images[2];

BEGIN_MESSAGE_MAP(CDiagramm, CWnd)
END_MESSAGE_MAP()

CDiagramm::CDiagramm(const CStringW& folder, const CStringW& fileName, const CStringW& colorSchemePath,
                     const wchar_t* fontFace, COLORREF base)
    : m_strColorSchemePath(colorSchemePath), m_strFolder(folder), m_strFileName(fileName),
      m_pszFontFace(fontFace) {
    for (auto& l : m_Layouts) {
        InitNeedle(l.download, 100.0, 1.0, 20.0);
        InitNeedle(l.upload, 100.0, 1.0, 90.0);
        InitNeedle(l.countdown, 100.0, 1.0, 0.0);
        InitNeedle(l.progress, 1.0, 0.1, 0.0);
        l.title.SetText(fileName, &l.titleFont); // no lines yet: only stored
    }
    m_strTitle = folder + fileName;
    // Only the first window loads colours, with its own scheme path and base colour. The flag is
    // set before loading, so a failed load is not retried and later windows' arguments are never
    // used.
    if (!s_bColorsTried) {
        s_bColorsTried = true;
        LoadDiagrammColors(m_strColorSchemePath, base, s_Colors);
    }
    ++s_nWindowCount;
}

// The count stays at one or more once a window was made, so FreeSharedImages still clears the
// caches after the last window is gone.
CDiagramm::~CDiagramm() {
    // The shared images outlive the windows (until FreeSharedImages).
    if (s_nWindowCount > 1) --s_nWindowCount;
}

const wchar_t* CDiagramm::ClassName() {
    // Registered once, on the first call, through the function-local static.
    static const wchar_t* const name = AfxRegisterWndClass(CS_SAVEBITS | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW,
                                                           LoadCursor(nullptr, IDC_CROSS), nullptr, nullptr);
    return name;
}

bool CDiagramm::Create(const CStringW& name, const POINT* pos, CWnd* parent, bool stripMode) {
    m_bStripMode = stripMode;
    // A null position places the window at the parent's origin.
    POINT p = pos ? *pos : POINT{0, 0};
    CRect r(p.x, p.y, p.x + GetLayoutWidth(), p.y + GetLayoutHeight());
    if (!CreateEx(0, ClassName(), name, WS_CHILD | WS_VISIBLE, r, parent, 0)) return false;
    ShowWindow(SW_SHOW);
    return true;
}

int CDiagramm::OnCreate(LPCREATESTRUCT cs) {
    // Asks for one hover and one leave notification; TrackMouseEvent tracking ends once such a
    // message is sent.
    TRACKMOUSEEVENT tme{sizeof(TRACKMOUSEEVENT), TME_LEAVE | TME_HOVER, m_hWnd, HOVER_DEFAULT};
    TrackMouseEvent(&tme);
    return CWnd::OnCreate(cs);
}

// Needles.

void CDiagramm::SetNeedle(const SDiagrammLayout& l, SDiagrammNeedle& n, double value) {
    // NaN and values above the maximum pin to the maximum; values below zero are not clamped.
    if (std::isnan(value) || value > n.maximum) value = n.maximum;
    n.value = value;
    // Angle zero points straight down, because x uses the sine, y uses the cosine and y grows
    // downward. Example: centre (99, 99), outer radius 94 and inner radius 74 at angle 0 give
    // outer (99, 195) and inner (99, 171); the +2 and -2 margins let the needle cross both rings.
    double a = n.startAngle - n.anglePerUnit * value;
    if (!std::isfinite(a)) a = n.startAngle; // an infinite value has no angle
    const double s = std::sin(a), c = std::cos(a);
    n.outerX = TruncToInt(l.centreX + s * (l.outerRadiusX + 2));
    n.outerY = TruncToInt(l.centreY + c * (l.outerRadiusY + 2));
    n.innerX = TruncToInt(l.centreX + s * (l.innerRadiusX - 2));
    n.innerY = TruncToInt(l.centreY + c * (l.innerRadiusY - 2));
}

void CDiagramm::SetProgressNeedle(double value) {
    SetNeedle(CurrentLayout(), CurrentLayout().progress, value);
}
void CDiagramm::SetTimeNeedle(double value) {
    SetNeedle(CurrentLayout(), CurrentLayout().countdown, value);
}
void CDiagramm::SetDownloadNeedle(double value) {
    SetNeedle(CurrentLayout(), CurrentLayout().download, value);
}
void CDiagramm::SetUploadNeedle(double value) {
    SetNeedle(CurrentLayout(), CurrentLayout().upload, value);
}

void CDiagramm::SetRateScales(double uploadMaximum, double downloadMaximum) {
    SDiagrammLayout& l = CurrentLayout();
    // A maximum of 1 or less, or NaN, becomes 1, which keeps the division below finite.
    if (!(uploadMaximum > 1)) uploadMaximum = 1;
    if (!(downloadMaximum > 1)) downloadMaximum = 1;
    l.upload.maximum = uploadMaximum;
    l.upload.anglePerUnit = l.upload.sweep / uploadMaximum;
    // The needles are re-placed at their stored values, so a value above a lowered maximum is
    // pinned to it now. Only the current layout is rescaled.
    SetNeedle(l, l.upload, l.upload.value);
    l.download.maximum = downloadMaximum;
    l.download.anglePerUnit = l.download.sweep / downloadMaximum;
    SetNeedle(l, l.download, l.download.value);
}

void CDiagramm::SetLayout(int index) {
    // Any non-zero index selects the two-thirds layout.
    index = index ? 1 : 0;
    if (index == m_nLayout) return;
    m_nLayout = index;
    ApplyRegion();
}

void CDiagramm::SetTitle(const CStringW& title) {
    m_strTitle = title;
    // Only the current layout's title text changes; the other layout keeps its old text.
    CurrentLayout().title.SetText(title, &CurrentLayout().titleFont);
}

void CDiagramm::FreeSharedImages() {
    // Windows hold their own shared_ptr to their images, so arrays in use stay alive until each
    // window re-fetches.
    if (s_nWindowCount == 0) return;
    s_Images[0].clear();
    s_Images[1].clear();
}

// Geometry.

void CDiagramm::OnSize(UINT type, int cx, int cy) {
    Default();
    // A minimised window keeps its layouts, and OnPaint skips drawing until the next non-minimised
    // size.
    if (type == SIZE_MINIMIZED) {
        m_bMinimised = true;
        return;
    }
    m_bMinimised = false;
    const CRect window(0, 0, cx, cy);
    for (auto& l : m_Layouts)
        l.region.DeleteObject();
    ComputeLayout(m_Layouts[0], cx, cy, 20);
    // Layout 1 is two thirds of the window with half the ring width: for a 300 x 300 window it is
    // 200 x 200 with scale 10.
    ComputeLayout(m_Layouts[1], 2 * cx / 3, 2 * cy / 3, 10);
    if (m_bStripMode) ComputeStripGeometry(window);
    for (int i = 0; i < 2; ++i)
        m_pImages[i] = m_bStripMode ? nullptr : SharedImages(i);
    ApplyRegion();
}

void CDiagramm::ComputeLayout(SDiagrammLayout& l, int cx, int cy, int s) {
    l.width = cx;
    l.height = cy;
    l.scale = s;
    // Example: cx 200, cy 120 and s 20 give centre (99, 59), outer radii 94 and 54, and inner
    // radii 74 and 34.
    l.centreX = float(cx) * 0.5f - 1.0f;
    l.centreY = float(cy) * 0.5f - 1.0f;
    l.outerRadiusX = l.centreX - 5.0f;
    l.outerRadiusY = l.centreY - 5.0f;
    l.innerRadiusX = l.outerRadiusX - float(s);
    l.innerRadiusY = l.outerRadiusY - float(s);

    // Fonts are 0.6 of the ring width: 12 for scale 20 and 6 for scale 10.
    const int fontHeight = int(s * 0.6);
    CreateGaugeFont(l.labelFont, fontHeight, L"Tahoma");
    CreateGaugeFont(l.titleFont, fontHeight, m_pszFontFace);
    CreateGaugeFont(l.uploadFont, fontHeight, m_pszFontFace);
    CreateGaugeFont(l.downloadFont, fontHeight, m_pszFontFace);
    l.outlinePen.DeleteObject();
    l.outlinePen.CreatePen(PS_SOLID, int(s * 0.15), 0x5A5A5A);

    // The dividing lines' end points use sin D for x and cos D for y, mirrored into all four
    // quadrants; for a square window D is π/4.
    m_fDiagonalAngle = std::atan2(l.centreY, l.centreX);
    const double D = m_fDiagonalAngle;
    const double cxD = l.centreX, cyD = l.centreY;
    const double mo = std::sin(D) * l.outerRadiusX, no = std::cos(D) * l.outerRadiusY;
    const double mi = std::sin(D) * l.innerRadiusX, ni = std::cos(D) * l.innerRadiusY;
    auto point = [](double x, double y) { return POINT{TruncToInt(x), TruncToInt(y)}; };
    l.outerDiagonal[SDiagrammLayout::UpperLeft] = point(cxD - mo, cyD - no);
    l.outerDiagonal[SDiagrammLayout::LowerLeft] = point(cxD - mo, cyD + no);
    l.outerDiagonal[SDiagrammLayout::UpperRight] = point(cxD + mo, cyD - no);
    l.outerDiagonal[SDiagrammLayout::LowerRight] = point(cxD + mo, cyD + no);
    l.innerDiagonal[SDiagrammLayout::UpperLeft] = point(cxD - mi, cyD - ni);
    l.innerDiagonal[SDiagrammLayout::LowerLeft] = point(cxD - mi, cyD + ni);
    l.innerDiagonal[SDiagrammLayout::UpperRight] = point(cxD + mi, cyD - ni);
    l.innerDiagonal[SDiagrammLayout::LowerRight] = point(cxD + mi, cyD + ni);

    auto needle = [&](SDiagrammNeedle& n, double start, double sweep) {
        n.startAngle = start;
        n.sweep = sweep;
        n.anglePerUnit = sweep / n.maximum;
        SetNeedle(l, n, n.value);
    };
    // Each sector spans the gap between two dividing lines, kept 0.01 to 0.02 rad clear of them.
    // Upload climbs from lower-left to upper-left and download from lower-right to upper-right;
    // progress crosses the top and countdown the bottom, both left to right. A negative sweep
    // turns the needle the other way, because SetNeedle subtracts anglePerUnit * value.
    needle(l.upload, -D - 0.02, 2 * (kPi / 2 - D - 0.02));
    needle(l.download, D + 0.01, -2 * (kPi / 2 - D - 0.01));
    needle(l.countdown, -(D - 0.01), -2 * (D - 0.01));
    needle(l.progress, D - kPi - 0.01, 2 * (D - 0.01));

    const POINT& oll = l.outerDiagonal[SDiagrammLayout::LowerLeft];
    const POINT& ill = l.innerDiagonal[SDiagrammLayout::LowerLeft];
    const POINT& olr = l.outerDiagonal[SDiagrammLayout::LowerRight];
    const POINT& ilr = l.innerDiagonal[SDiagrammLayout::LowerRight];
    const POINT& oul = l.outerDiagonal[SDiagrammLayout::UpperLeft];
    const POINT& our = l.outerDiagonal[SDiagrammLayout::UpperRight];
    // The rate labels sit in s-wide boxes just outside the lower inner corners, at the mid height
    // of the lower dividing lines. The countdown and progress labels fill the band between the
    // rings at the bottom and at the top.
    const int xl = ill.x - 7, ym = (oll.y + ill.y) / 2, xr = ilr.x + 9;
    l.upload.labelRect = RECT{xl - s, ym - 10, xl, ym + 4};
    l.download.labelRect = RECT{xr, ym - 10, xr + s, ym + 4};
    l.countdown.labelRect = RECT{oll.x, TruncToInt(double(l.innerRadiusY) + l.centreY), olr.x,
                                 TruncToInt(double(l.centreY) + l.outerRadiusY)};
    l.progress.labelRect = RECT{oul.x, TruncToInt(double(l.centreY) - l.outerRadiusY), our.x,
                                TruncToInt(double(l.centreY) - l.innerRadiusY)};

    // The title is laid out in the inner ellipse's bounding box.
    l.title.Layout(TruncToInt(double(l.centreX) - l.innerRadiusX),
                   TruncToInt(double(l.centreY) - l.innerRadiusY), TruncToInt(2.0 * l.innerRadiusX),
                   TruncToInt(2.0 * l.innerRadiusY), &l.titleFont);
}

void CDiagramm::ComputeStripGeometry(const CRect& w) {
    // Columns have fixed widths from the right, 4 px in: upload 40, download 41, countdown 50 and
    // progress 60. The title takes the rest after a square as wide as the strip is high. Example:
    // a 400 x 24 strip puts the title at x 25 to 199.
    const int L = w.left, T = w.top, R = w.right, B = w.bottom, r = R - 4;
    m_Strip.client = CRect(L, T, R, B);
    m_Strip.square = CRect(L, T, L + B - T, B);
    m_Strip.square.DeflateRect(6, 7);
    m_Strip.title = CRect(L + B - T + 1, T, r - 197, B);
    m_Strip.progress = CRect(r - 193, T, r - 133, B);
    m_Strip.countdown = CRect(r - 132, T, r - 82, B);
    m_Strip.download = CRect(r - 81, T, r - 41, B);
    m_Strip.upload = CRect(r - 40, T, r, B);
    CreateGaugeFont(m_Strip.font, kStripFontHeight, m_pszFontFace);
}

void CDiagramm::ApplyRegion() {
    SDiagrammLayout& l = CurrentLayout();
    // Regions exclude their right and bottom edges, hence the +1. Detach hands the handle to the
    // window, which owns it after SetWindowRgn, and leaves the CRgn free for the next call.
    if (m_bStripMode)
        l.region.CreateRoundRectRgn(0, 0, m_Strip.client.right + 1, m_Strip.client.bottom + 1, 7, 7);
    else
        l.region.CreateEllipticRgn(0, 0, l.width + 1, l.height + 1);
    SetWindowRgn(l.region.Detach(), TRUE);
}

int CDiagramm::SurfaceSet() const {
    // Hovering switches the surface colours to set 2, while text keeps the display state's set.
    return m_bHover ? 2 : TextSet();
}

// A state outside 0..4 (never set by the torrent window) paints with set 0
// instead of reading past the colour record.
int CDiagramm::TextSet() const {
    return (m_nDisplayState >= 0 && m_nDisplayState <= 4) ? m_nDisplayState : 0;
}

// Shared images.

std::shared_ptr<SDiagrammImages> CDiagramm::SharedImages(int layout) {
    const SDiagrammLayout& l = m_Layouts[layout];
    auto& cache = s_Images[layout];
    // Images are kept per size: a gauge never paints with arrays rendered
    // for another size.
    for (const auto& e : cache)
        if (e->width == l.width && e->height == l.height && e->scale == l.scale) return e;
    // Before a new size is rendered, entries held only by the cache (use count 1) are dropped.
    // Arrays of an old size therefore go at a later render once no window points at them.
    std::erase_if(cache, [](const std::shared_ptr<SDiagrammImages>& e) { return e.use_count() == 1; });
    auto images = std::make_shared<SDiagrammImages>();
    RenderImages(*images, l);
    cache.push_back(images);
    return images;
}

void CDiagramm::RenderImages(SDiagrammImages& img, const SDiagrammLayout& l) {
    // Negative sizes allocate nothing but are stored as given, so the cache compares the layout's
    // own values.
    const int w = std::max(l.width, 0), h = std::max(l.height, 0), s = l.scale;
    img.width = l.width;
    img.height = l.height;
    img.scale = s;
    img.info = BITMAPINFO{};
    // 40 is the header size; the bitmap is 32 bits per pixel, uncompressed, with biSizeImage = w *
    // h * 4. PaintGauge negates the height on a copy to draw top-down.
    img.info.bmiHeader =
        BITMAPINFOHEADER{40, w, h, 1, 32, BI_RGB, DWORD(size_t(w) * size_t(h) * 4), 0, 0, 0, 0};
    const size_t n = size_t(w) * size_t(h);
    img.work.reset(new std::uint32_t[n]());
    SetTarget(img.work.get(), w, h);
    // Each colour set renders its rings and lines once into the work array, and that copy starts
    // both its background and its swept array.
    for (int k = 0; k < 5; ++k) {
        DrawBase(l, s_Colors[size_t(k)]);
        img.background[k].reset(new std::uint32_t[n]);
        img.swept[k].reset(new std::uint32_t[n]);
        std::copy_n(img.work.get(), n, img.background[k].get());
        std::copy_n(img.work.get(), n, img.swept[k].get());
    }
    for (int swept = 0; swept < 2; ++swept) {
        for (int k = 0; k < 5; ++k) {
            const SDiagrammColorSet& set = s_Colors[size_t(k)];
            std::uint32_t* pixels = swept ? img.swept[k].get() : img.background[k].get();
            SetTarget(pixels, w, h);
            // The centre pixel is the set's plain background after DrawBase, so it is the compare
            // value for every flood below. The seeds at s / 2 + 6 from an edge fall in the band
            // between the rings; for s 20 that is 16 px, between the rings at about 4 and 24.
            const std::uint32_t compare = GetPixel(w / 2, h / 2);
            FloodFill(s / 2 + 6, h / 2, ColorToPixel(swept ? set.uploadSwept : set.uploadEmpty), compare);
            FloodFill(w - s / 2 - 6, h / 2, ColorToPixel(swept ? set.downloadSwept : set.downloadEmpty),
                      compare);
            FloodFill(w / 2, s / 2 + 6, ColorToPixel(swept ? set.progressSwept : set.progressEmpty), compare);
            FloodFill(w / 2, h - s / 2 - 6, ColorToPixel(swept ? set.countdownSwept : set.countdownEmpty),
                      compare);
            // Inside the inner ring both arrays take the set's centre colour.
            FloodFill(w / 2, h / 2, ColorToPixel(set.centre), compare);
            DrawTicks(l, set);
            DrawBevel(l, set);
            // Flooded pixels may be entered again by the sector fills of a
            // paint; rings and lines keep their stop bit.
            for (size_t i = 0; i < n; ++i)
                if ((pixels[i] >> 24) == 0x03) pixels[i] &= kColourMask;
        }
    }
    // Leaves the drawing target on the work array instead of the last set's swept array.
    SetTarget(img.work.get(), w, h);
}

void CDiagramm::DrawBase(const SDiagrammLayout& l, const SDiagrammColorSet& set) {
    // Rings and dividing lines carry kStop, which the sector seeds test; the background carries
    // none.
    const std::uint32_t border = ColorToPixel(set.Ramp(0)) | kStop;
    const std::uint32_t background = ColorToPixel(set.background);
    std::fill_n(m_pPixels, size_t(m_nWidth) * size_t(m_nHeight), background);
    const double cx = double(l.centreX) + 0.5, cy = double(l.centreY) + 0.5;
    auto plot = [&](double t) {
        const double st = std::sin(t), ct = std::cos(t);
        const double radii[2][2] = {{l.outerRadiusX, l.outerRadiusY}, {l.innerRadiusX, l.innerRadiusY}};
        for (const auto& r : radii) {
            const double dx = r[0] * st, dy = r[1] * ct;
            SetPixel(TruncToInt(cx + dx), TruncToInt(cy + dy), border);
            SetPixel(TruncToInt(cx - dx), TruncToInt(cy + dy), border);
            SetPixel(TruncToInt(cx + dx), TruncToInt(cy - dy), border);
            SetPixel(TruncToInt(cx - dx), TruncToInt(cy - dy), border);
        }
    };
    // One quarter is walked and mirrored into the other three. A point is plotted only when the
    // outer ring moved at least 0.7 px in x or y since the last plot.
    double lastX = 0, lastY = l.outerRadiusY;
    plot(0);
    for (double t = 0.001; t <= 1.5865043342113494; t += 0.001) {
        const double x = std::sin(t) * l.outerRadiusX, y = std::cos(t) * l.outerRadiusY;
        if (std::fabs(x - lastX) >= 0.7 || std::fabs(y - lastY) >= 0.7) {
            plot(t);
            lastX = x;
            lastY = y;
        }
    }
    for (int q : {SDiagrammLayout::LowerLeft, SDiagrammLayout::UpperLeft, SDiagrammLayout::LowerRight,
                  SDiagrammLayout::UpperRight})
        DrawLine(l.outerDiagonal[q].x, l.outerDiagonal[q].y, l.innerDiagonal[q].x, l.innerDiagonal[q].y,
                 border);
}

void CDiagramm::DrawTicks(const SDiagrammLayout& l, const SDiagrammColorSet& set) {
    const std::uint32_t colour = ColorToPixel(set.Ramp(0));
    const float A = l.outerRadiusX - 1, B = l.outerRadiusY - 1;
    // Ticks start at the upload needle's start and step 0.2 rad. Each is a radial stroke of 8
    // radii, each radius drawn twice, mirrored left and right so both rate dials get it. The walk
    // stops once the angle passes the upload sweep by 0.2, or after 64 ticks.
    float angle = float(l.upload.startAngle);
    for (int tick = 0; tick < 64; ++tick) {
        angle -= 0.2f;
        const float sa = std::sin(angle), ca = std::cos(angle);
        for (int i = 0; i < 16; ++i) {
            const int r = i / 2;
            const float x = (A - float(r)) * sa, y = (B - float(r)) * ca;
            BlendPixel(l.centreX + x, l.centreY + y + 0.8f, colour, 1.0f);
            BlendPixel(l.centreX - x, l.centreY + y + 0.8f, colour, 1.0f);
        }
        if (!(std::fabs(angle) < l.upload.sweep + 0.2)) break;
    }
}

void CDiagramm::DrawBevel(const SDiagrammLayout& l, const SDiagrammColorSet& set) {
    static const int steps[6] = {0, 1, 2, 2, 1, 0};
    // Six outer rings run inward from outer radius + 3, and their ramp steps and alphas peak in
    // the middle. The six inner rings shrink by 2/3 px each from inner radius + 1.
    const float alphas[6] = {0.5f, 2.0f / 3.0f, 5.0f / 6.0f, 5.0f / 6.0f, 2.0f / 3.0f, 0.5f};
    std::uint32_t colours[6];
    for (int i = 0; i < 6; ++i)
        colours[i] = ColorToPixel(set.Ramp(steps[i]));
    const float cx = l.centreX, cy = l.centreY;

    // Four mirrored dots per ring; on the axes the mirrors coincide and the
    // dot is drawn once.
    auto plot = [&](double t) {
        const double st = std::sin(t), ct = std::cos(t);
        for (int i = 0; i < 6; ++i) {
            const float dx = float((l.outerRadiusX + 3 - i) * st), dy = float((l.outerRadiusY + 3 - i) * ct);
            // A soft 2 x 2 dot at (x, y) is centred on x + 1: shift it onto the ring.
            BlendDot(cx - 0.5f + dx, cy - 0.5f + dy, colours[i], alphas[i]);
            if (dx != 0) BlendDot(cx - 0.5f - dx, cy - 0.5f + dy, colours[i], alphas[i]);
            if (dy != 0) BlendDot(cx - 0.5f + dx, cy - 0.5f - dy, colours[i], alphas[i]);
            if (dx != 0 && dy != 0) BlendDot(cx - 0.5f - dx, cy - 0.5f - dy, colours[i], alphas[i]);
        }
        for (int i = 0; i < 6; ++i) {
            const double shrink = 2.0 * i / 3.0;
            const float dx = float((l.innerRadiusX + 1 - shrink) * st);
            const float dy = float((l.innerRadiusY + 1 - shrink) * ct);
            BlendPixel(cx + dx, cy + dy, colours[i], alphas[i]);
            if (dx != 0) BlendPixel(cx - dx, cy + dy, colours[i], alphas[i]);
            if (dy != 0) BlendPixel(cx + dx, cy - dy, colours[i], alphas[i]);
            if (dx != 0 && dy != 0) BlendPixel(cx - dx, cy - dy, colours[i], alphas[i]);
        }
    };
    const double rx = l.outerRadiusX + 3.0, ry = l.outerRadiusY + 3.0;
    double lastX = 0, lastY = ry;
    plot(0);
    // A point is plotted only when the outer bevel ring moved at least 1 px.
    for (double t = 0.001; t < kPi / 2; t += 0.001) {
        const double x = std::sin(t) * rx, y = std::cos(t) * ry;
        if (std::fabs(x - lastX) >= 1.0 || std::fabs(y - lastY) >= 1.0) {
            plot(t);
            lastX = x;
            lastY = y;
        }
    }
    plot(kPi / 2); // closes the quarter walks at the left and right ends

    // Soft edges beside the four dividing lines, between the rims.
    const std::uint32_t edge = ColorToPixel(set.Ramp(1));
    for (int q = 0; q < 4; ++q) {
        const double x0 = l.innerDiagonal[q].x, y0 = l.innerDiagonal[q].y;
        const double x1 = l.outerDiagonal[q].x, y1 = l.outerDiagonal[q].y;
        const double len = std::hypot(x1 - x0, y1 - y0);
        if (!(len > 0)) continue;
        const double nx = -(y1 - y0) / len, ny = (x1 - x0) / len;
        // Two samples per ring-width pixel: scale 20 gives 39 points between the corners, each
        // blended one pixel to either side along the normal.
        const int count = 2 * std::max(l.scale, 1);
        for (int j = 1; j < count; ++j) {
            const double x = x0 + (x1 - x0) * j / count, y = y0 + (y1 - y0) * j / count;
            BlendPixel(float(x + nx), float(y + ny), edge, 0.35f);
            BlendPixel(float(x - nx), float(y - ny), edge, 0.35f);
        }
    }
}

// Painting.

void CDiagramm::DrawNeedleEdge(const SDiagrammLayout& l, float x0, float y0, float x1, float y1,
                               std::uint32_t colour) {
    // The needle is split into scale steps, and the first dot sits 3.5 steps in from the outer
    // end. Example: scale 20 gives alphas 0.1, 0.3, 0.7, eight full dots, 0.7, 0.3 and 0.1,
    // spanning steps 3.5 to 16.5. Scale 12 or less draws only the three fade-in dots.
    const int n = l.scale;
    if (n <= 0) return;
    const float dx = (x1 - x0) / float(n), dy = (y1 - y0) / float(n);
    float alphas[64];
    int count = 0;
    alphas[count++] = 0.1f;
    alphas[count++] = 0.3f;
    alphas[count++] = 0.7f;
    if (n > 12) {
        // Stopping at 60 leaves room for the three closing alphas, 63 at most in the 64-slot
        // array.
        for (int i = 0; i < n - 12 && count < 60; ++i)
            alphas[count++] = 1.0f;
        alphas[count++] = 0.7f;
        alphas[count++] = 0.3f;
        alphas[count++] = 0.1f;
    }
    float x = x0 + 3.5f * dx, y = y0 + 3.5f * dy;
    for (int i = 0; i < count; ++i) {
        BlendDot(x, y, colour, alphas[i]);
        x += dx;
        y += dy;
    }
}

void CDiagramm::FillSector(const SDiagrammLayout& l, const SDiagrammNeedle& n, double lowerBound,
                           COLORREF swept, POINT start, double edgeLow, double edgeHigh, int edgeDx,
                           int edgeDy) {
    // A needle at zero, or below lowerBound of its maximum, or NaN, leaves the sector in its empty
    // colour from the background array.
    if (n.value == 0) return;
    const double ratio = n.value / n.maximum;
    if (!(ratio >= lowerBound)) return;
    const std::uint32_t fill = ColorToPixel(swept);
    // The needle line is marked before the flood, which starts at a seed just inside the sector's
    // starting dividing line. A seed that already carries kStop is not flooded.
    MarkLine(n.outerX, n.outerY, n.innerX, n.innerY);
    const std::uint32_t at = GetPixel(start.x, start.y);
    if (!(at & kStop)) FloodFill(start.x, start.y, fill, at);
    // The soft edge is drawn only while the needle is clear of both dividing lines. Example for
    // upload: 1 of 100 gives ratio 0.01, which fills but draws no edge; 3 of 100 draws both.
    if (ratio > edgeLow && ratio < edgeHigh)
        DrawNeedleEdge(l, float(n.outerX + edgeDx), float(n.outerY + edgeDy), float(n.innerX + edgeDx),
                       float(n.innerY + edgeDy), fill);
}

void CDiagramm::FillUploadSector(const SDiagrammLayout& l) {
    const POINT& o = l.outerDiagonal[SDiagrammLayout::LowerLeft];
    FillSector(l, l.upload, 0.01, s_Colors[size_t(SurfaceSet())].uploadSwept, POINT{o.x, o.y - 1}, 0.02, 0.97,
               0, 0);
}

void CDiagramm::FillDownloadSector(const SDiagrammLayout& l) {
    const POINT& o = l.outerDiagonal[SDiagrammLayout::LowerRight];
    FillSector(l, l.download, 0.01, s_Colors[size_t(SurfaceSet())].downloadSwept, POINT{o.x + 1, o.y - 1},
               0.02, 0.97, 0, 0);
}

void CDiagramm::FillProgressSector(const SDiagrammLayout& l) {
    const POINT& o = l.outerDiagonal[SDiagrammLayout::UpperLeft];
    FillSector(l, l.progress, 0.05, s_Colors[size_t(SurfaceSet())].progressSwept, POINT{o.x + 2, o.y + 2},
               0.07, 0.98, -1, 1);
}

void CDiagramm::FillCountdownSector(const SDiagrammLayout& l) {
    const POINT& o = l.outerDiagonal[SDiagrammLayout::LowerLeft];
    FillSector(l, l.countdown, 0.05, s_Colors[size_t(SurfaceSet())].countdownSwept, POINT{o.x + 2, o.y - 1},
               0.07, 0.97, -1, 0);
}

void CDiagramm::OnPaint() {
    CPaintDC dc(this);
    // The CPaintDC is made before this test, so the update region is validated even when nothing
    // is drawn.
    if (m_bMinimised) return;
    dc.SetMapMode(MM_ANISOTROPIC);
    CRect client;
    GetClientRect(&client);
    CMemDC mem(&dc, false, &client);
    if (m_bStripMode)
        PaintStrip(&mem);
    else
        PaintGauge(&mem);
}

void CDiagramm::PaintGauge(CDC* dc) {
    const SDiagrammLayout& l = CurrentLayout();
    std::shared_ptr<SDiagrammImages>& img = m_pImages[m_nLayout];
    if (l.width <= 0 || l.height <= 0) return;
    // The images are re-fetched when they are missing or were rendered for another size.
    if (!img || img->width != l.width || img->height != l.height || img->scale != l.scale)
        img = SharedImages(m_nLayout);
    const int c = SurfaceSet();
    const size_t n = size_t(l.width) * size_t(l.height);
    std::uint32_t* work = img->work.get();
    // The work array belongs to the cache entry and is shared by every window of this size, so
    // each paint starts from a fresh copy of the background.
    std::memcpy(work, img->background[c].get(), n * sizeof(std::uint32_t));
    SetTarget(work, l.width, l.height);
    FillUploadSector(l);
    FillDownloadSector(l);
    FillProgressSector(l);
    FillCountdownSector(l);
    const std::uint32_t* swept = img->swept[c].get();
    // Pixels that the sector floods left with kFilled take the swept array's pixel, which carries
    // the set's ticks and bevel over the swept colour.
    for (size_t i = 0; i < n; ++i)
        if (work[i] & kFilled) work[i] = swept[i];
    BITMAPINFO info = img->info;
    // A negative height makes the DIB top-down, so row 0 of the array is the top row.
    info.bmiHeader.biHeight = -l.height;
    dc->SetDIBitsToDevice(0, 0, DWORD(l.width), DWORD(l.height), 0, 0, 0, UINT(l.height), work, &info,
                          DIB_RGB_COLORS);
    // The labels are drawn after the blit, so they sit over the sectors.
    DrawCountdownLabel(dc);
    DrawProgressLabel(dc);
    DrawUploadLabel(dc);
    DrawDownloadLabel(dc);
    DrawTitle(dc);
}

void CDiagramm::DrawStrokedLabel(CDC* dc, const SDiagrammNeedle& n, COLORREF colour) {
    SDiagrammLayout& l = CurrentLayout();
    dc->SetBkMode(TRANSPARENT);
    CFont* oldFont = dc->SelectObject(&l.labelFont);
    RECT r = n.labelRect;
    dc->BeginPath();
    dc->SetTextColor(colour);
    dc->DrawText(n.label, &r, kLabelFormat);
    dc->EndPath();
    // The text is first laid down as a path and stroked with the outline pen. A shadow one pixel
    // down-right and the text itself are then drawn over it.
    CPen* oldPen = dc->SelectObject(&l.outlinePen);
    dc->StrokePath();
    dc->SelectObject(oldPen);
    RECT shadow{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
    // Each channel is divided by four, and the mask drops bits shifted in from the next channel.
    // Example: 0xFFFFFF gives 0x3F3F3F.
    dc->SetTextColor((colour >> 2) & 0x3F3F3F);
    dc->DrawText(n.label, &shadow, kLabelFormat);
    dc->SetTextColor(colour);
    dc->DrawText(n.label, &r, kLabelFormat);
    dc->SelectObject(oldFont);
}

void CDiagramm::DrawCountdownLabel(CDC* dc) {
    DrawStrokedLabel(dc, CurrentLayout().countdown, s_Colors[size_t(SurfaceSet())].countdownLabel);
}

void CDiagramm::DrawProgressLabel(CDC* dc) {
    DrawStrokedLabel(dc, CurrentLayout().progress, s_Colors[size_t(SurfaceSet())].progressLabel);
}

// The rate labels are whole KB/s: a rate of four digits or more is wider
// than its box and is drawn unclipped, centred on the box, so that every
// digit shows. Such a rate reaches over the rings and their lines, which
// can have the label's own colour: it is drawn on a narrow edge of the
// dial's swept colour, the ground the label is read on inside its box.
void CDiagramm::DrawPlainLabel(CDC* dc, const SDiagrammNeedle& n, CFont& font, COLORREF colour,
                               COLORREF ground) {
    dc->SetBkMode(TRANSPARENT);
    CFont* old = dc->SelectObject(&font);
    dc->SetTextColor(colour);
    RECT r = n.labelRect;
    // Only a label wider than its box gets the edge, whose pen is at least 2 px wide; a narrower
    // label is drawn plainly.
    if (dc->GetTextExtent(n.label).cx > r.right - r.left) {
        dc->BeginPath();
        dc->DrawText(n.label, &r, kLabelFormat | DT_NOCLIP);
        dc->EndPath();
        CPen edge(PS_SOLID, std::max(2, int(CurrentLayout().scale * 0.15)), ground);
        CPen* oldPen = dc->SelectObject(&edge);
        dc->StrokePath();
        dc->SelectObject(oldPen);
    }
    dc->DrawText(n.label, &r, kLabelFormat | DT_NOCLIP);
    dc->SelectObject(old);
}

void CDiagramm::DrawUploadLabel(CDC* dc) {
    SDiagrammLayout& l = CurrentLayout();
    const SDiagrammColorSet& set = s_Colors[size_t(SurfaceSet())];
    DrawPlainLabel(dc, l.upload, l.uploadFont, set.uploadLabel, set.uploadSwept);
}

void CDiagramm::DrawDownloadLabel(CDC* dc) {
    SDiagrammLayout& l = CurrentLayout();
    const SDiagrammColorSet& set = s_Colors[size_t(SurfaceSet())];
    DrawPlainLabel(dc, l.download, l.downloadFont, set.downloadLabel, set.downloadSwept);
}

void CDiagramm::DrawTitle(CDC* dc) {
    SDiagrammLayout& l = CurrentLayout();
    dc->SetBkMode(TRANSPARENT);
    CFont* old = dc->SelectObject(&l.titleFont);
    dc->SetTextColor(s_Colors[size_t(SurfaceSet())].title);
    // The title keeps the display state's colour while hovering.
    l.title.Draw(s_Colors[size_t(TextSet())].title, dc);
    dc->SelectObject(old);
}

void CDiagramm::PaintStrip(CDC* dc) {
    const SDiagrammColorSet& surface = s_Colors[size_t(SurfaceSet())];
    const SDiagrammColorSet& text = s_Colors[size_t(TextSet())];
    // Surfaces follow the hover set, and text follows the display state's set.
    dc->FillSolidRect(m_Strip.client, surface.background);
    dc->FillSolidRect(m_Strip.square, surface.Ramp(3));
    CPen black(PS_SOLID, 1, RGB(0, 0, 0));
    CPen* oldPen = dc->SelectObject(&black);
    // One-pixel black lines run along the bottom and down the left edge of each value column.
    dc->MoveTo(m_Strip.client.left, m_Strip.client.bottom - 1);
    dc->LineTo(m_Strip.client.right, m_Strip.client.bottom - 1);
    for (const CRect* r : {&m_Strip.upload, &m_Strip.download, &m_Strip.countdown, &m_Strip.progress}) {
        dc->MoveTo(r->left, r->top);
        dc->LineTo(r->left, r->bottom);
    }
    dc->SelectObject(oldPen);
    dc->SetBkMode(TRANSPARENT);
    CFont* oldFont = dc->SelectObject(&m_Strip.font);
    // Strip text always comes from layout 0, which the setters update only while the current
    // layout is 0.
    const SDiagrammLayout& l = m_Layouts[0];
    auto draw = [dc](const CStringW& s, CRect r, COLORREF colour, UINT format) {
        dc->SetTextColor(colour);
        dc->DrawText(s, &r, format);
    };
    // The title is the torrent's name as it came: an '&' in it is no prefix.
    draw(l.title.GetText(), m_Strip.title, text.title, DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The rate columns carry an up or down triangle after the value.
    DrawStripRate(dc, l.upload.label + L" \u25B2", m_Strip.upload, text.uploadLabel);
    DrawStripRate(dc, l.download.label + L" \u25BC", m_Strip.download, text.downloadLabel);
    draw(l.countdown.label, m_Strip.countdown, text.countdownLabel, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    draw(l.progress.label, m_Strip.progress, text.progressLabel, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    dc->SelectObject(oldFont);
}

// A rate wider than its column (four digits or more) is drawn in the
// largest smaller font it fits in, a few pixels clear of the column's line
// and on the row's baseline: every digit shows, and the columns stay in line
// with the strips above and below. The strip font is selected on entry.
void CDiagramm::DrawStripRate(CDC* dc, const CStringW& text, const CRect& column, COLORREF colour) {
    constexpr int kGap = 3; // what a rate of three digits leaves beside the line
    dc->SetTextColor(colour);
    CRect r = column;
    const int width = dc->GetTextExtent(text).cx;
    // Text that fits, or a column no wider than the gap, is right-aligned in the strip font.
    if (width <= r.Width() || r.Width() <= kGap) {
        dc->DrawText(text, &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        return;
    }
    TEXTMETRICW full{};
    dc->GetTextMetrics(&full);
    // This is the full font's baseline, centred in the row; the smaller font is aligned to it
    // later.
    const int baseline = (r.top + r.bottom - int(full.tmHeight)) / 2 + int(full.tmAscent);
    // The width shrinks about in step with the height: start there and go
    // down until it fits.
    const int room = r.Width() - kGap;
    CFont smaller;
    // Example: room 37 and a full width of 50 start at 14 * 37 / 50 = 10, clamped to 1..13. If no
    // height fits, the last font tried, height 1, stays selected.
    for (int height = std::clamp(kStripFontHeight * room / width, 1, kStripFontHeight - 1); height > 0;
         --height) {
        CreateGaugeFont(smaller, height, m_pszFontFace);
        dc->SelectObject(&smaller);
        if (dc->GetTextExtent(text).cx <= room) break;
    }
    TEXTMETRICW fitted{};
    dc->GetTextMetrics(&fitted);
    r.top = baseline - int(fitted.tmAscent);
    dc->DrawText(text, &r, DT_RIGHT | DT_TOP | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    // The strip font is selected again before the smaller font is destroyed at the end of the
    // scope, so the DC never keeps a destroyed font.
    dc->SelectObject(&m_Strip.font);
}

} // namespace TrelvanixGrafik
