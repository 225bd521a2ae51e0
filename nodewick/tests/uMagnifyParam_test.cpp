// The magnify settings and their text: defaults, the written text, reading whole and partial texts,
// the free texts' round trip, Init and the report line.
#include "uMagnifyParam.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The written form: parts separated by "|", each with a key and fields separated by ":". Colours
// are decimal, so 12632256 is 0xC0C0C0 and 16777215 is 0xFFFFFF. The Magnify part ends in ":"
// because the interpolation name is empty by default.
const QString kCreated = "Canvas=0:0:0|Region=0:0:100:100:0:0|Thumbnail=0:0:300:300:80:0:0:1:12632256|"
                         "Magnify=0:0:0:0:0:0:|FC=0:0:100:100:26:16777215:0:0|Full=0:0:0:0|Text=";
// The same seven parts with every one of them filled, including one text record whose eighth field
// is the text itself.
const QString kOneText = "Canvas=1280:720:0|Region=10:20:100:50:4:255|Thumbnail=0:420:300:300:80:1:0:1:12632256|"
                         "Magnify=0:0:1280:360:0:0:Bi-Linear|FC=1180:0:100:40:26:16777215:0:0|Full=43:48:427:120|"
                         "Text=10:10:120:30:20:255:0:Hello";

TEST(MagnifyParam, CreateWritesTheDefaultsAndReadsThemBackUnchanged)
{
    TMagnifyParam created;
    EXPECT_EQ(created.Class2String(), kCreated);
    EXPECT_EQ(created.TextCount(), 0);

    TMagnifyParam read;
    // A value that reading must overwrite: Counter is set from the thumbnail's frame counter
    // start, which is 0 in the default text.
    read.Counter = 17;
    ASSERT_TRUE(read.String2Class(kCreated));
    EXPECT_EQ(read.Class2String(), kCreated);
    EXPECT_EQ(read.Counter, 0);
    EXPECT_EQ(read.TextCount(), 0);
}

TEST(MagnifyParam, OneTextExampleReadsIntoItsFieldsAndWritesBackByteForByte)
{
    TMagnifyParam m;
    ASSERT_TRUE(m.String2Class(kOneText));
    // The fields are widened to one integer type so that a single loop can compare them, with the
    // name identifying the one that fails.
    struct Case {
        const char* name;
        int64_t got, want;
    };
    const Case cases[] = {
        {"CanvasWidth", m.CanvasWidth, 1280}, {"CanvasHeight", m.CanvasHeight, 720}, {"CanvasColor", m.CanvasColor, 0},
        {"RegionX", m.RegionX, 10}, {"RegionY", m.RegionY, 20}, {"RegionWidth", m.RegionWidth, 100},
        {"RegionHeight", m.RegionHeight, 50}, {"RegionThickness", m.RegionThickness, 4},
        {"RegionColor", m.RegionColor, 255}, {"ThumbnailX", m.ThumbnailX, 0}, {"ThumbnailY", m.ThumbnailY, 420},
        {"ThumbnailWidth", m.ThumbnailWidth, 300}, {"ThumbnailHeight", m.ThumbnailHeight, 300},
        {"ThumbnailDarkness", m.ThumbnailDarkness, 80},
        {"ThumbnailIncludeFrameCounter", m.ThumbnailIncludeFrameCounter, 1},
        {"ThumbnailFrameCounterStart", m.ThumbnailFrameCounterStart, 0}, {"ThumbnailVisible", m.ThumbnailVisible, 1},
        {"ThumbnailColor", m.ThumbnailColor, 12632256}, {"MagnifyX", m.MagnifyX, 0}, {"MagnifyY", m.MagnifyY, 0},
        {"MagnifyWidth", m.MagnifyWidth, 1280}, {"MagnifyHeight", m.MagnifyHeight, 360},
        {"MagnifyBrightness", m.MagnifyBrightness, 0}, {"MagnifyContrast", m.MagnifyContrast, 0},
        {"FC.PosX", m.FrameCounter.PosX, 1180}, {"FC.PosY", m.FrameCounter.PosY, 0},
        {"FC.Width", m.FrameCounter.Width, 100}, {"FC.Height", m.FrameCounter.Height, 40},
        {"FC.FontSize", m.FrameCounter.FontSize, 26}, {"FC.FontColor", m.FrameCounter.FontColor, 16777215},
        {"FC.BkColor", m.FrameCounter.BkColor, 0}, {"FullX", m.FullX, 43}, {"FullY", m.FullY, 48},
        {"FullW", m.FullW, 427}, {"FullH", m.FullH, 120}, {"Counter", m.Counter, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    EXPECT_EQ(m.MagnifyInterpolation, "Bi-Linear");
    // This is the eighth field of the FC part, a text and not a number.
    EXPECT_EQ(m.FrameCounter.Text, "0");
    ASSERT_EQ(m.TextCount(), 1);
    const TMagnifyText* hello = m.GetText(0);
    EXPECT_EQ(hello->Class2String(), "10:10:120:30:20:255:0:Hello");
    EXPECT_EQ(hello->Text, "Hello");
    EXPECT_EQ(hello->FontColor, 255);
    EXPECT_EQ(m.Class2String(), kOneText);
}

// Expected values follow from the sizes. The thumbnail sits at the bottom left, so Y is canvas
// height minus thumbnail height: 1080 - 300 = 780. The magnified view is 100 units scaled by
// canvas over thumbnail and sits at the top right: 1920 / 300 * 100 = 640 wide, so X is 1920 - 640
// = 1280.
TEST(MagnifyParam, InitPlacesThumbnailAndMagnifiedViewWithHalvesToEven)
{
    struct Case {
        int w, h, tw, th;
        int thumbY, magnifyX, magnifyW, magnifyH;
    };
    // 1280/300*100 = 426.67 -> 427; 100/800*100 = 12.5 -> 12 (halves to even, not away from zero).
    const Case cases[] = {
        {1920, 1080, 300, 300, 780, 1280, 640, 360},
        {1280, 720, 300, 300, 420, 853, 427, 240},
        {100, 100, 800, 800, -700, 88, 12, 12},
        {300, 300, 200, 200, 100, 150, 150, 150},
        {100, 700, 800, 200, 500, 88, 12, 350},
    };
    for (const Case& c : cases) {
        TMagnifyParam m;
        // The text and FullW are set before Init so that the checks at the end of the loop can
        // show they survive it.
        m.AddText("1:2:3:4:5:6:7:kept");
        m.FullW = 99;
        m.Init(c.w, c.h, c.tw, c.th);
        const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
        EXPECT_EQ(m.CanvasWidth, c.w) << at;
        EXPECT_EQ(m.CanvasHeight, c.h) << at;
        EXPECT_EQ(m.ThumbnailX, 0) << at;
        EXPECT_EQ(m.ThumbnailY, c.thumbY) << at;
        EXPECT_EQ(m.ThumbnailWidth, c.tw) << at;
        EXPECT_EQ(m.ThumbnailHeight, c.th) << at;
        EXPECT_EQ(m.MagnifyX, c.magnifyX) << at;
        EXPECT_EQ(m.MagnifyY, 0) << at;
        EXPECT_EQ(m.MagnifyWidth, c.magnifyW) << at;
        EXPECT_EQ(m.MagnifyHeight, c.magnifyH) << at;
        // Init gives the region a visible frame and names an interpolation; a newly created object
        // has colour 0, thickness 0 and an empty name.
        EXPECT_EQ(m.RegionColor, 255) << at;
        EXPECT_EQ(m.RegionThickness, 4) << at;
        EXPECT_EQ(m.MagnifyInterpolation, "Nearest Neighbor") << at;
        // The ratios are exact and not derived from the rounded view size: 1280 / 300 stays 4.2667
        // although the view is 427 wide.
        EXPECT_DOUBLE_EQ(m.xBmp2Thumbnail(), double(c.w) / c.tw) << at;
        EXPECT_DOUBLE_EQ(m.yBmp2Thumbail(), double(c.h) / c.th) << at;
        // What Init does not touch.
        EXPECT_EQ(m.TextCount(), 1) << at;
        EXPECT_EQ(m.FullW, 99) << at;
        EXPECT_EQ(m.FrameCounter.Text, "0") << at;
    }
}

TEST(MagnifyParam, PartialAndFaultyTexts)
{
    // A text can be refused, with a false result and nothing changed, or raise part way through,
    // with the fields already read kept. The two flags tell these outcomes apart, and check looks
    // at the fields that remain.
    struct Case {
        const char* name;
        QString text;
        bool result;
        bool raises;
        std::function<void(const TMagnifyParam&)> check;
    };
    // At least four parts are needed, so three are refused even when each is complete. The parts
    // after Magnify may be absent.
    const Case cases[] = {
        {"empty text", "", false, false, [](const TMagnifyParam&) {}},
        {"three parts", "Canvas=1:2:3|Region=1:2:3:4:5:6|Thumbnail=1:2:3:4:5:6:7:8:9", false, false,
         [](const TMagnifyParam&) {}},
        {"four parts", "Canvas=640:480:5|Region=1:2:3:4:5:6|Thumbnail=1:2:3:4:5:6:7:8:9|Magnify=1:2:3:4:5:6:Bi-Cubic",
         true, false,
         [](const TMagnifyParam& m) {
             EXPECT_EQ(m.CanvasWidth, 640);
             EXPECT_EQ(m.RegionColor, 6);
             EXPECT_EQ(m.ThumbnailFrameCounterStart, 7);
             // Counter takes the start value just read, the seventh thumbnail field.
             EXPECT_EQ(m.Counter, 7);
             EXPECT_EQ(m.MagnifyInterpolation, "Bi-Cubic");
             EXPECT_EQ(m.FrameCounter.Text, "0");
             // The loop below adds a text before reading, so a count of 0 shows that reading
             // clears old texts even when there is no Text part.
             EXPECT_EQ(m.TextCount(), 0);
         }},
        {"canvas width not a number reads as 0", "Canvas=abc:720:0|Region=|Thumbnail=|Magnify=", true, false,
         [](const TMagnifyParam& m) {
             // Canvas width and height tolerate text that is not a number, while the canvas
             // colour, as the next case shows, does not.
             EXPECT_EQ(m.CanvasWidth, 0);
             EXPECT_EQ(m.CanvasHeight, 720);
         }},
        {"canvas colour not a number raises after width and height",
         "Canvas=1280:720:red|Region=1:2:3:4:5:6|Thumbnail=|Magnify=", false, true,
         [](const TMagnifyParam& m) {
             // Fields are assigned as they are read, so those before the faulty one keep their new
             // values and the parts after it stay at their defaults.
             EXPECT_EQ(m.CanvasWidth, 1280);
             EXPECT_EQ(m.CanvasHeight, 720);
             EXPECT_EQ(m.RegionX, 0);  // not reached
         }},
        {"short region part sets X and Y only", "Canvas=|Region=1:2|Thumbnail=|Magnify=", true, false,
         [](const TMagnifyParam& m) {
             EXPECT_EQ(m.RegionX, 1);
             EXPECT_EQ(m.RegionY, 2);
             // Missing fields at the end of a part keep the value they had, here the default of
             // 100, and are not reset to 0.
             EXPECT_EQ(m.RegionWidth, 100);
             EXPECT_EQ(m.RegionHeight, 100);
             EXPECT_EQ(m.RegionThickness, 0);
         }},
        {"part without a colon is ignored", "Canvas=5|Region=7|Thumbnail=x|Magnify=y", true, false,
         [](const TMagnifyParam& m) { EXPECT_EQ(m.Class2String(), kCreated); }},
        {"region field not a number raises with the fields before it set", "Canvas=|Region=1:2:x:4|Thumbnail=|Magnify=",
         false, true,
         [](const TMagnifyParam& m) {
             EXPECT_EQ(m.RegionY, 2);
             EXPECT_EQ(m.RegionWidth, 100);
         }},
        {"short frame counter keeps the rest", "Canvas=|Region=|Thumbnail=|Magnify=|FC=5:6", true, false,
         [](const TMagnifyParam& m) {
             EXPECT_EQ(m.FrameCounter.PosX, 5);
             EXPECT_EQ(m.FrameCounter.PosY, 6);
             EXPECT_EQ(m.FrameCounter.Width, 100);
             EXPECT_EQ(m.FrameCounter.Text, "0");
         }},
        {"empty text part leaves no texts", kCreated, true, false,
         [](const TMagnifyParam& m) { EXPECT_EQ(m.TextCount(), 0); }},
        {"two records joined by U+0001 in order",
         "Canvas=|Region=|Thumbnail=|Magnify=|FC=|Full=|Text=1:1:1:1:1:1:1:first" + QString(QChar(1)) +
             "2:2:2:2:2:2:2:second",
         true, false,
         [](const TMagnifyParam& m) {
             ASSERT_EQ(m.TextCount(), 2);
             EXPECT_EQ(m.GetText(0)->Text, "first");
             EXPECT_EQ(m.GetText(1)->Text, "second");
             EXPECT_EQ(m.GetText(1)->PosX, 2);
         }},
        {"blank record is added with its defaults", "Canvas=|Region=|Thumbnail=|Magnify=|FC=|Full=|Text= ", true,
         false,
         [](const TMagnifyParam& m) {
             // A single space is enough to make a record, unlike the empty Text part above, which
             // makes none.
             ASSERT_EQ(m.TextCount(), 1);
             EXPECT_EQ(m.GetText(0)->Class2String(), "0:0:0:0:0:0:0:");
         }},
        {"key deleted wherever it stands", "Canvas=Canvas=320:Canvas=240:1|Region=|Thumbnail=|Magnify=", true, false,
         [](const TMagnifyParam& m) {
             // Deleting each "Canvas=" from "Canvas=320:Canvas=240:1" leaves "320:240:1". The same
             // deletion would damage a free text containing a key, which is why "=" is escaped
             // when texts are written.
             EXPECT_EQ(m.CanvasWidth, 320);
             EXPECT_EQ(m.CanvasHeight, 240);
             EXPECT_EQ(m.CanvasColor, 1);
         }},
    };
    for (const Case& c : cases) {
        TMagnifyParam m;
        // Gives the object some content, so that a refused text can be seen to leave it alone and
        // an accepted one to replace it.
        m.AddText("9:9:9:9:9:9:9:before");
        const QString before = m.Class2String();
        bool result = false;
        bool raised = false;
        try {
            result = m.String2Class(c.text);
        } catch (const EConvertError&) {
            raised = true;
        }
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(raised, c.raises) << c.name;
        c.check(m);
        // Only refusals are held to this. A text that raises may already have changed fields.
        if (!c.result && !c.raises) {
            EXPECT_EQ(m.Class2String(), before) << c.name << ": a refused text changes nothing";
        }
    }
}

TEST(MagnifyParam, FreeTextsWithDelimitersSurviveARoundTrip)
{
    // These contain the part, field, key and record separators, the escape character itself, and
    // sequences that already look like escapes. "50% off %7C" must come back as typed and not with
    // a "|" in it.
    const QString typed[] = {
        "a:b",          "pipe | here",     "x=1",          "Text=inside", "tab\there",   "50% off %7C",
        QString("ctl") + QChar(1) + "one", "FC=|Full=",    "",            "::",          "%25%3D%",
    };
    TMagnifyParam written;
    for (const QString& text : typed) {
        // The text is assigned directly to a blank record, because passing it through AddText
        // would have it parsed as a record.
        written.AddText("");
        written.GetText(written.TextCount() - 1)->Text = text;
    }
    written.FrameCounter.Text = "Frame: |=%";
    // A plain record at the end shows that no text before it was split or swallowed its neighbour.
    written.AddText("1:2:3:4:5:6:7:last");
    const QString magnify = written.Class2String();

    TMagnifyParam read;
    ASSERT_TRUE(read.String2Class(magnify)) << magnify.toStdString();
    // Eleven typed texts and the last one make 12. An unescaped U+0001 would split a record and
    // raise the count.
    ASSERT_EQ(read.TextCount(), int(std::size(typed)) + 1) << magnify.toStdString();
    for (int i = 0; i < int(std::size(typed)); ++i)
        EXPECT_EQ(read.GetText(i)->Text, typed[i]) << i;
    EXPECT_EQ(read.GetText(read.TextCount() - 1)->Text, "last");
    EXPECT_EQ(read.FrameCounter.Text, "Frame: |=%");
    EXPECT_EQ(read.Class2String(), magnify);
}

TEST(MagnifyParam, TextRecordForms)
{
    // A colon is stored as a tab, so a real tab needs an escape of its own, %09. The percent sign
    // becomes %25, which keeps typed text distinct from the escapes.
    const std::pair<QString, QString> cases[] = {
        {"Hello", "10:10:120:30:20:255:0:Hello"},
        {"a:b", "10:10:120:30:20:255:0:a\tb"},
        {"a|b", "10:10:120:30:20:255:0:a%7Cb"},
        {"a=b", "10:10:120:30:20:255:0:a%3Db"},
        {"100%", "10:10:120:30:20:255:0:100%25"},
        {"a\tb", "10:10:120:30:20:255:0:a%09b"},
    };
    for (const auto& [text, record] : cases) {
        TMagnifyText t;
        t.String2Class("10:10:120:30:20:255:0:x");
        t.Text = text;
        EXPECT_EQ(t.Class2String(), record);
        TMagnifyText back;
        back.String2Class(record);
        EXPECT_EQ(back.Text, text);
    }
    // Fields past the eighth are ignored; a short record keeps the fields it lacks.
    TMagnifyText t;
    // The same object is read into repeatedly from here on, so each expectation also depends on
    // the records before it.
    t.String2Class("1:2:3:4:5:6:7:eight:nine");
    EXPECT_EQ(t.Text, "eight");
    t.String2Class("9:8");
    EXPECT_EQ(t.Class2String(), "9:8:3:4:5:6:7:eight");
    // Spaces and the record separator count as blank, and a blank record changes no field.
    t.String2Class(" \x01 ");
    EXPECT_EQ(t.Class2String(), "9:8:3:4:5:6:7:eight");
    EXPECT_THROW(t.String2Class("1:two:3"), EConvertError);
    // The first field was stored before the second one raised, so PosX went from 9 to 1.
    EXPECT_EQ(t.PosX, 1);
}

TEST(MagnifyParam, GetTextIndexes)
{
    TMagnifyParam m;
    m.AddText("1:1:1:1:1:1:1:one");
    // A negative index gives a null pointer, whereas an index at or past the count raises. Callers
    // have to deal with both.
    EXPECT_EQ(m.GetText(-1), nullptr);
    EXPECT_EQ(m.GetText(0)->Text, "one");
    EXPECT_THROW(m.GetText(1), EStringListError);
    m.ClearTexts();
    EXPECT_EQ(m.TextCount(), 0);
    EXPECT_THROW(m.GetText(0), EStringListError);
}

TEST(MagnifyParam, ReportLine)
{
    TMagnifyParam m;
    ASSERT_TRUE(m.String2Class(kOneText));
    m.CanvasColor = 0x00FF8000;  // blue FF, green 80, red 00
    // The Region entry reports the Full fields, 43:48:427:120, and not RegionX to RegionHeight,
    // which are 10:20:100:50 here; only thickness and colour come from the region. Colours are
    // stored with red in the lowest byte and reported red first, so 255 is printed as FF0000.
    EXPECT_EQ(m.Class2Report(),
              "Canvas=Width=1280:Height=720:Color=0080FF;Region=X=43:Y=48:Width=427:Height=120:Thickness=4:"
              "Color=FF0000;Thumbnail=X=0:Y=420:Width=300:Height=300:Darken=80:Counter=0:Color=C0C0C0;"
              "Magnify=X=0:Y=0:Width=1280:Height=360:Brightness=0:Contrast=0:Interpolation=Bi-Linear");
}

}  // namespace
