// Title cards: their pictures (background, centred and wrapped text, sizes refused), the title list
// round trip and its reader's defaults, the keys of cards added without one, and the title folder.
#include "uTitleVideo.h"

#include "TestSupport.h"
#include "uCommonLibs.h"

#include <QDir>
#include <QFileInfo>
#include <QRect>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Judges title cards by their pixels and title lists by their text. The card tests render a card
// on a known background and measure what differs from it: the bounding box for centring, the runs
// of rows for line breaks. The list tests write cards to one text, read it back and look cards up
// by key or index, with the list's clock replaced where generated keys matter. The last test
// points the global temp path at a folder of its own and puts it back.
constexpr int32_t kBackground = 0x00336699;  // red 0x99, green 0x66, blue 0x33
constexpr int32_t kWhite = 0x00FFFFFF;

// The match is exact, so the blended pixels at a glyph's soft edge count as ink too.
bool IsBackground(const QImage& image, int x, int y)
{
    // QImage pads its lines to four bytes, so each is fetched by constScanLine: 33 pixels are 99
    // bytes but take up 100.
    const uchar* p = image.constScanLine(y) + x * 3;  // B, G, R
    return p[0] == 0x33 && p[1] == 0x66 && p[2] == 0x99;
}

// The smallest rectangle holding every pixel that is not the background.
QRect InkBox(const QImage& image)
{
    // A null QRect is the neutral start of a union, so a picture without ink returns a null box,
    // which callers test with isNull.
    QRect box;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (!IsBackground(image, x, y))
                box |= QRect(x, y, 1, 1);
    return box;
}

// The rows that hold ink, as runs [first, last].
std::vector<std::pair<int, int>> InkRows(const QImage& image)
{
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < image.height(); ++y) {
        bool ink = false;
        for (int x = 0; x < image.width() && !ink; ++x)
            ink = !IsBackground(image, x, y);
        if (!ink)
            continue;
        // An ink row directly below the last run extends it; after a blank row a new run starts.
        // Ink in rows 3, 4, 5 and 9 gives [3, 5] and [9, 9].
        if (!runs.empty() && runs.back().second == y - 1)
            runs.back().second = y;
        else
            runs.emplace_back(y, y);
    }
    return runs;
}

// The key stays empty and the duration at its default. Nothing is drawn until the test calls
// Render.
TTitleVideo Card(const QString& title, int fontSize = 20)
{
    TTitleVideo card;
    card.SetBkColor(kBackground);
    card.SetFntColor(kWhite);
    card.SetFntSize(fontSize);
    card.SetTitle(title);
    return card;
}

TEST(TitleVideo, NewCardDefaults)
{
    TTitleVideo card;
    EXPECT_TRUE(card.bmp().isNull());
    EXPECT_EQ(card.BkColor(), 0);
    EXPECT_EQ(card.FntColor(), 0xFFFFFF);
    EXPECT_EQ(card.FntSize(), 12);
    EXPECT_EQ(card.Duration(), 5);
    EXPECT_TRUE(card.sKey().isEmpty());
    EXPECT_TRUE(card.Path.isEmpty());
    // A new card needs a render even with an empty title.
    EXPECT_TRUE(card.Render(16, 8));
    EXPECT_EQ(card.bmp().format(), QImage::Format_BGR888);
}

// Render returns true when it drew and false when the present picture still fits, that is, when
// the size is the same and nothing visible has changed since.
TEST(TitleVideo, EmptyTitleIsPlainBackgroundAndRendersOnlyWhenNeeded)
{
    TTitleVideo card = Card("");
    ASSERT_TRUE(card.Render(33, 17));
    ASSERT_EQ(card.bmp().size(), QSize(33, 17));
    EXPECT_TRUE(InkBox(card.bmp()).isNull());

    // copy() is deep, so the bytes kept here cannot follow a later repaint of the card's own
    // image.
    const QImage before = card.bmp().copy();
    EXPECT_FALSE(card.Render(33, 17));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(card.bmp().constBits()), card.bmp().sizeInBytes()),
              QByteArray(reinterpret_cast<const char*>(before.constBits()), before.sizeInBytes()));
    // The key and the duration do not touch the picture.
    card.SetsKey("k");
    card.SetDuration(2);
    EXPECT_FALSE(card.Render(33, 17));

    card.SetTitle("A");
    EXPECT_TRUE(card.Render(33, 17));
    EXPECT_FALSE(InkBox(card.bmp()).isNull());
    // A new size always redraws.
    EXPECT_TRUE(card.Render(34, 17));
    EXPECT_TRUE(card.Render("35x18"));
    EXPECT_EQ(card.bmp().size(), QSize(35, 18));
}

// A size text needs a positive width and height joined by a lower-case x. A refused size returns
// false and leaves a new card without a picture, and the card can still render at a good size
// afterwards.
TEST(TitleVideo, SizesThatDoNotRender)
{
    for (const char* size : {"640X480", "0x480", "480x0", "-5x10", "10x-5", "x", "", "640", "abcx480"}) {
        TTitleVideo card = Card("text");
        EXPECT_FALSE(card.Render(QString(size))) << size;
        EXPECT_TRUE(card.bmp().isNull()) << size;
    }
    TTitleVideo card = Card("text");
    EXPECT_FALSE(card.Render(-5, 10));
    EXPECT_FALSE(card.Render(10, 0));
    EXPECT_TRUE(card.bmp().isNull());
    EXPECT_TRUE(card.Render("640x480"));
    EXPECT_EQ(card.bmp().size(), QSize(640, 480));
}

TEST(TitleVideo, OneLineTitleIsCentred)
{
    // A full block fills the whole line height, so its ink is the text block itself.
    for (const QSize size : {QSize(320, 240), QSize(321, 241), QSize(15, 40), QSize(640, 360)}) {
        TTitleVideo card = Card(QString(QChar(0x2588)) + QChar(0x2588), 14);
        ASSERT_TRUE(card.Render(size.width(), size.height()));
        const QRect ink = InkBox(card.bmp());
        ASSERT_FALSE(ink.isNull());
        // right() and bottom() of a QRect name the last pixel inside, so the centre needs the + 1:
        // ink from 150 to 169 on a 320 wide card gives 320 / 2.0 - 160 = 0. When ink and card are
        // not both even or both odd, half a pixel remains, hence a tolerance.
        const double dx = (ink.left() + ink.right() + 1) / 2.0 - size.width() / 2.0;
        const double dy = (ink.top() + ink.bottom() + 1) / 2.0 - size.height() / 2.0;
        EXPECT_LE(std::abs(dx), 1.0) << size.width() << "x" << size.height();
        EXPECT_LE(std::abs(dy), 1.0) << size.width() << "x" << size.height();
    }
    // A word: horizontally centred within a pixel (and its glyphs' side bearings).
    TTitleVideo card = Card("HOH", 30);
    ASSERT_TRUE(card.Render(300, 100));
    const QRect ink = InkBox(card.bmp());
    // Left margin against right margin, 299 being the last column of a 300 wide card. Moving the
    // word by one pixel changes the difference by two.
    EXPECT_LE(std::abs(ink.left() - (299 - ink.right())), 2) << ink.left() << " " << ink.right();
    EXPECT_EQ(InkRows(card.bmp()).size(), 1u);
}

TEST(TitleVideo, LongTitleWrapsIntoCentredLines)
{
    // H and O have ink in every row from top to bottom, so a line of text shows as one run of ink
    // rows, with blank rows between the lines.
    TTitleVideo card = Card("HOH HOH HOH HOH HOH HOH HOH HOH", 20);
    ASSERT_TRUE(card.Render(200, 300));
    const auto rows = InkRows(card.bmp());
    ASSERT_GE(rows.size(), 3u);
    for (const auto& [first, last] : rows) {
        // The crop keeps the full width of 200, so left and right are still columns of the card;
        // only the rows are cut to one line.
        const QRect line = InkBox(card.bmp().copy(0, first, 200, last - first + 1));
        EXPECT_LE(std::abs(line.left() - (199 - line.right())), 2) << "line at " << first;
    }
    // The block as a whole is centred vertically.
    const int above = rows.front().first, below = 299 - rows.back().second;
    // The allowance is wide because capitals do not fill their line, and the room above them
    // differs from the room below.
    EXPECT_LE(std::abs(above - below), 20);

    // CR LF is one line break.
    TTitleVideo two = Card("HOH\r\nHOH", 20);
    ASSERT_TRUE(two.Render(300, 200));
    EXPECT_EQ(InkRows(two.bmp()).size(), 2u);
}

// Eight full blocks with spaces to break at wrap on the 80 pixel wide card into more lines than 60
// pixels can hold. The text stays centred and runs over both edges, so the first and the last
// pixel row must both show ink.
TEST(TitleVideo, BlockTallerThanTheCardIsCutAtBothEdges)
{
    QStringList blocks;
    for (int i = 0; i < 8; ++i)
        blocks << QString(QChar(0x2588));
    TTitleVideo card = Card(blocks.join(" "), 40);
    ASSERT_TRUE(card.Render(80, 60));
    const QImage& image = card.bmp();
    bool top = false, bottom = false;
    for (int x = 0; x < image.width(); ++x) {
        top = top || !IsBackground(image, x, 0);
        bottom = bottom || !IsBackground(image, x, image.height() - 1);
    }
    EXPECT_TRUE(top);
    EXPECT_TRUE(bottom);
}

TEST(TitleVideo, TitleAndDurationTexts)
{
    // Values outside 1 to 5 read as five seconds, as 7, 0 and -1 show; only 1 takes the singular.
    const std::pair<int, const char*> durations[] = {{1, "1 second"}, {2, "2 seconds"}, {3, "3 seconds"},
                                                     {4, "4 seconds"}, {5, "5 seconds"}, {7, "5 seconds"},
                                                     {0, "5 seconds"}, {-1, "5 seconds"}};
    for (const auto& [seconds, text] : durations) {
        TTitleVideo card;
        card.SetDuration(seconds);
        EXPECT_EQ(card.GetDuration(), text) << seconds;
    }
    TTitleVideo card;
    // GetTitle gives a text for display, with a placeholder when the title is empty, while Title
    // gives the stored one.
    EXPECT_EQ(card.GetTitle(), "No Text");
    EXPECT_TRUE(card.Title().isEmpty());
    card.SetTitle("Scene 1");
    EXPECT_EQ(card.GetTitle(), "Scene 1");
}

// A card is one quoted item holding key, title, background, font colour, font size and duration,
// split by character 3; character 2 splits the items. Quotes inside are doubled, and the quoting
// lets the second title contain a character 2 without ending its item. Colours are written in
// decimal: 0x102030 is 1056816.
TEST(TitleVideos, TitleListRoundTrip)
{
    TTitleVideos list;
    TTitleVideo* quoted = list.Add("first");
    quoted->SetTitle("Say \"hi\"");
    quoted->SetBkColor(0x00102030);
    quoted->SetFntColor(255);
    quoted->SetFntSize(18);
    quoted->SetDuration(3);
    TTitleVideo* two = list.Add("second");
    two->SetTitle(QString("a") + QChar(2) + "b");
    two->SetDuration(1);
    const QString text = list.GetItemsAsList();
    const QChar f(3), s(2);
    EXPECT_EQ(text, "\"first" + QString(f) + "Say \"\"hi\"\"" + f + "1056816" + f + "255" + f + "18" + f + "3\"" + s +
                        "\"second" + f + "a" + s + "b" + f + "0" + f + "16777215" + f + "12" + f + "1\"");
    // The reader renders its cards at 96 x 54 while adding them, so the originals need that size
    // too before the pictures can be compared.
    for (int i = 0; i < list.Count(); ++i)
        list.GetTitleVideo(i)->Render(96, 54);

    TTitleVideos read;
    read.AddItems(text, 96, 54);
    ASSERT_EQ(read.Count(), 2);
    for (int i = 0; i < 2; ++i) {
        const TTitleVideo* a = list.GetTitleVideo(i);
        const TTitleVideo* b = read.GetTitleVideo(i);
        EXPECT_EQ(b->sKey(), a->sKey());
        EXPECT_EQ(b->Title(), a->Title());
        EXPECT_EQ(b->BkColor(), a->BkColor());
        EXPECT_EQ(b->FntColor(), a->FntColor());
        EXPECT_EQ(b->FntSize(), a->FntSize());
        EXPECT_EQ(b->Duration(), a->Duration());
        EXPECT_EQ(b->bmp(), a->bmp()) << i;
    }
    EXPECT_EQ(read.GetItemsAsList(), text);
    EXPECT_EQ(TTitleVideos().GetItemsAsList(), "");
}

// Items are read without quotes too, and fields that are missing or not numbers fall back one by
// one. The font size falls back to 50 here, not to the 12 of a newly made card.
TEST(TitleVideos, ReaderDefaults)
{
    const QChar f(3), s(2);
    TTitleVideos list;
    // A fixed clock makes the generated key predictable: hour, minute and second must appear in it
    // as 14, 07 and 09, with their leading zeros.
    list.Clock = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); };
    list.AddItems("k1" + QString(f) + "t" + f + "x" + f + "y" + f + "big" + f + "soon" + s + "k2" + f + "only title" + s +
                      f + "no key" + f + "1" + f + "2" + f + "3" + f + "4",
                  40, 30);
    ASSERT_EQ(list.Count(), 3);
    const TTitleVideo* k1 = list.GetTitleVideo("k1");
    ASSERT_TRUE(k1);
    EXPECT_EQ(k1->BkColor(), 0);
    EXPECT_EQ(k1->FntColor(), 0xFFFFFF);
    EXPECT_EQ(k1->FntSize(), 50);
    EXPECT_EQ(k1->Duration(), 5);
    EXPECT_EQ(k1->bmp().size(), QSize(40, 30));
    const TTitleVideo* k2 = list.GetTitleVideo("k2");
    ASSERT_TRUE(k2);
    EXPECT_EQ(k2->Title(), "only title");
    EXPECT_EQ(k2->FntSize(), 50);
    // Its first field is empty, so the key comes from the clock, while the fields after it are
    // still read in their usual places.
    const TTitleVideo* keyless = list.GetTitleVideo(2);
    EXPECT_EQ(keyless->Title(), "no key");
    EXPECT_TRUE(keyless->sKey().contains("14")) << keyless->sKey().toStdString();
    EXPECT_TRUE(keyless->sKey().contains("07")) << keyless->sKey().toStdString();
    EXPECT_TRUE(keyless->sKey().contains("09")) << keyless->sKey().toStdString();
    EXPECT_EQ(list.GetTitleVideo(keyless->sKey()), keyless);
    EXPECT_EQ(keyless->FntSize(), 3);
    EXPECT_EQ(keyless->Duration(), 4);
}

// An empty key is replaced by one made from the clock. If that one is taken, a number is appended,
// starting at 2.
TEST(TitleVideos, KeysAddedInTheSameSecondStayDistinct)
{
    TTitleVideos list;
    list.Clock = [] { return QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)); };
    TTitleVideo* first = list.Add("");
    TTitleVideo* second = list.Add("");
    TTitleVideo* third = list.Add("");
    first->SetTitle("one");
    second->SetTitle("two");
    EXPECT_FALSE(first->sKey().isEmpty());
    EXPECT_EQ(second->sKey(), first->sKey() + " (2)");
    EXPECT_EQ(third->sKey(), first->sKey() + " (3)");
    EXPECT_EQ(list.GetTitleVideo(second->sKey()), second);

    // Explicit keys are the caller's: a duplicate is kept.
    list.Add("same");
    list.Add("same");
    EXPECT_EQ(list.Count(), 5);

    const QString firstKey = first->sKey();
    // Deleting closes the gap in the indices, so the third card moves from 2 to 1, while the
    // pointers to the remaining cards stay valid.
    list.Delete(second->sKey());
    EXPECT_EQ(list.Count(), 4);
    ASSERT_TRUE(list.GetTitleVideo(firstKey));
    EXPECT_EQ(list.GetTitleVideo(firstKey)->Title(), "one");
    EXPECT_EQ(list.GetTitleVideo(1), third);
    list.Delete("missing");
    EXPECT_EQ(list.Count(), 4);
    // With four cards left the indices run from 0 to 3; one below and one past that range give
    // null.
    EXPECT_EQ(list.GetTitleVideo(-1), nullptr);
    EXPECT_EQ(list.GetTitleVideo(4), nullptr);
}

TEST(TitleWorkFolder, PrivateFolderBelowTheSuitesTemp)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString saved = AppTempPath;
    // The Temp folder is only named here, not created, so TitleWorkFolder has to make both levels
    // itself.
    AppTempPath = dir.filePath("Temp");
    const QString folder = TitleWorkFolder();
    // Put back before the checks, so that no failing check can leave later tests with a path that
    // vanishes along with dir.
    AppTempPath = saved;
    EXPECT_EQ(QDir::cleanPath(folder), QDir::cleanPath(dir.filePath("Temp/Nodewick")));
    const QFileInfo info(folder);
    EXPECT_TRUE(info.isDir());
    // The mask drops the owner's bits: whatever the owner may do, no bit for group or others may
    // be set.
    EXPECT_EQ(info.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                    QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
}

}  // namespace
