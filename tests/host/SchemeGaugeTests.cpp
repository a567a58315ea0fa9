// The torrent windows the main window makes take its colour schemes: the
// gauge colours from "Diagram Colors.txcs" in the colour-scheme folder, else
// from the registry value, else the built-in colours on the main scheme's
// base colour. Rendered off screen and compared with golden images.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "gui/DiagrammColors.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/WinApp.h"
#include "tests/gui/GaugeImage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RecordBytes.h"
#include "tests/support/TestSupport.h"

using namespace TrelvanixGrafik;

namespace {

// A main window (no window of its own) that hands out torrent windows.
class CSchemeWindow : public CTorrentAnzeige {
public:
    using CTorrentAnzeige::NewTorrentWindow;
};

using TestSupport::PutDouble;
using TestSupport::PutDword;

// The 560 bytes of a "Diagram Colors" record.
std::string DiagramRecord(const SDiagrammColors& sets) {
    std::string r(kDiagrammColorsSize, '\0');
    for (size_t k = 0; k < sets.size(); ++k) {
        const SDiagrammColorSet& s = sets[k];
        const size_t base = k * kDiagrammColorSetSize;
        const double ramp[] = {s.red0, s.dred, s.green0, s.dgreen, s.blue0, s.dblue};
        for (size_t i = 0; i < 6; ++i)
            PutDouble(r, base + 8 * i, ramp[i]);
        const COLORREF colours[] = {s.centre,         s.title,          s.uploadEmpty,    s.uploadSwept,
                                    s.uploadLabel,    s.downloadEmpty,  s.downloadSwept,  s.downloadLabel,
                                    s.countdownEmpty, s.countdownSwept, s.countdownLabel, s.progressEmpty,
                                    s.progressSwept,  s.progressLabel,  s.background};
        for (size_t i = 0; i < 15; ++i)
            PutDword(r, base + 48 + 4 * i, colours[i]);
    }
    return r;
}

// A scheme unlike the built-in one: every colour and ramp with its
// channels turned (red from green, green from blue, blue from red), or
// red and blue swapped.
std::string TurnedScheme(bool swapOnly) {
    SDiagrammColors sets = BuiltInDiagrammColors(RGB(40, 110, 60));
    auto turn = [&](COLORREF c) {
        return swapOnly ? RGB(GetBValue(c), GetGValue(c), GetRValue(c))
                        : RGB(GetGValue(c), GetBValue(c), GetRValue(c));
    };
    for (SDiagrammColorSet& s : sets) {
        for (COLORREF* c :
             {&s.centre, &s.title, &s.uploadEmpty, &s.uploadSwept, &s.uploadLabel, &s.downloadEmpty,
              &s.downloadSwept, &s.downloadLabel, &s.countdownEmpty, &s.countdownSwept, &s.countdownLabel,
              &s.progressEmpty, &s.progressSwept, &s.progressLabel, &s.background})
            *c = turn(*c);
        if (swapOnly) {
            std::swap(s.red0, s.blue0);
            std::swap(s.dred, s.dblue);
        } else {
            const double r0 = s.red0, dr = s.dred;
            s.red0 = s.green0, s.dred = s.dgreen;
            s.green0 = s.blue0, s.dgreen = s.dblue;
            s.blue0 = r0, s.dblue = dr;
        }
    }
    return DiagramRecord(sets);
}

// The 88 bytes of a "Main Colors" record with the given tint.
std::string MainRecord(double red, double green, double blue) {
    std::string r(88, '\0');
    PutDouble(r, 0, red);
    PutDouble(r, 16, green);
    PutDouble(r, 32, blue);
    return r;
}

struct SchemeCase {
    const char* name;
    bool folderSet;         // "ColorSchemePath" names the folder
    size_t diagramFileSize; // 0: no "Diagram Colors.txcs"
    bool registryValue;     // "Diagram Colors" in the registry
    bool mainFile;          // "Main Colors.txcs" with the tint (200, 90, 40)
    const char* golden;
};

std::ostream& operator<<(std::ostream& os, const SchemeCase& c) {
    return os << c.name;
}

const SchemeCase kCases[] = {
    // The file wins over the registry value.
    {"File", true, 560, true, false, "gauge-scheme-file"},
    // A file of 561 bytes is no scheme: the registry value is taken.
    {"LongFileGivesTheRegistryValue", true, 561, true, false, "gauge-scheme-registry"},
    // Without a folder neither is read: the built-in colours on the default
    // base RGB(50, 70, 130), as the gauges are drawn everywhere else.
    {"EmptyFolderGivesTheBuiltInColours", false, 560, true, false, "gauge-states"},
    // The built-in colours take the main scheme's base colour.
    {"BuiltInColoursOnTheMainSchemesBase", true, 0, false, true, "gauge-scheme-base"},
};

class SchemeGauges : public ::testing::TestWithParam<SchemeCase> {};

// The gauges take their colours once per process, from the first gauge
// made: a case that finds gauges made before it (a run of the whole
// program) runs again in a process of its own.
bool RanInAProcessOfItsOwn() {
    if (CDiagramm::WindowCount() == 0) return false;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    TestSupport::SChildOptions options;
    options.mergeErrorOutput = true;
    TestSupport::CChildProcess child(
        {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + filter}, options);
    const int status = child.WaitExit(300000);
    const std::string output = child.Output();
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return true;
}

} // namespace

TEST_P(SchemeGauges, TorrentWindowsTakeTheMainWindowsSchemes) {
    if (RanInAProcessOfItsOwn()) return;
    const SchemeCase& c = GetParam();
    CWinApp app{L"Trelvanix"};
    app.WriteProfileStringW(L"Configuration", L"Torrents",
                            TestSupport::Wide(TestSupport::MakeTempDir("data")));
    const std::string folder = TestSupport::MakeTempDir("schemes");
    if (c.folderSet) app.WriteProfileStringW(L"Paths", L"ColorSchemePath", TestSupport::Wide(folder));
    if (c.diagramFileSize) {
        std::string record = TurnedScheme(false);
        record.resize(c.diagramFileSize, '\0');
        TestSupport::WriteBytes(folder + "Diagram Colors.txcs", record);
    }
    if (c.registryValue) {
        const std::string record = TurnedScheme(true);
        app.WriteProfileBinary(L"Configuration", L"Diagram Colors",
                               reinterpret_cast<const BYTE*>(record.data()), UINT(record.size()));
    }
    if (c.mainFile) TestSupport::WriteBytes(folder + "Main Colors.txcs", MainRecord(200.0, 90.0, 40.0));

    CSchemeWindow main;
    if (c.mainFile) {
        ASSERT_EQ(main.Colors().base, RGB(200, 90, 40));
    }
    // Each scheme with rates of up to three digits, and with five: these are
    // drawn whole across the scheme's rings.
    const wchar_t* const rates[2][2] = {{L"40", L"70"}, {L"10240", L"99999"}};
    for (int wide = 0; wide < 2; ++wide) {
        cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 5 * 170, 100);
        cairo_t* cr = cairo_create(sheet);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        for (int state = 0; state < 5; ++state) {
            std::unique_ptr<CTorrentDiagramm> w(main.NewTorrentWindow(L"ubuntu-24.04-desktop-amd64.iso"));
            POINT at{0, 0};
            ASSERT_TRUE(w->Create(L"Torrent", &at, nullptr, false));
            w->MoveWindow(0, 0, 166, 100, FALSE);
            w->SetDisplayState(state);
            w->SetRateScales(100, 100);
            w->SetUploadNeedle(40);
            w->SetDownloadNeedle(70);
            w->SetTimeNeedle(30);
            w->SetProgressNeedle(0.5);
            auto& l = w->CurrentLayout();
            l.upload.label = rates[wide][0];
            l.download.label = rates[wide][1];
            l.countdown.label = L"0:30";
            l.progress.label = L"50.0%";
            cairo_surface_t* one = GaugeImage::Render(*w, 166, 100);
            cairo_set_source_surface(cr, one, state * 170, 0);
            cairo_paint(cr);
            cairo_surface_destroy(one);
        }
        cairo_destroy(cr);
        cairo_surface_flush(sheet);
        const std::string golden = std::string(c.golden) + (wide ? "-rates" : "");
        const std::string problem = GaugeImage::CompareWithGolden(sheet, golden);
        cairo_surface_destroy(sheet);
        EXPECT_TRUE(problem.empty()) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, SchemeGauges, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SchemeCase>& info) { return info.param.name; });
