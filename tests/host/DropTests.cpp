// What the main window's drop target makes of dragged data.
#include <gtest/gtest.h>

#include "host/Platsch.h"

namespace {

// Decodes the given text as a drop of the "text/uri-list" target.
SDropData UriList(const std::string& list) {
    return DecodeDropData("text/uri-list", list);
}

} // namespace

// Each case gives a drop target, its raw bytes and the effect DropEffectOf must return; mixed file
// types, a foreign host, two links, unsupported schemes, a space, empty or overlong text all give
// none.
TEST(DropTarget, EffectOfDraggedData) {
    struct Case {
        const char* target;
        std::string bytes;
        DROPEFFECT effect;
    } cases[] = {
        {"text/uri-list", "file:///tmp/a.torrent\r\nfile:///tmp/b.TORRENT\r\n", DROPEFFECT_COPY},
        {"text/uri-list", "file:///tmp/a.torrent\r\nfile:///tmp/notes.txt\r\n", DROPEFFECT_NONE},
        {"text/uri-list", "# comment\r\nfile://localhost/tmp/a.torrent\r\n", DROPEFFECT_COPY},
        {"text/uri-list", "file://otherhost/tmp/a.torrent\r\n", DROPEFFECT_NONE},
        {"text/uri-list", "http://127.0.0.1:8080/x.torrent\r\n", DROPEFFECT_LINK},
        {"text/uri-list", "http://127.0.0.1/a\r\nhttp://127.0.0.1/b\r\n", DROPEFFECT_NONE},
        {"_NETSCAPE_URL", "https://127.0.0.1/a.torrent\nThe title", DROPEFFECT_LINK},
        {"text/plain", "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567", DROPEFFECT_LINK},
        {"text/plain", "javascript:x", DROPEFFECT_NONE},
        {"text/plain", "ftp://127.0.0.1/a.torrent", DROPEFFECT_NONE},
        {"text/plain", "http://127.0.0.1/a b", DROPEFFECT_NONE},
        {"text/plain", "", DROPEFFECT_NONE},
        {"text/plain", std::string(70000, 'a'), DROPEFFECT_NONE},
    };
    // Failure messages show only the first 60 bytes, keeping the long case readable.
    for (const Case& c : cases)
        EXPECT_EQ(DropEffectOf(DecodeDropData(c.target, c.bytes)), c.effect)
            << c.target << " " << c.bytes.substr(0, 60);
}

TEST(DropTarget, FileUrisAreDecodedOnceAndKeepLongNames) {
    // %2520 is decoded once to %20, which then stays as literal text, while %20 becomes a space.
    SDropData d = UriList("file:///tmp/a%2520b%20c.torrent\r\n");
    ASSERT_EQ(d.files.size(), 1u);
    EXPECT_EQ(d.files[0], L"/tmp/a%20b c.torrent");
    const std::string longName(300, 'n');
    d = UriList("file:///tmp/" + longName + ".torrent\r\n");
    ASSERT_EQ(d.files.size(), 1u);
    // The count is 5 for "/tmp/", 300 for the name and 8 for ".torrent", so no character is cut.
    EXPECT_EQ(d.files[0].GetLength(), int(5 + 300 + 8));
}

TEST(DropTarget, MozillaLinksAreUtf16) {
    const std::u16string text = u"http://127.0.0.1/x.torrent\nTitle";
    std::string bytes;
    // Each UTF-16 unit goes out low byte first, giving little-endian bytes.
    for (char16_t c : text) {
        bytes.push_back(char(c & 0xFF));
        bytes.push_back(char(c >> 8));
    }
    SDropData d = DecodeDropData("text/x-moz-url", bytes);
    ASSERT_EQ(d.links.size(), 1u);
    // The title after the newline is not part of the link.
    EXPECT_EQ(d.links[0], L"http://127.0.0.1/x.torrent");
}
