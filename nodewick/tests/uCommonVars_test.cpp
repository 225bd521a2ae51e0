/*
 * Checks the texts in which filter settings are stored: audio layouts, overlay layouts, stack
 * layouts with their options, and concatenations. Sample texts are parsed into records and
 * compared field by field, and where a writer exists the records are also written out and read
 * back. Damaged input gets as much room as good input: fields that are missing, empty, unreadable
 * or cut at any character must leave defined values. These tests share a fixture that switches the
 * default locale, since frame rates are written in it. Filter descriptions are looked up in a
 * plain test of their own.
 */
#include "uCommonVars.h"

#include "TestSupport.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <utility>

namespace {

// Every table runs once in the C locale and once in German, whose decimal separator is ",".
class ParameterTextTest : public ::testing::TestWithParam<QLocale::Language> {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(GetParam())); }
    // The default locale belongs to the whole process, so it is put back for the tests that
    // follow.
    void TearDown() override { QLocale::setDefault(m_saved); }

    bool German() const { return GetParam() == QLocale::German; }
    // The frame rate 29.97 as this locale writes it.
    QString Rate() const { return German() ? "29,97" : "29.97"; }

private:
    // A QLocale built without arguments takes the current default. The fixture is constructed
    // before SetUp runs, so this holds the locale from before the test.
    QLocale m_saved;
};

// The function gives the test names a readable ending, where GoogleTest would otherwise append the
// index of the parameter.
INSTANTIATE_TEST_SUITE_P(Locales, ParameterTextTest, ::testing::Values(QLocale::C, QLocale::German),
                         [](const auto& info) -> std::string { return info.param == QLocale::C ? "C" : "German"; });

// ---- Audio layout

TAudioParam2 SampleAudioParam()
{
    // The values differ from the defaults, so a field that is lost on the way shows up in the
    // comparison. Overlay and Channel are left alone because the text does not take them from the
    // record.
    TAudioParam2 param;
    param.rVideo = TRect::FromSize(10, 20, 640, 360);
    param.rAudio = TRect::FromSize(-5, 380, 1280, 200);
    param.iCanvasWidth = 1290;
    param.iCanvasHeight = 600;
    param.iCanvasColor = 0x00336699;
    param.iCursorColor = 0x0000FF00;
    param.Interpolation = "lanczos";
    param.Freq = 96000;
    param.Scope = "Frame";
    return param;
}

void ExpectSameAudioParam(const TAudioParam2& a, const TAudioParam2& b)
{
    // Overlay and Channel are not compared here: the first is worked out from the two rectangles
    // when the text is written, the second is not written at all.
    EXPECT_EQ(a.rVideo, b.rVideo);
    EXPECT_EQ(a.rAudio, b.rAudio);
    EXPECT_EQ(a.iCanvasWidth, b.iCanvasWidth);
    EXPECT_EQ(a.iCanvasHeight, b.iCanvasHeight);
    EXPECT_EQ(a.iCanvasColor, b.iCanvasColor);
    EXPECT_EQ(a.iCursorColor, b.iCursorColor);
    EXPECT_EQ(a.Interpolation, b.Interpolation);
    EXPECT_EQ(a.Freq, b.Freq);
    EXPECT_EQ(a.Scope, b.Scope);
}

TEST_P(ParameterTextTest, AudioLayoutOfANewFilter)
{
    TAudioParam2 param;
    param.Channel = 6;
    // An empty text means a new filter, laid out from the video size: the video at the top left
    // and a picture of the same width and 200 rows below it. The canvas holds both, 360 + 200 =
    // 560 rows. Channel is set to 2 as well, whatever it was.
    ParseAudioParam2("", 640, 360, param);
    EXPECT_EQ(param.rVideo, TRect::FromSize(0, 0, 640, 360));
    EXPECT_EQ(param.rAudio, TRect::FromSize(0, 360, 640, 200));
    // The same rectangle by its edges: right and bottom are position plus size, 0 + 640 and 360 +
    // 200.
    EXPECT_EQ(param.rAudio, (TRect{0, 360, 640, 560}));
    EXPECT_EQ(param.iCanvasWidth, 640);
    EXPECT_EQ(param.iCanvasHeight, 560);
    EXPECT_EQ(param.iCursorColor, 255u);
    EXPECT_EQ(param.Interpolation, "bilinear");
    EXPECT_EQ(param.Freq, 22050);
    EXPECT_EQ(param.Scope, "Stream");
    EXPECT_EQ(param.Channel, 2);
}

TEST_P(ParameterTextTest, AudioLayoutWritesAndReadsBack)
{
    const TAudioParam2 sample = SampleAudioParam();
    const QString text = AudioParam2ToString(sample);
    // Colours are written as decimal numbers: 0x00336699 is 3368601 and 0x0000FF00 is 65280.
    // Rectangles are written as position and size, not as edges.
    EXPECT_EQ(text, "Overlay=1:vX=10:vY=20:vW=640:vH=360:aX=-5:aY=380:aW=1280:aH=200:cW=1290:cH=600:"
                    "canvasClr=3368601:cursorClr=65280:Interp=lanczos:Freq=96000:Scope=Frame");
    TAudioParam2 read;
    read.Channel = 1;
    // The video size of 1 by 1 matches nothing in the sample, so a value taken from it instead of
    // from the text would be noticed.
    ParseAudioParam2(text, 1, 1, read);
    ExpectSameAudioParam(read, sample);
    EXPECT_TRUE(read.Overlay);
    EXPECT_EQ(read.Channel, 1);  // not part of the text

    // Extreme values wrap as 32-bit numbers both ways instead of overflowing.
    TAudioParam2 extreme = sample;
    // The right edge 2147483647 + 10 wraps to -2147483639, and taking the left edge away again
    // wraps back to the width 10. The bottom edge, -2147483648 - 10, does the same and becomes
    // 2147483638.
    extreme.rVideo = TRect::FromSize(2147483647, -2147483647 - 1, 10, -10);
    ParseAudioParam2(AudioParam2ToString(extreme), 1, 1, read);
    ExpectSameAudioParam(read, extreme);
}

TEST_P(ParameterTextTest, AudioLayoutFirstFieldSaysWhetherThePictureEnclosesTheVideo)
{
    struct Case {
        TRect video, audio;
        bool overlay;
    };
    // overlay is false when the audio picture covers the whole video, equal rectangles included.
    // In the last case the video's right edge is 641 and the picture's 640, and that one column is
    // enough to make it true.
    const Case cases[] = {
        {TRect::FromSize(0, 0, 640, 360), TRect::FromSize(0, 0, 640, 360), false},  // equal
        {TRect::FromSize(10, 10, 100, 100), TRect::FromSize(0, 0, 640, 360), false},
        {TRect::FromSize(0, 0, 640, 360), TRect::FromSize(0, 360, 640, 200), true},  // below
        {TRect::FromSize(0, 0, 641, 360), TRect::FromSize(0, 0, 640, 360), true},   // one pixel out
    };
    for (const Case& c : cases) {
        TAudioParam2 param;
        param.Overlay = !c.overlay;  // the record's own flag is not consulted
        param.rVideo = c.video;
        param.rAudio = c.audio;
        const QString text = AudioParam2ToString(param);
        // The false form is a bare "0:" without the key, and the reader must understand both
        // forms.
        EXPECT_TRUE(text.startsWith(c.overlay ? "Overlay=1:" : "0:")) << text.toStdString();
        TAudioParam2 read;
        ParseAudioParam2(text, 1, 1, read);
        EXPECT_EQ(read.Overlay, c.overlay);
    }
}

TEST_P(ParameterTextTest, AudioLayoutNumbersThatDoNotRead)
{
    const QString text = "Overlay=1:vX=12.5:vY=:vW=:vH=abc:aX=0:aY=0:aW=10:aH=10:cW=" + Rate()
                         + ":cH=7:canvasClr=red:cursorClr=-1:Interp=:Freq=lots:Scope=Frame";
    // The rectangle starts with other values to show that an unreadable number becomes 0 and does
    // not leave the old value in place.
    TAudioParam2 param;
    param.rVideo = TRect::FromSize(1, 2, 3, 4);
    ParseAudioParam2(text, 1, 1, param);
    EXPECT_EQ(param.rVideo, TRect());
    // The width in the text is 29.97 as the locale writes it. That is a valid number there but not
    // a whole one, so it reads as 0.
    EXPECT_EQ(param.iCanvasWidth, 0);
    EXPECT_EQ(param.iCanvasHeight, 7);
    EXPECT_EQ(param.iCanvasColor, 0u);
    // -1 is accepted for a colour and wraps to the largest 32-bit value, while "red" is no number
    // and gives 0.
    EXPECT_EQ(param.iCursorColor, 0xFFFFFFFFu);
    EXPECT_EQ(param.Interpolation, "");
    // An unreadable frequency goes back to 22050 and not to 0, unlike the coordinates above.
    EXPECT_EQ(param.Freq, 22050);
}

TEST_P(ParameterTextTest, AudioLayoutCutAfterAnyFieldKeepsTheDefaults)
{
    const QString full = AudioParam2ToString(SampleAudioParam());
    const QStringList fields = full.split(':');
    // The loops below use the number 16, so a field added to the text has to be counted here and
    // there.
    ASSERT_EQ(fields.size(), 16);
    TAudioParam2 defaults;
    const QStringList defaultFields = AudioParam2ToString(defaults).split(':');
    for (int kept = 1; kept <= 16; ++kept) {
        SCOPED_TRACE(kept);
        TAudioParam2 read;
        // Keeps the first fields and drops the rest. With kept = 3, for example, vX and vY come
        // from the sample, and vW and all after it must equal those of a fresh TAudioParam2.
        ParseAudioParam2(fields.mid(0, kept).join(':'), 1, 1, read);
        const QStringList written = AudioParam2ToString(read).split(':');
        // Field 0 is skipped because the writer works it out from the rectangles, which are a
        // mixture of sample and default values here.
        for (int i = 1; i < 16; ++i)
            EXPECT_EQ(written[i], i < kept ? fields[i] : defaultFields[i]) << i;
    }
    // Cut anywhere, even inside a field.
    for (qsizetype length = 0; length <= full.size(); ++length) {
        // Nothing is compared: a cut number such as "vW=64" is still a valid one, so the parser
        // only has to get through each length.
        TAudioParam2 read;
        ParseAudioParam2(full.left(length), 1, 1, read);
    }
}

// ---- Overlay layout

QString OverlayText(const QString& rate, const QString& audio, const QStringList& names, const QString& placements,
                    int sources)
{
    // Three parts are joined by "~": the header with its ":" fields, the names and the placements.
    // A ":" in the audio path would end its field, so it is written as "*". EncodeLayoutPath has
    // to run first: it escapes a real "*", which would otherwise come back as ":".
    return "Canvas=1280x720:Color=16711680:Rate=" + rate + ":Audio=" + EncodeLayoutPath(audio).replace(':', '*')
           + ":Sources=" + QString::number(sources) + ":Rows=2:Columns=2:Interpolation=bicubic~"
           + [&names] {
                 QStringList encoded;
                 // A name is encoded by itself before the join, so the "|" between two names stays
                 // the only bare one. A ":" needs no replacing here, since names are not split at
                 // it.
                 for (const QString& name : names)
                     encoded << EncodeLayoutPath(name);
                 return encoded.join('|');
             }()
           + "~" + placements;
}

TEST_P(ParameterTextTest, OverlayLayoutReadsEveryField)
{
    TOverlayParam2 overlay;
    overlay.Parse(OverlayText(Rate(), "/v/b.mp4", {"/v/a.mp4", "/v/b.mp4", "/v/c.mp4"},
                              "0:0:640:360|640:0:640:360|-20:360:1300:360", 3));
    EXPECT_EQ(overlay.wCanvas, 1280);
    EXPECT_EQ(overlay.hCanvas, 720);
    // 16711680 in the text is 0xFF0000.
    EXPECT_EQ(overlay.BkClr, 0xFF0000u);
    EXPECT_DOUBLE_EQ(overlay.FrameRate, 29.97);
    EXPECT_EQ(overlay.AudioFile, "/v/b.mp4");
    EXPECT_EQ(overlay.SourceCount, 3);
    EXPECT_EQ(overlay.Rows, 2);
    EXPECT_EQ(overlay.Columns, 2);
    EXPECT_EQ(overlay.Interpolation, "bicubic");
    EXPECT_EQ(overlay.GetSourceName(0), "/v/a.mp4");
    EXPECT_EQ(overlay.GetSourceName(2), "/v/c.mp4");
    // An index outside the list gives an empty name on either side, so callers may ask for one
    // without checking the count first.
    EXPECT_EQ(overlay.GetSourceName(3), "");
    EXPECT_EQ(overlay.GetSourceName(-1), "");
    TRect rect;
    overlay.GetSourceRect(2, rect);
    // A placement is x, y, width and height, and x may be negative. This one runs from -20 to
    // 1280, the right edge of the canvas.
    EXPECT_EQ(rect, TRect::FromSize(-20, 360, 1300, 360));
    EXPECT_EQ(overlay.GetAudioIndex(), 1);

    // A second text replaces everything.
    overlay.Parse("Canvas=:Color=0");
    // Width and height fall back to 100 and the rate to 25. The three sources and the audio file
    // of the first text must be gone, although the second does not mention them.
    EXPECT_EQ(overlay.wCanvas, 100);
    EXPECT_EQ(overlay.hCanvas, 100);
    EXPECT_EQ(overlay.SourceCount, 0);
    EXPECT_EQ(overlay.AudioFile, "");
    EXPECT_DOUBLE_EQ(overlay.FrameRate, 25);
    EXPECT_EQ(overlay.GetSourceName(0), "");
}

TEST_P(ParameterTextTest, OverlayHeaderEdges)
{
    struct Case {
        QString header;
        int width, height;
        double rate;
        const char* audio;
    };
    // Width and height fall back one by one, so "640" alone keeps its width and takes 100 as
    // height. The rate must be a finite number in the current locale without group separators:
    // "1,000" in the C locale and "1.000" in German both give 25.
    const Case cases[] = {
        {"Canvas=640X360", 640, 360, 25, ""},
        {"Canvas=", 100, 100, 25, ""},
        {"Canvas=640", 640, 100, 25, ""},
        {"Canvas=axb", 100, 100, 25, ""},
        {"Canvas=640x360:Color=0:Rate=" + Rate(), 640, 360, 29.97, ""},
        // The other locale's separator is no number here, and neither are these.
        {"Canvas=640x360:Color=0:Rate=" + QString(German() ? "29.97" : "29,97"), 640, 360, 25, ""},
        {"Canvas=640x360:Color=0:Rate=", 640, 360, 25, ""},
        {"Canvas=640x360:Color=0:Rate=inf", 640, 360, 25, ""},
        {"Canvas=640x360:Color=0:Rate=" + QString(German() ? "1.000" : "1,000"), 640, 360, 25, ""},
        {"Canvas=640x360:Color=0:Rate=25:Audio=C*/videos/a.mp4", 640, 360, 25, "C:/videos/a.mp4"},
        // A path that holds the key keeps it.
        {"Canvas=640x360:Color=0:Rate=25:Audio=/v/Audio=1.wav", 640, 360, 25, "/v/Audio=1.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header.toStdString());
        TOverlayParam2 overlay;
        // The text ends with the header, without any "~", so this also shows that the header is
        // read when no names or placements follow.
        overlay.Parse(c.header);
        EXPECT_EQ(overlay.wCanvas, c.width);
        EXPECT_EQ(overlay.hCanvas, c.height);
        EXPECT_DOUBLE_EQ(overlay.FrameRate, c.rate);
        EXPECT_EQ(overlay.AudioFile, c.audio);
    }
}

TEST_P(ParameterTextTest, OverlayAudioIndexCountsFromTheLastName)
{
    struct Case {
        const char* audio;
        int index;
    };
    // The index runs backwards: of /a, /b and /c the last is 0 and the first 2. A path that is not
    // among the names, differs in case or is empty gives -1.
    const Case cases[] = {{"/c", 0}, {"/b", 1}, {"/a", 2}, {"/d", -1}, {"", -1}, {"/A", -1}};
    for (const Case& c : cases) {
        TOverlayParam2 overlay;
        overlay.Parse(OverlayText("25", c.audio, {"/a", "/b", "/c"}, "", 3));
        EXPECT_EQ(overlay.GetAudioIndex(), c.index) << c.audio;
    }
}

TEST_P(ParameterTextTest, OverlayNamesAndPlacementsAgainstTheCount)
{
    // A rectangle no case expects. If it is still there after GetSourceRect, the call has written
    // nothing.
    const TRect untouched{7, 7, 7, 7};
    // What a source gets when its placement is missing or does not read.
    const TRect fallback = TRect::FromSize(0, 0, 100, 100);
    struct Case {
        const char* what;
        QString text;
        int sourceCount;
        QStringList names;
        QList<TRect> rects;
    };
    // The count ends up as the smaller of the stated number and the names found, and never below
    // 0: 4 stated with 2 names gives 2, 1 stated with 2 names gives 1. Bounding it by the names
    // also keeps 2147483647 from asking for that many entries. A placement of "9:9" keeps its
    // position and takes 100 for each missing size.
    const Case cases[] = {
        {"blank names dropped",
         "Canvas=640x360:Color=0:Rate=25:Audio=:Sources=2:Rows=0:Columns=0:Interpolation=neighbor~ |/a.mp4|  |/b.mp4~"
         "1:2:3:4|5:6:7:8",
         2, {"/a.mp4", "/b.mp4"}, {TRect::FromSize(1, 2, 3, 4), TRect::FromSize(5, 6, 7, 8)}},
        {"fewer names than sources",
         "Canvas=640x360:Color=0:Rate=25:Audio=:Sources=4:Rows=0:Columns=0:Interpolation=neighbor~/a|/b~1:2:3:4", 2,
         {"/a", "/b"}, {TRect::FromSize(1, 2, 3, 4), fallback}},
        {"names beyond the count",
         "Canvas=640x360:Color=0:Rate=25:Audio=:Sources=1:Rows=0:Columns=0:Interpolation=neighbor~/a|/b~1:2:3:4|5:6:7:8",
         1, {"/a"}, {TRect::FromSize(1, 2, 3, 4)}},
        {"placements short and unreadable",
         "Canvas=640x360:Color=0:Rate=25:Audio=:Sources=3:Rows=0:Columns=0:Interpolation=neighbor~/a|/b|/c~9:9|x:y:w:h",
         3, {"/a", "/b", "/c"}, {TRect::FromSize(9, 9, 100, 100), fallback, fallback}},
        {"a huge count", "Canvas=1x1:Color=0:Rate=25:Audio=:Sources=2147483647~/a~", 1, {"/a"}, {fallback}},
        {"a negative count", "Canvas=1x1:Color=0:Rate=25:Audio=:Sources=-3~/a~1:1:1:1", 0, {}, {}},
        {"no parts after the header", "Canvas=1x1:Color=0:Rate=25:Audio=:Sources=2", 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TOverlayParam2 overlay;
        overlay.Parse(c.text);
        EXPECT_EQ(overlay.SourceCount, c.sourceCount);
        for (int i = 0; i < c.names.size(); ++i) {
            EXPECT_EQ(overlay.GetSourceName(i), c.names[i]);
            TRect rect = untouched;
            overlay.GetSourceRect(i, rect);
            EXPECT_EQ(rect, c.rects[i]) << i;
        }
        // One past the last source, which is index 0 when a case has none. The name is empty there
        // and the rectangle below must stay as it was.
        EXPECT_EQ(overlay.GetSourceName(int(c.names.size())), "");
        TRect rect = untouched;
        overlay.GetSourceRect(int(c.names.size()), rect);
        EXPECT_EQ(rect, untouched);
        overlay.GetSourceRect(-1, rect);
        EXPECT_EQ(rect, untouched);
    }
}

TEST_P(ParameterTextTest, OverlayCutAnywhere)
{
    const QString full = OverlayText(Rate(), "/v/b.mp4", {"/v/a.mp4", "/v/b.mp4"}, "0:0:640:360|640:0:640:360", 2);
    for (qsizetype length = 0; length <= full.size(); ++length) {
        TOverlayParam2 overlay;
        overlay.Parse(full.left(length));
        // The text states two sources, and a cut can remove names but not add any.
        ASSERT_LE(overlay.SourceCount, 2);
        // Goes one step beyond the list at both ends, as the count may be anything from 0 to 2 and
        // the getters must cope with each index.
        for (int i = -1; i <= 2; ++i) {
            TRect rect;
            overlay.GetSourceRect(i, rect);
            overlay.GetSourceName(i);
        }
        EXPECT_GE(overlay.GetAudioIndex(), -1);
    }
}

// ---- Stack layout and options

TEST_P(ParameterTextTest, StackLayouts)
{
    // parts is the number of pieces between the "~" signs, which tells a layout without an audio
    // piece (3) from one whose audio piece is empty (4). An empty text has 0 parts.
    struct Case {
        const char* what;
        QString text;
        int parts, width, height;
        QStringList names;
        QList<std::pair<int, int>> sizes;
        const char* audio;
    };
    // A size that does not read becomes 100, each side by itself, so "12.5x7" gives 100 by 7. The
    // last case has three sizes for two names: the sizes are kept as written and not matched to
    // the names.
    const Case cases[] = {
        {"with audio", "1280x480~/v/a.mp4|/v/b.mp4~640x480|640x480~/v/b.mp4", 4, 1280, 480,
         {"/v/a.mp4", "/v/b.mp4"}, {{640, 480}, {640, 480}}, "/v/b.mp4"},
        {"without audio", "640x720~/v/a.mp4|/v/b.mp4~640x240|640x480~", 4, 640, 720, {"/v/a.mp4", "/v/b.mp4"},
         {{640, 240}, {640, 480}}, ""},
        {"three parts", "640x720~/v/a.mp4~640x720", 3, 640, 720, {"/v/a.mp4"}, {{640, 720}}, ""},
        {"canvas only", "640x", 1, 640, -1, {}, {}, ""},
        {"empty", "", 0, -1, -1, {}, {}, ""},
        {"unreadable sizes", "wide~/a|/b~x|12.5x7|", 3, -1, -1, {"/a", "/b"}, {{100, 100}, {100, 7}, {100, 100}},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TStackLayout layout;
        // A canvas side that cannot be read keeps what the record held before, so -1 shows that
        // the parser left it alone. "640x" sets the width and leaves the height at -1.
        layout.CanvasWidth = layout.CanvasHeight = -1;  // the caller's defaults
        ParseStackLayout(c.text, layout);
        EXPECT_EQ(layout.PartCount, c.parts);
        EXPECT_EQ(layout.Canvas, c.text.section('~', 0, 0));
        EXPECT_EQ(layout.CanvasWidth, c.width);
        EXPECT_EQ(layout.CanvasHeight, c.height);
        EXPECT_EQ(layout.Sources, c.names);
        ASSERT_EQ(layout.Sizes.size(), c.sizes.size());
        for (int i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(layout.Sizes[i].Width, c.sizes[i].first);
            EXPECT_EQ(layout.Sizes[i].Height, c.sizes[i].second);
        }
        EXPECT_EQ(layout.AudioFile, c.audio);
    }
    // The renderer's defaults for a canvas that does not read.
    TStackLayout renderer;
    // Nothing is preset here, so the values a new TStackLayout starts with remain.
    ParseStackLayout("x~/a~", renderer);
    EXPECT_EQ(renderer.CanvasWidth, 720);
    EXPECT_EQ(renderer.CanvasHeight, 480);

    TStackLayout layout;
    ParseStackLayout(cases[0].text, layout);
    EXPECT_EQ(StackLayoutToString(layout), cases[0].text);
    // The record still holds the audio file of the first text, which this parse must clear. The
    // empty audio piece is written again as a closing "~", so the part count survives the round
    // trip.
    ParseStackLayout(cases[1].text, layout);
    EXPECT_EQ(StackLayoutToString(layout), cases[1].text);
}

TEST_P(ParameterTextTest, StackOptions)
{
    struct Case {
        const char* text;
        bool shortest;
        uint32_t color;
    };
    // The text gives red, green and blue in that order, while PadColor keeps red in the lowest
    // byte: FF0000 becomes 0x0000FF, and 00FF80 becomes 0x80FF00. A leading "0x" is accepted, and
    // a colour that is missing or no hexadecimal number is 0.
    const Case cases[] = {
        {"shortest=1,color=FF0000", true, 0x0000FF},
        {"shortest=0,color=000000", false, 0},
        {"shortest=0,color=0x00FF80", false, 0x80FF00},
        {"shortest=1,color=red", true, 0},
        {"shortest=1", true, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        const TStackOptions options = ParseStackOptions(c.text);
        EXPECT_EQ(options.Shortest, c.shortest) << c.text;
        EXPECT_EQ(options.PadColor, c.color) << c.text;
    }
    // The writer swaps the bytes back and gives six digits without "0x".
    EXPECT_EQ(StackOptionsToString({true, 0x0000FF}), "shortest=1,color=FF0000");
    EXPECT_EQ(StackOptionsToString({}), "shortest=0,color=000000");
}

// ---- Paths between the separators

TEST_P(ParameterTextTest, PathsWithSeparatorsComeBackWhole)
{
    // The names contain the characters that separate fields and lists, and also "%". The one with
    // "%7C" must come back with those three characters and not with a "|", so a "%" that is
    // already in a path has to be escaped too.
    const QStringList names = {"/cases/a|b.mp4", "/cases/~tilde~/c.mp4", "/cases/star*.mp4", "/cases/100%.mp4",
                               "/cases/13:45:10.mp4", "/cases/%7C literal.mp4", QStringLiteral(u"/cases/Ünïcode %.mp4")};
    for (const QString& name : names) {
        const QString encoded = EncodeLayoutPath(name);
        // ":" is not in this check: only the audio path has to be free of it, and there it is
        // turned into "*" after encoding.
        EXPECT_FALSE(encoded.contains('|') || encoded.contains('~') || encoded.contains('*')) << encoded.toStdString();
        EXPECT_EQ(DecodeLayoutPath(encoded), name);
    }
    // Other paths stay as they are.
    EXPECT_EQ(EncodeLayoutPath("/media/usb drive/clip (1).mp4"), "/media/usb drive/clip (1).mp4");

    TStackLayout written;
    written.CanvasWidth = 1920;
    written.CanvasHeight = 480;
    written.Sources = names;
    for (qsizetype i = 0; i < names.size(); ++i)
        written.Sizes << TStackSize{320, 480};
    // Each name takes a turn as the audio file, which stands in a different part of the text than
    // the sources and is read by different rules in the overlay header.
    for (const QString& audio : names) {
        written.AudioFile = audio;
        TStackLayout read;
        ParseStackLayout(StackLayoutToString(written), read);
        EXPECT_EQ(read.PartCount, 4);
        EXPECT_EQ(read.Sources, names);
        EXPECT_EQ(read.Sizes.size(), names.size());
        EXPECT_EQ(read.AudioFile, audio);

        TOverlayParam2 overlay;
        overlay.Parse(OverlayText(Rate(), audio, names, "", int(names.size())));
        EXPECT_EQ(overlay.AudioFile, audio);
        EXPECT_EQ(overlay.SourceCount, names.size());
        for (int i = 0; i < names.size(); ++i)
            EXPECT_EQ(overlay.GetSourceName(i), names[i]);
        // The index counts from the end, so the first of the seven names is expected at 6 and the
        // last at 0.
        EXPECT_EQ(overlay.GetAudioIndex(), int(names.size() - 1 - names.indexOf(audio)));
    }
}

// ---- Concatenation

QString ConcatText(const QStringList& fields)
{
    // The character with code 1 separates the fields. Within a field code 2 separates the items,
    // and within a title card code 3 separates its parts, so that ordinary characters in paths and
    // titles need no escaping.
    return fields.join(QChar(1));
}

TEST_P(ParameterTextTest, ConcatenationReadsEveryField)
{
    const QChar s2(2), s3(3);
    // Parse splits the titles only at code 2. A card is expected back in one piece, with its code
    // 3 characters still in it.
    const QString title1 = QString("T1") + s3 + "Title one" + s3 + "5";
    const QString title2 = QString("T2") + s3 + s3 + "";  // empty fields of a card
    TConcatParam2 concat;
    // The fields are known by position alone: video, audio, width, height, scaling, pad colour,
    // interpolation, frame rate, titles and list. One left out in the middle would shift those
    // after it, so an empty field has to keep its separator.
    concat.Parse(ConcatText({"1", "1", "1280", "720", "Resize", "255", "Bicubic", Rate(), title1 + s2 + title2,
                             "Source=/v/a.mp4" + QString(s2) + "Title=T1" + s2 + "Source=/v/b.mp4"}));
    EXPECT_TRUE(concat.bVideoStream);
    EXPECT_TRUE(concat.bAudioStream);
    EXPECT_EQ(concat.iWidth, 1280);
    EXPECT_EQ(concat.iHeight, 720);
    EXPECT_TRUE(concat.bScale);
    EXPECT_EQ(concat.iPadColor, 255u);
    EXPECT_EQ(concat.sInterpolation, "Bicubic");
    EXPECT_DOUBLE_EQ(concat.dFrameRate, 29.97);
    EXPECT_EQ(concat.oTitles, (QStringList{title1, title2}));
    // Sources and titles share one list in the order in which they are to be joined, and the
    // entries keep their "Source=" or "Title=" prefix.
    EXPECT_EQ(concat.oList, (QStringList{"Source=/v/a.mp4", "Title=T1", "Source=/v/b.mp4"}));
}

TEST_P(ParameterTextTest, ConcatenationEmptyFieldsAndItems)
{
    const QChar s2(2);
    struct Case {
        const char* what;
        QString text;
        bool video, audio;
        int width, height;
        bool scale;
        double rate;
        QStringList titles, list;
    };
    // Only "1" switches a stream on and only "Resize", in this spelling, means scaling; "yes" and
    // "resize" do not. Numbers that do not read give 320, 240 and 25. An empty field is an empty
    // list, but a single code 2 character separates two empty items, and both are kept.
    const Case cases[] = {
        {"empty fields", ConcatText({"", "", "", "", "", "", "", "", "", ""}), false, false, 320, 240, false, 25, {}, {}},
        {"padding, no titles", ConcatText({"1", "0", "640", "480", "Pad", "0", "", "25", "", "Source=/a"}), true, false,
         640, 480, false, 25, {}, {"Source=/a"}},
        {"not quite Resize", ConcatText({"yes", "1", "12.5", "x", "resize", "", "", "fast", "", ""}), false, true,
         320, 240, false, 25, {}, {}},
        {"empty items kept", ConcatText({"1", "1", "1", "1", "Resize", "0", "", "1", QString(s2),
                                         QString(s2) + "Source=/a" + s2}),
         true, true, 1, 1, true, 1, {"", ""}, {"", "Source=/a", ""}},
        {"cut after the width", ConcatText({"1", "", "1920"}), true, false, 1920, 240, false, 25, {}, {}},
        {"empty", "", false, false, 320, 240, false, 25, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TConcatParam2 concat;
        // The record is filled with leftovers first, so the cases that expect false or an empty
        // list prove that Parse clears what was there.
        concat.bAudioStream = concat.bVideoStream = true;
        concat.oList = {"left over"};
        concat.Parse(c.text);
        EXPECT_EQ(concat.bVideoStream, c.video);
        EXPECT_EQ(concat.bAudioStream, c.audio);
        EXPECT_EQ(concat.iWidth, c.width);
        EXPECT_EQ(concat.iHeight, c.height);
        EXPECT_EQ(concat.bScale, c.scale);
        EXPECT_DOUBLE_EQ(concat.dFrameRate, c.rate);
        EXPECT_EQ(concat.oTitles, c.titles);
        EXPECT_EQ(concat.oList, c.list);
    }
    // Cut anywhere.
    const QString full = ConcatText({"1", "1", "1280", "720", "Resize", "255", "Bicubic", Rate(), "a" + QString(s2) + "b",
                                     "Source=/a" + QString(s2) + "Title=a"});
    for (qsizetype length = 0; length <= full.size(); ++length) {
        // Only getting through is asked for. A cut may fall inside a number or right after a
        // separator, and then the fields behind it are missing altogether.
        TConcatParam2 concat;
        concat.Parse(full.left(length));
    }
}

// ---- Filter descriptions

TEST(FilterDescriptionTest, EveryKeyInOrder)
{
    struct Case {
        const char* name;
        const char* description;
    };
    // Names are compared without regard to case, but apart from "draw text" as a whole. That keeps
    // "Trim (lossless)" from getting the text of "Trim" and "Waveform frame" that of "Waveform",
    // and it leaves "Crop (2)" with none. An unknown or empty name gives an empty text.
    const Case cases[] = {
        {"Average blur", "Apply average blur filter."},
        {"CROP", "Crop the input video to given dimensions."},
        {"Deinterlace", "Convert interlaced video to progressive videos."},
        {"Draw grid", "Draw a grid on the input image."},
        {"Draw text (Index)", "Draw a frame index on top of a video, using the libfreetype library."},
        {"my DRAW TEXT copy", "Draw a frame index on top of a video, using the libfreetype library."},
        {"Hue", "Modify the hue and/or the saturation of the input."},
        {"Horizontal flip", "Flip the input video horizontally."},
        {"Rotate", "Rotate video by an arbitrary angle."},
        {"Scale", "Scale (resize) the input video, using the libswscale library."},
        {"Trim", "Trim the input so that the output contains one continuous subpart of the input."},
        {"Unsharp", "Sharpen or blur the input video."},
        {"Vertical flip", "Flip the input video vertically."},
        {"Concatenate", "Concatenate audio and video streams, joining them together one after the other."},
        {"Rewrap", "Changing the container format while omitting the decoding and encoding step for the specified "
                   "stream."},
        {"Strip audio", "Remove audio stream from container."},
        {"Trim (lossless)", "Trim the input so that the output contains one continuous subpart of the input which "
                            "starts at an index frame and ends at an index frame."},
        {"Replace audio", "Replaces audio stream with new audio stream without re-encoding video stream."},
        {"Horizontal stack", "Stack input videos horizontally."},
        {"Vertical stack", "Stack input videos vertically."},
        {"VERTICAL STACK", "Stack input videos vertically."},
        {"Custom stack", "Stack video inputs into custom layout."},
        {"Waveform", "Convert input audio to a single video frame, representing the samples waves."},
        {"Waveform frame", "Convert input audio frame to a single video frame, representing the samples waves."},
        {"Spectrum", "Convert input audio to a single video frame, representing the audio frequency spectrum."},
        {"Image2Video", "Convert a sequence of images to video file."},
        {"Spectrum frame",
         "Convert input audio frame to a single video frame, representing the audio frequency spectrum."},
        // Only "draw text" matches by containment; these have no description.
        {"Magnify", ""},
        {"Overlay", ""},
        {"Crop (2)", ""},
        {"-Audio2Waveform", ""},
        {"Split audio", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFilterDescription(c.name), c.description) << c.name;
}

}  // namespace
