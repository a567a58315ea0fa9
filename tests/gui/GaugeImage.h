// Off-screen renderings of gauge windows for the image tests.
#pragma once

#include <string>

#include "gui/Diagramm.h"

typedef struct _cairo_surface cairo_surface_t;

namespace GaugeImage {

// A gauge window without a screen (message-only), sized like the real ones.
class CTestGauge : public TrelvanixGrafik::CDiagramm {
public:
    explicit CTestGauge(const CStringW& fileName = L"ubuntu-24.04-desktop-amd64.iso", bool strip = false,
                        int width = 166, int height = 100);
    void SetLabels(const wchar_t* upload, const wchar_t* download, const wchar_t* countdown,
                   const wchar_t* progress);
};

// Renders the window's client area as its paint does; the caller destroys
// the surface.
cairo_surface_t* Render(CWnd& wnd, int width, int height);

// Compares with the golden PNG tests/gui/data/<name>.png. On a difference
// (or a missing golden file) writes <name>.actual.png and <name>.diff.png
// into the test's temporary folder (kept) and returns the message with
// their paths. TRELVANIX_UPDATE_GOLDEN=1 writes the golden file instead.
std::string CompareWithGolden(cairo_surface_t* image, const std::string& name);

} // namespace GaugeImage
