/*
 * Tests loading of the main and diagram colour schemes from a ".txcs" file in a scheme folder, or
 * else from a binary registry value read through an injected reader. MainRecord and DiagramRecord
 * build records of the exact lengths the loaders accept, 88 and 560 bytes, with little-endian
 * fields at fixed offsets. Registry stands in for the registry: it returns one canned value and
 * counts how often it is read. The size tables show the fallback order: a file of exactly the
 * record length wins, then a registry value of exactly that length, then the built-in colours.
 * Other tests cover folder-name handling, derived colours and behaviour on NaN and infinite
 * values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "gui/DiagrammColors.h"
#include "gui/MainColors.h"
#include "tests/support/RecordBytes.h"
#include "tests/support/TestSupport.h"

using namespace TrelvanixGrafik;

namespace {

using TestSupport::PutDouble;
using TestSupport::PutDword;

// Three doubles sit at offsets 0, 16 and 32, a stored base colour at 48 and the accent at 52, and
// the remaining bytes stay zero; RecordFieldsDecodeLittleEndian shows that offset 16 decodes as
// tintGreen.
std::string MainRecord(double tintRed, COLORREF accent) {
    std::string r(88, '\0');
    PutDouble(r, 0, tintRed);
    PutDouble(r, 16, 20.0);
    PutDouble(r, 32, 30.0);
    PutDword(r, 48, 0x00ABCDEF); // stored base colour: ignored
    PutDword(r, 52, accent);
    return r;
}

// Five sets of 112 bytes make the 560 bytes. Set k has red0 at its start, the dword 0x00010203 + k
// at offset 48 and 0x00112233 at offset 104; for set 3 that gives 0x00010206, the centre colour
// the size test expects.
std::string DiagramRecord(double red0) {
    std::string r(560, '\0');
    for (size_t k = 0; k < 5; ++k) {
        PutDouble(r, k * 112, red0);
        PutDword(r, k * 112 + 48, 0x00010203u + std::uint32_t(k));
        PutDword(r, k * 112 + 104, 0x00112233u);
    }
    return r;
}

// Reader returns a callback that counts every call, checks the requested value name and returns
// value. When Set was never called, that value is an empty optional, which stands for a missing
// registry value. The callback captures this, so the Registry must outlive its use, as it does in
// each test below.
struct Registry {
    std::optional<std::vector<BYTE>> value;
    int reads = 0;
    ProfileBinaryReader Reader(const wchar_t* expectedName) {
        return [this, expectedName](const wchar_t* name) -> std::optional<std::vector<BYTE>> {
            ++reads;
            EXPECT_STREQ(name, expectedName);
            return value;
        };
    }
    void Set(const std::string& bytes) { value = std::vector<BYTE>(bytes.begin(), bytes.end()); }
};

} // namespace

// Expected outcomes: a file is used only at exactly 88 bytes, giving red 111. A wrong-sized or
// missing file falls back to a registry value of exactly 88 bytes, giving red 222. A good file
// needs no registry value ({88, 0}).
TEST(MainColors, SizeRulesForFileAndRegistry) {
    struct Case {
        size_t fileSize;     // 0: no file
        size_t registrySize; // 0: no value
        bool loaded;
        double red; // expected tint red when loaded
    };
    const std::vector<Case> cases = {
        {88, 88, true, 111.0}, {87, 88, true, 222.0}, {89, 88, true, 222.0}, {0, 88, true, 222.0},
        {87, 87, false, 0},    {89, 89, false, 0},    {0, 0, false, 0},      {88, 0, true, 111.0},
    };
    for (const auto& k : cases) {
        // Each case gets a new directory, so a file written for an earlier case cannot be picked
        // up.
        std::string dir = TestSupport::MakeTempDir("main");
        if (k.fileSize) {
            std::string rec = MainRecord(111.0, 0x00000001);
            rec.resize(k.fileSize, '\0');
            TestSupport::WriteBytes(dir + "Main Colors.txcs", rec);
        }
        Registry reg;
        if (k.registrySize) {
            std::string rec = MainRecord(222.0, 0x00000002);
            rec.resize(k.registrySize, '\0');
            reg.Set(rec);
        }
        SMainColors c;
        bool loaded = LoadMainColors(TestSupport::Wide(dir), c, reg.Reader(L"Main Colors"));
        EXPECT_EQ(loaded, k.loaded) << k.fileSize << "/" << k.registrySize;
        if (loaded) {
            EXPECT_EQ(c.tintRed, k.red) << k.fileSize << "/" << k.registrySize;
        }
    }
}

// An empty folder makes the loader return false before calling the reader (reads stays 0). It
// resets the scheme to the defaults, overwriting the 7 set just before, and with those defaults
// the background equals the base.
TEST(MainColors, EmptyFolderReadsNeitherFileNorRegistry) {
    Registry reg;
    reg.Set(MainRecord(1.0, 0));
    SMainColors c;
    c.tintRed = 7;
    EXPECT_FALSE(LoadMainColorScheme(L"", c, reg.Reader(L"Main Colors")));
    EXPECT_EQ(reg.reads, 0);
    EXPECT_EQ(c.tintRed, 50.0); // the defaults
    EXPECT_EQ(c.base, RGB(50, 70, 130));
    EXPECT_EQ(MainBackgroundColor(c), RGB(50, 70, 130));
}

// The folder string is joined to the file name without adding a separator, so ".../scheme" finds
// ".../schemeMain Colors.txcs". The null reader is never needed because the file is found.
TEST(MainColors, AFolderWithoutSeparatorIsTakenAsAPrefix) {
    std::string dir = TestSupport::MakeTempDir("prefix");
    TestSupport::WriteBytes(dir + "schemeMain Colors.txcs", MainRecord(99.0, 0));
    SMainColors c;
    EXPECT_TRUE(LoadMainColors(TestSupport::Wide(dir + "scheme"), c, nullptr));
    EXPECT_EQ(c.tintRed, 99.0);
}

// The expected values show that the base colour truncates each channel and keeps its low 8 bits
// (300 gives 44, -5 gives 251, 127.9 gives 127), and that values it cannot convert, such as NaN,
// infinities and 1e300, become 0. The background clamps each channel to 0..255, with NaN as 0.
TEST(MainColors, DerivedColours) {
    struct Case {
        double r, g, b;
        COLORREF base, background;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {50, 70, 130, RGB(50, 70, 130), RGB(50, 70, 130)},
        {300.0, -5.0, 127.9, RGB(300 & 0xFF, (-5) & 0xFF, 127), RGB(255, 0, 127)},
        {nan, inf, -inf, RGB(0, 0, 0), RGB(0, 255, 0)},
        {1e300, -1e300, 255.99, RGB(0, 0, 255), RGB(255, 0, 255)},
    };
    for (const auto& k : cases) {
        SMainColors c;
        c.tintRed = k.r, c.tintGreen = k.g, c.tintBlue = k.b;
        c.redStep = 0.25;
        EXPECT_EQ(MainBaseColor(c), k.base) << k.r << " " << k.g << " " << k.b;
        EXPECT_EQ(MainBackgroundColor(c), k.background) << k.r << " " << k.g << " " << k.b;
    }
}

TEST(MainColors, RecordFieldsDecodeLittleEndian) {
    SMainColors c = DecodeMainColors(MainRecord(12.5, 0x00112233));
    EXPECT_EQ(c.tintRed, 12.5);
    EXPECT_EQ(c.tintGreen, 20.0);
    EXPECT_EQ(c.accent, 0x00112233u);
    // Decoding keeps the stored base as it is; LoadMainColorScheme replaces it.
    EXPECT_EQ(c.base, 0x00ABCDEFu); // as stored; LoadMainColorScheme replaces it
}

// Same fallback rules at 560 bytes, with the source reported. File data has red0 10 and registry
// data has 20. With no source, the built-in colours take the passed base 0x445566 as upload-empty
// colour.
TEST(DiagrammColors, SizeRulesForFileAndRegistry) {
    struct Case {
        size_t fileSize, registrySize;
        ESchemeSource source;
    };
    const std::vector<Case> cases = {
        {560, 560, ESchemeSource::File},     {559, 560, ESchemeSource::Registry},
        {561, 560, ESchemeSource::Registry}, {0, 560, ESchemeSource::Registry},
        {561, 561, ESchemeSource::None},     {559, 0, ESchemeSource::None},
        {560, 0, ESchemeSource::File},
    };
    for (const auto& k : cases) {
        std::string dir = TestSupport::MakeTempDir("diagram");
        if (k.fileSize) {
            std::string rec = DiagramRecord(10.0);
            rec.resize(k.fileSize, '\0');
            TestSupport::WriteBytes(dir + "Diagram Colors.txcs", rec);
        }
        Registry reg;
        if (k.registrySize) {
            std::string rec = DiagramRecord(20.0);
            rec.resize(k.registrySize, '\0');
            reg.Set(rec);
        }
        SDiagrammColors c;
        ESchemeSource s =
            LoadDiagrammColors(TestSupport::Wide(dir), 0x00445566, c, reg.Reader(L"Diagram Colors"));
        EXPECT_EQ(s, k.source) << k.fileSize << "/" << k.registrySize;
        if (s == ESchemeSource::File) {
            EXPECT_EQ(c[4].red0, 10.0);
        }
        if (s == ESchemeSource::Registry) {
            EXPECT_EQ(c[4].red0, 20.0);
        }
        if (s == ESchemeSource::None) {
            EXPECT_EQ(c[0].uploadEmpty, 0x00445566u) << "built-in colours with the base";
        }
        // Both loaded sources decode the same per-set dwords that DiagramRecord wrote.
        if (s != ESchemeSource::None) {
            EXPECT_EQ(c[3].centre, 0x00010206u);
            EXPECT_EQ(c[2].background, 0x00112233u);
        }
    }
}

// An empty folder gives the built-in colours without any read, and the passed base becomes the
// background of each set checked here.
TEST(DiagrammColors, EmptyFolderGivesTheBuiltInColoursWithoutReading) {
    Registry reg;
    reg.Set(DiagramRecord(1.0));
    SDiagrammColors c;
    EXPECT_EQ(LoadDiagrammColors(L"", RGB(1, 2, 3), c, reg.Reader(L"Diagram Colors")), ESchemeSource::None);
    EXPECT_EQ(reg.reads, 0);
    EXPECT_EQ(c[0].centre, 0x464664u);
    EXPECT_EQ(c[0].background, RGB(1, 2, 3));
    EXPECT_EQ(c[4].uploadEmpty, 0x5A4646u);
    EXPECT_EQ(c[4].background, RGB(1, 2, 3));
    EXPECT_EQ(c[2].dblue, -55.0);
    EXPECT_EQ(c[3].countdownSwept, 0xC89733u);
}

// The built-in ramp saturates, so set 0 reaches white by step 3. With NaN red0, an infinite dred
// and huge or infinite values at offsets 16 to 32, the expected colours show NaN channels coming
// out as 0 and infinite results clamped to 0 or 255. Set 1 has only NaN red0 and zero fields, so
// it stays black.
TEST(DiagrammColors, RampClampsEveryChannelAndNeverConvertsANaN) {
    SDiagrammColors c = BuiltInDiagrammColors(0);
    EXPECT_EQ(c[0].Ramp(0), RGB(70, 110, 102));
    EXPECT_EQ(c[0].Ramp(1), RGB(180, 212, 174));
    EXPECT_EQ(c[0].Ramp(3), RGB(255, 255, 255));
    EXPECT_EQ(c[3].Ramp(0), RGB(0, 0, 0));
    EXPECT_EQ(c[2].Ramp(3), RGB(255, 255, 0));

    std::string rec = DiagramRecord(std::numeric_limits<double>::quiet_NaN());
    PutDouble(rec, 8, std::numeric_limits<double>::infinity()); // dred of set 0
    PutDouble(rec, 16, 1e308);
    PutDouble(rec, 24, 1e308);
    PutDouble(rec, 32, -std::numeric_limits<double>::infinity());
    SDiagrammColors d = DecodeDiagrammColors(rec);
    EXPECT_EQ(d[0].Ramp(0), RGB(0, 255, 0));
    EXPECT_EQ(d[0].Ramp(3), RGB(0, 255, 0)); // NaN + inf, 1e308 + 3e308 = inf, -inf
    EXPECT_EQ(d[1].Ramp(2), RGB(0, 0, 0));
}

// A directory stands in for the file, so no bytes can be read from it. The single registry read
// shows the loader then falls back to the registry, and with no value there the result is None.
TEST(DiagrammColors, AShortReadIsNoLoad) {
    // A file that claims a length it cannot deliver: a directory entry of
    // the right name that is no regular file.
    std::string dir = TestSupport::MakeTempDir("short");
    TestSupport::MakeTempDir("short"); // unrelated
    std::string path = dir + "Diagram Colors.txcs";
    std::string mk = "mkdir '" + path + "'";
    // ASSERT stops the test if the shell could not create the directory.
    ASSERT_EQ(std::system(mk.c_str()), 0);
    Registry reg;
    SDiagrammColors c;
    EXPECT_EQ(LoadDiagrammColors(TestSupport::Wide(dir), 0, c, reg.Reader(L"Diagram Colors")),
              ESchemeSource::None);
    EXPECT_EQ(reg.reads, 1);
}
