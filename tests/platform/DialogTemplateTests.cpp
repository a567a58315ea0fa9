// The dialog template format: strict parsing, and every embedded template.
#include <gtest/gtest.h>

#include "platform/DialogTemplate.h"
#include "platform/Resources.h"
#include "tests/support/TestSupport.h"

namespace {

// The text exercises whole-line comments, and a '#' inside quotes that stays text while one after
// the closing quote starts a comment. It also covers escaped quotes in the caption, flags after
// the rectangle, and item lines that attach to the combo above them. Each control line reads kind,
// id, x, y, cx, cy, then an optional text and flags.
TEST(DialogTemplate, ParsesHeaderControlsTextsFlagsAndItems) {
    DialogTemplate t;
    std::string err;
    ASSERT_TRUE(ParseDialogTemplate(R"(# comment line
dialog 64 300 200 "Opt \"ions\"" font "MS Shell Dlg" 8 child resizable
static -1 7 9 60 8 "Port # one:"   # trailing comment
edit 1001 70 7 50 14 digits right disabled
combo 1050 7 30 100 60 dropdown tabgroup
item "a"
item "Zürich"
list 1091 7 50 200 100 report singlesel editlabels ownerdrawfixed nosortheader
)",
                                    t, err))
        << err;
    EXPECT_EQ(t.id, 64);
    EXPECT_EQ(t.cx, 300);
    EXPECT_EQ(t.cy, 200);
    EXPECT_EQ(t.caption, CStringW(L"Opt \"ions\""));
    EXPECT_EQ(t.face, CStringW(L"MS Shell Dlg"));
    EXPECT_EQ(t.pointSize, 8);
    EXPECT_TRUE(t.child);
    EXPECT_TRUE(t.resizable);
    ASSERT_EQ(t.controls.size(), 4u);
    EXPECT_EQ(t.controls[0].id, -1);
    EXPECT_EQ(t.controls[0].text, CStringW(L"Port # one:"));
    EXPECT_EQ(t.controls[1].kind, DialogControlKind::Edit);
    // Flag words combine as bits. "digits right disabled" yields the OR of their three DCF_
    // values.
    EXPECT_EQ(t.controls[1].flags, DWORD(DCF_DIGITS | DCF_RIGHT | DCF_DISABLED));
    EXPECT_EQ(t.controls[1].x, 70);
    EXPECT_EQ(t.controls[1].cy, 14);
    ASSERT_EQ(t.controls[2].items.size(), 2u);
    EXPECT_EQ(t.controls[2].items[1], CStringW(L"Z\u00fcrich"));
    EXPECT_EQ(t.controls[3].flags,
              DWORD(DCF_REPORT | DCF_SINGLESEL | DCF_EDITLABELS | DCF_OWNERDRAWFIXED | DCF_NOSORTHEADER));
}

TEST(DialogTemplate, RefusesEveryMalformedLineWithItsNumber) {
    const std::string header = "dialog 7 100 50 \"C\" font \"Arial\" 8\n";
    struct Case {
        const char* text;
        const char* fault;
    } cases[] = {
        {"static -1 0 0 10 10\n", "header line"},
        {"dialog 7 100 50 C font \"Arial\" 8\n", "caption"},
        {"dialog 7 100 50 \"C\" font \"Arial\" 8 modal\n", "dialog option"},
        {"dialog 0 100 50 \"C\" font \"Arial\" 8\n", "dialog id"},
        {"dialog 7 100 50 \"C\" font \"Arial\"\n", "incomplete"},
        {"*edit 1 0 0 10 10 bogus\n", "unknown flag"},
        {"*slider 1 0 0 10 10\n", "unknown control kind"},
        {"*edit 1 0 0 10\n", "expected"},
        {"*edit x 0 0 10 10\n", "control id"},
        {"*edit 1 0 0 10 1O\n", "rectangle"},
        {"*edit 1 95 0 10 10\n", "outside"},
        {"*edit 1 0 0 10 10 \"a\" \"b\"\n", "second text"},
        {"*edit 1 0 0 10 10 \"a\n", "unterminated"},
        {"*edit 1 0 0 10 10 \"a\\q\"\n", "escape"},
        {"*edit 1 0 0 10 10 digits digits\n", "twice"},
        {"*edit 1 0 0 10 10\nedit 1 0 20 10 10\n", "used twice"},
        {"*edit 1 0 0 10 10\nitem \"x\"\n", "item line"},
        {"*dialog 8 10 10 \"D\" font \"Arial\" 8\n", "second header"},
        {"*static -1 0 0 10 10 \"\xff\"\n", "not UTF-8"},
    };
    for (const Case& c : cases) {
        std::string text = c.text[0] == '*' ? header + (c.text + 1) : std::string(c.text);
        DialogTemplate t;
        std::string err;
        EXPECT_FALSE(ParseDialogTemplate(text, t, err)) << text;
        EXPECT_NE(err.find(c.fault), std::string::npos) << text << " gave: " << err;
        // Faults past the header must be reported with "line " and the number first. The UTF-8
        // case is left out of this prefix check.
        if (c.text[0] == '*' && std::string(c.fault) != "not UTF-8") {
            EXPECT_EQ(err.rfind("line ", 0), 0u) << err;
        }
    }
}

// Every file under "dialogs" must end in ".dlg" and contain a dash, and the number before the dash
// must load as a template.
TEST(DialogTemplate, EveryEmbeddedTemplateParsesAndMatchesItsFileName) {
    auto files = Platform::ListResources("dialogs");
    for (const std::string& f : files) {
        ASSERT_TRUE(f.size() > 4 && f.compare(f.size() - 4, 4, ".dlg") == 0) << f;
        size_t dash = f.find('-');
        ASSERT_NE(dash, std::string::npos) << f;
        // The id is read from character 8 up to the dash. For a name whose text from position 8
        // reads "9001-test.dlg", that gives 9001. If the text there is not a number, stoi throws
        // and the test fails.
        int id = std::stoi(f.substr(8, dash - 8));
        DialogTemplate t;
        std::string err;
        // Loading by number, not by file name, shows that the number in the name is the one the
        // loader finds.
        EXPECT_TRUE(Platform::LoadDialogTemplate(UINT(id), t, &err)) << f << ": " << err;
    }
}

// This is the file that TestTemplate in the dialog tests loads. A parse error shows here with its
// message, apart from the GUI tests that depend on it.
TEST(DialogTemplate, TestFixtureParses) {
    DialogTemplate t;
    std::string err;
    EXPECT_TRUE(ParseDialogTemplate(
        TestSupport::ReadBytes(TestSupport::SourceDir() + "/tests/platform/data/9001-test.dlg"), t, err))
        << err;
}

} // namespace
