// The rules of the colour button and the two sortable lists that need no
// window: frame colours, the column comparisons (run through the lists'
// own merge sort), info tips and fading.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "gui/DateiListenAnsicht.h"
#include "gui/FarbKnopf.h"
#include "gui/PeerListenAnsicht.h"

#include <libtorrent/address.hpp>

using TrelvanixGrafik::CDateiListenAnsicht;
using TrelvanixGrafik::CPeerListenAnsicht;

namespace {

// Light adds 90 to each channel, capped at 255, and dark subtracts 50, floored at 0. For example,
// (200, 30, 100) gives (255, 120, 190) and (150, 0, 50). A text value of 0xFF000000 resolves to
// white on the grey 100 face and to black on the two brighter faces.
TEST(FarbKnopf, FrameColoursFollowTheFace) {
    const COLORREF face = RGB(240, 240, 240);
    struct Case {
        COLORREF face, text;
        COLORREF light, dark, resolvedText;
    } cases[] = {
        {RGB(200, 30, 100), RGB(1, 2, 3), RGB(255, 120, 190), RGB(150, 0, 50), RGB(1, 2, 3)},
        {RGB(100, 100, 100), 0xFF000000, RGB(190, 190, 190), RGB(50, 50, 50), RGB(255, 255, 255)},
        {RGB(100, 200, 100), 0xFF000000, RGB(190, 255, 190), RGB(50, 150, 50), RGB(0, 0, 0)},
        {RGB(165, 166, 49), 0xFF000000, RGB(255, 255, 139), RGB(115, 116, 0), RGB(0, 0, 0)},
    };
    for (const Case& c : cases) {
        auto pens = CFarbKnopf::ComputePenColors(c.face, c.text, face);
        EXPECT_EQ(pens.light, c.light);
        EXPECT_EQ(pens.dark, c.dark);
        EXPECT_EQ(pens.text, c.resolvedText);
    }
    // The blends use 0.6666 and 0.3333, truncated: 0.6666 * 240 + 0.3333 * 192 = 223.98.
    auto pens = CFarbKnopf::ComputePenColors(RGB(192, 64, 64), 0xFFFFFF, face);
    // Here outerBlend is 0.6666 x 240 + 0.3333 x 192 per channel. innerBlend swaps the two
    // weights: 0.3333 x 240 + 0.6666 x 192 = 207.
    EXPECT_EQ(GetRValue(pens.outerBlend), 223);
    EXPECT_EQ(GetGValue(pens.outerBlend), 181); // 159.98 + 21.33
    EXPECT_EQ(GetRValue(pens.innerBlend), 207); // 79.99 + 127.99
}

// clientLower is filled by hand because the client comparison reads it, as the test at the end of
// the address test shows.
SPeerRow Peer(const char* ip, int port, const wchar_t* client = L"x") {
    SPeerRow r;
    r.peer.ip = libtorrent::tcp::endpoint(libtorrent::make_address(ip), std::uint16_t(port));
    r.client = client;
    r.clientLower = CStringW(client).MakeLower();
    return r;
}

// The comparator lambda captures nothing, so the column and direction go through a static. That
// makes SortedBy not reentrant. The result is each sorted row's index in rows, found by pointer
// subtraction.
std::vector<int> SortedBy(std::vector<SPeerRow>& rows, int column, int direction) {
    struct Ctx {
        int column, direction;
    };
    static Ctx ctx;
    ctx = {column, direction};
    std::vector<LPARAM> items;
    for (auto& r : rows)
        items.push_back(reinterpret_cast<LPARAM>(&r));
    ListMergeSort(
        items,
        [](LPARAM a, LPARAM b, LPARAM) {
            return CPeerListenAnsicht::Compare(ctx.column, reinterpret_cast<const SPeerRow*>(a),
                                               reinterpret_cast<const SPeerRow*>(b), ctx.direction);
        },
        0);
    std::vector<int> order;
    for (LPARAM p : items)
        order.push_back(int(reinterpret_cast<SPeerRow*>(p) - rows.data()));
    return order;
}

TEST(PeerList, AddressesSortIPv4BeforeIPv6ThenBytesThenPort) {
    std::vector<SPeerRow> rows = {Peer("::1", 5), Peer("10.0.0.2", 7), Peer("2001:db8::1", 1),
                                  Peer("10.0.0.2", 6), Peer("9.255.255.255", 9)};
    EXPECT_EQ(SortedBy(rows, 0, 1), (std::vector<int>{4, 3, 1, 0, 2}));
    EXPECT_EQ(SortedBy(rows, 0, -1), (std::vector<int>{2, 0, 1, 3, 4}));
    // The same client: by address, then port.
    for (auto& r : rows)
        r.clientLower = L"same";
    // With every client equal, column 2 falls back to address and port, and so repeats the column
    // 0 order.
    EXPECT_EQ(SortedBy(rows, 2, 1), (std::vector<int>{4, 3, 1, 0, 2}));
}

TEST(PeerList, ColumnComparisons) {
    std::vector<SPeerRow> rows = {Peer("1.1.1.1", 1), Peer("1.1.1.2", 1), Peer("1.1.1.3", 1)};
    const char* countries[] = {"DE", "AT", "DK"};
    for (int i = 0; i < 3; ++i)
        std::copy(countries[i], countries[i] + 2, rows[i].country);
    // Countries sort as AT, DE, DK.
    EXPECT_EQ(SortedBy(rows, 1, 1), (std::vector<int>{1, 0, 2}));
    rows[0].peer.total_upload = 300;
    rows[1].peer.total_upload = 100;
    rows[2].peer.total_upload = 200;
    // Uploads of 100, 200 and 300 belong to rows 1, 2 and 0.
    EXPECT_EQ(SortedBy(rows, 5, 1), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(SortedBy(rows, 5, -1), (std::vector<int>{0, 2, 1}));
    // A seed goes after the rest ascending; two seeds are equal.
    rows[1].peer.flags |= libtorrent::peer_info::seed;
    rows[0].havePercent = 50;
    rows[2].havePercent = 10;
    // Row 1 is a seed, so it sorts last even though its havePercent is 0. Rows 2 and 0 follow 10
    // before 50.
    EXPECT_EQ(SortedBy(rows, 3, 1), (std::vector<int>{2, 0, 1}));
    // A missing row compares as 1, either way round.
    EXPECT_EQ(CPeerListenAnsicht::Compare(0, nullptr, &rows[0], -1), 1);
    EXPECT_EQ(CPeerListenAnsicht::Compare(4, &rows[0], nullptr, 1), 1);
    // Column 11 compares these two rows as equal.
    EXPECT_EQ(CPeerListenAnsicht::Compare(11, &rows[0], &rows[1], 1), 0);
}

TEST(PeerList, InfoTipsAndFading) {
    using pi = libtorrent::peer_info;
    SPeerRow r = Peer("1.2.3.4", 1);
    r.peer.source = pi::incoming;
    // Column 9 describes where the peer came from. Other sources add a "known from" list below an
    // incoming connection, or form a list of their own; with no source the tip is empty.
    EXPECT_EQ(CPeerListenAnsicht::InfoTip(9, r), CStringW(L"Incoming connection"));
    r.peer.source = pi::incoming | pi::dht;
    EXPECT_EQ(CPeerListenAnsicht::InfoTip(9, r),
              CStringW(L"Incoming connection\nPeer is also known from\n\u25BA DHT Network"));
    r.peer.source = pi::tracker | pi::dht;
    EXPECT_EQ(CPeerListenAnsicht::InfoTip(9, r), CStringW(L"Peer from\n\u25BA Tracker\n\u25BA DHT Network"));
    r.peer.source = {};
    EXPECT_TRUE(CPeerListenAnsicht::InfoTip(9, r).IsEmpty());
    r.extensionNames = L"ut_pex/LT_chat";
    // Column 8 splits the extension names at '/' into lines, and column 1 returns the AS name as
    // it stands.
    EXPECT_EQ(CPeerListenAnsicht::InfoTip(8, r), CStringW(L"ut_pex\nLT_chat"));
    r.asName = L"AS3320 Deutsche Telekom";
    EXPECT_EQ(CPeerListenAnsicht::InfoTip(1, r), r.asName);
    EXPECT_TRUE(CPeerListenAnsicht::InfoTip(4, r).IsEmpty());

    // FadeColors is checked at one colour per age. At 2999 the base is still black.
    EXPECT_EQ(CPeerListenAnsicht::FadeColors(2999).base, RGB(0, 0, 0));
    EXPECT_EQ(CPeerListenAnsicht::FadeColors(4000).download, RGB(255, 150, 150));
    EXPECT_EQ(CPeerListenAnsicht::FadeColors(7000).upload, RGB(180, 180, 255));
    EXPECT_EQ(CPeerListenAnsicht::FadeColors(6000).incoming, RGB(180, 255, 180));
}

TEST(FileList, NamesOrdinalSizesAndProgress) {
    std::vector<SDetailFileRow> rows = {{L"b.txt", 5, 10, 0}, {L"A.txt", 5, 90, 1}, {L"a.txt", 1, 50, 2}};
    auto sorted = [&](int column, int d) {
        static int col, dir;
        col = column;
        dir = d;
        std::vector<LPARAM> items;
        for (auto& r : rows)
            items.push_back(reinterpret_cast<LPARAM>(&r));
        ListMergeSort(
            items,
            [](LPARAM a, LPARAM b, LPARAM) {
                return CDateiListenAnsicht::Compare(col, reinterpret_cast<const SDetailFileRow*>(a),
                                                    reinterpret_cast<const SDetailFileRow*>(b), dir);
            },
            0);
        std::vector<int> order;
        for (LPARAM p : items)
            order.push_back(reinterpret_cast<SDetailFileRow*>(p)->fileIndex);
        return order;
    };
    // Names sort as A.txt, a.txt, b.txt, and descending gives the reverse. Column 2 sorts the
    // third field: 10, 50, 90.
    EXPECT_EQ(sorted(0, 1), (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(sorted(0, -1), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(sorted(2, 1), (std::vector<int>{0, 2, 1}));
    // Equal sizes are no order: each comparison says -d.
    EXPECT_EQ(CDateiListenAnsicht::Compare(1, &rows[0], &rows[1], 1), -1);
    EXPECT_EQ(CDateiListenAnsicht::Compare(1, &rows[1], &rows[0], 1), -1);
    EXPECT_EQ(CDateiListenAnsicht::Compare(1, &rows[0], &rows[1], -1), 1);
}

// With 257 items the halves are unequal at every level. Mode 1 always answers "less", so stability
// requires the input order to come out unchanged.
TEST(ListSort, MergeSortStaysInBoundsWithComparatorsThatAreNoOrder) {
    // "Always greater", "never greater" and random answers: the result is a
    // permutation of the input, and equal elements keep their order.
    for (int mode = 0; mode < 3; ++mode) {
        std::vector<LPARAM> items;
        for (int i = 0; i < 257; ++i)
            items.push_back(i);
        static int m;
        m = mode;
        ListMergeSort(
            items,
            [](LPARAM a, LPARAM b, LPARAM) {
                if (m == 0) return 1;
                if (m == 1) return -1;
                return int((a * 7919 + b * 104729) % 3) - 1;
            },
            0);
        std::vector<LPARAM> check = items;
        std::sort(check.begin(), check.end());
        for (int i = 0; i < 257; ++i)
            ASSERT_EQ(check[size_t(i)], i) << mode;
        if (mode == 1) {
            for (int i = 0; i < 257; ++i)
                ASSERT_EQ(items[size_t(i)], i); // stable
        }
    }
    // The duplicate 3s check that equal keys stay together in an ordinary ascending sort.
    std::vector<LPARAM> values = {5, 3, 9, 3, 1};
    ListMergeSort(
        values, [](LPARAM a, LPARAM b, LPARAM) { return a > b ? 1 : (a < b ? -1 : 0); }, 0);
    EXPECT_EQ(values, (std::vector<LPARAM>{1, 3, 3, 5, 9}));
}

} // namespace
