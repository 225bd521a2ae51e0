// The workflow report's generator without the main window: the dataflow picture measured by its
// pixels, the label cut, the report names, the format text, the owner file, and reports written
// for outputs made by hand, read back with poppler.
#include "udlgReport.h"

#include "PdfProbe.h"
#include "TestSupport.h"
#include "uCommonLibs.h"
#include "uKvLine.h"
#include "uMagnifyParam.h"
#include "uNodewickStartup.h"
#include "uSourceFile.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTextDocument>

#include <gtest/gtest.h>

namespace {

// Checks the workflow report from its parts up to finished PDFs: pixels of the dataflow picture,
// labels, file names, HTML text and stamped pages. The fixture writes small files below a
// temporary folder, registers them as sources of m_project and gives that project to each
// generator by pointer. Tests then hang outputs on a source or on its filter chain and ask for a
// picture, a name or a whole report. Pictures are compared with connectors painted by a second
// line object, which works only while both are painted at the same pixel density. A test that
// measures another project must call SetSources again first.
class ReportTest : public vtest::TempDirTest {
protected:
    // A source for a file of that name (written, so that its facts can be read).
    TSourceFile* Source(const QString& name)
    {
        // The name may hold subfolders; their path is made before the file is written.
        const QString path = TempPath("in/" + name);
        QDir().mkpath(QFileInfo(path).path());
        vtest::WriteFile(path, "media");
        return m_project.AddSource(path);
    }

    // Adds an output of the named format and sets its path by hand. The path may be empty, a
    // pattern with %d, or several files joined by "|". EXPECT is used because an ASSERT cannot
    // return from a function that has a result; a null from Add is thus recorded as a failure and
    // handed on to the caller.
    static TOutputInfo* Output(TOutputInfos& list, const QString& name, const QString& path)
    {
        TOutputInfo* output = list.Add(name);
        EXPECT_TRUE(output) << name.toStdString();
        if (output)
            output->FilePath = path;
        return output;
    }

    // Puts a real file on disk and gives back its full path. Report names depend on this: a path
    // that was only composed with TempPath counts as an output that does not exist.
    QString File(const QString& relative, const QByteArray& bytes = "data")
    {
        const QString path = TempPath(relative);
        QDir().mkpath(QFileInfo(path).path());
        vtest::WriteFile(path, bytes);
        return path;
    }

    // A generator whose versions come from this system's programs.
    std::unique_ptr<TdlgReport> Generator()
    {
        // The programs are looked for in the folder of the ffmpeg found on the PATH.
        auto report = std::make_unique<TdlgReport>(QFileInfo(QStandardPaths::findExecutable("ffmpeg")).path());
        report->SetSources(&m_project);
        return report;
    }

    // The number of sources in here decides how high a stack's picture gets, so one more Source()
    // call in a test can change the heights it expects. It outlives the generators, which are
    // locals of the tests.
    TProject m_project;
};

// Both helpers ask for the exact colour. A grey pixel from a smoothed edge is neither black nor
// white, so a border that is shifted or blurred fails the geometry tests.
bool Black(const QImage& image, int x, int y) { return image.pixelColor(x, y) == QColor(Qt::black); }
bool White(const QImage& image, int x, int y) { return image.pixelColor(x, y) == QColor(Qt::white); }

// The diagram's labels at their point size, measured as on the picture (96 pixels per inch).
int LabelHeight(int points)
{
    QImage probe(8, 8, QImage::Format_BGR888);
    // 3780 dots per metre times 0.0254 gives 96 per inch, and the font's pixel size follows from
    // it: 10 points become 10 * 96 / 72, about 13 pixels. At another density the rows measured
    // here would miss those on the diagram.
    probe.setDotsPerMeterX(3780);
    probe.setDotsPerMeterY(3780);
    QPainter painter(&probe);
    QFont font("DejaVu Sans");
    font.setPointSize(points);
    painter.setFont(font);
    // The filter chain test uses this sum both as the height of the header strip and as the step
    // from one filter row to the next.
    return painter.fontMetrics().height() + 2;
}

// The connector as the diagram's line draws it into a white picture of the same size.
QImage Connector(const TKvLine& line, const QSize& size, const QRect& rect, const QString& caption, TPointType route)
{
    // Pen, font, margins and arrow sizes are taken over one by one from the generator's line,
    // since a difference in one of them would show in the pixels and fail the comparison.
    TKvLine copy;
    copy.SetPen(line.Pen());
    copy.SetFont(line.Font());
    copy.SetFontColor(line.FontColor());
    copy.SetAlignment(line.Alignment());
    copy.SetArrowHeight(line.ArrowHeight());
    copy.SetArrowWidth(line.ArrowWidth());
    copy.SetLeftMargin(line.LeftMargin());
    // The arrow is switched on here and not copied. Caption and route come from the caller because
    // they change from one connection to the next.
    copy.SetArrowEnd(true);
    copy.SetCaption(caption);
    copy.SetPointType(route);
    QImage picture(size, QImage::Format_BGR888);
    picture.setDotsPerMeterX(3780);
    picture.setDotsPerMeterY(3780);
    picture.fill(Qt::white);
    copy.DrawToBitmap(picture, rect);
    // Only the connector's own rectangle goes back, so the boxes and labels around it on the
    // diagram play no part in the comparison.
    return picture.copy(rect);
}

TEST_F(ReportTest, PictureHeights)
{
    TSourceFile* plain = Source("plain.mp4");
    TSourceFile* stack = Source("stack.mp4");
    // This source gets no output. It only raises the project's count to four for the stack below.
    Source("third.mp4");
    TSourceFile* three = Source("three.mp4");
    // Outputs of the source itself go with false as the last argument of DataflowPicture, outputs
    // of its filter chain with true.
    TOutputInfo* mp4 = Output(plain->Outputs(), "MP4", File("out/plain.mp4"));
    stack->Filters().Add("Horizontal stack");
    TOutputInfo* stacked = Output(*stack->Filters().Outputs(), "MP4", File("out/stack.mp4"));
    for (const char* name : {"Hue", "Scale", "Crop"})
        three->Filters().Add(name);
    TOutputInfo* filtered = Output(*three->Filters().Outputs(), "MP4", File("out/three.mp4"));
    auto report = Generator();
    // Four project sources here, so the stack over three sources is measured in a project of its own.
    EXPECT_EQ(report->DataflowPicture(*plain, *mp4, false).height(), 210);
    // Three filters give 20 * 3 + 25 = 85. The project's four sources do not count here, as the
    // chain holds no filter that joins several of them.
    EXPECT_EQ(report->DataflowPicture(*three, *filtered, true).height(), 85);
    // A single filter, but a stack draws on every source of the project: four of them give 105.
    EXPECT_EQ(report->DataflowPicture(*stack, *stacked, true).height(), 20 * 4 + 25);
    EXPECT_EQ(report->DataflowPicture(*plain, *mp4, false).width(), 690);

    TProject three_sources;
    TSourceFile* first = three_sources.AddSource(File("s/a.mp4"));
    three_sources.AddSource(File("s/b.mp4"));
    three_sources.AddSource(File("s/c.mp4"));
    first->Filters().Add("Horizontal stack");
    TOutputInfo* out = Output(*first->Filters().Outputs(), "MP4", File("out/h.mp4"));
    // Sources are counted in the project given last. With m_project still set, its four sources
    // would make this picture 105 high and not 85.
    report->SetSources(&three_sources);
    const QImage picture = report->DataflowPicture(*first, *out, true);
    EXPECT_EQ(picture.height(), 85);
    // The input box grows to 80 for three sources.
    EXPECT_TRUE(Black(picture, 0, 79));
    // The input box spans the columns 0 to 149, so column 75 tests its bottom edge away from the
    // sides. The edge is row 79, and the 85 rows of the picture leave five below it.
    EXPECT_TRUE(Black(picture, 75, 79));
    EXPECT_TRUE(White(picture, 75, 81));

    // An overlay of ten sources counts them too, so the last name stays on the picture.
    TProject ten;
    TSourceFile* base = nullptr;
    for (int i = 0; i < 10; ++i) {
        TSourceFile* s = ten.AddSource(File("ten/" + QString::number(i) + ".mp4"));
        // The first source is kept as the one that carries the filter; the other nine are there to
        // be counted.
        base = base ? base : s;
    }
    base->Filters().Add("Overlay");
    TOutputInfo* overlaid = Output(*base->Filters().Outputs(), "MP4", File("out/o.mp4"));
    report->SetSources(&ten);
    const QImage tall = report->DataflowPicture(*base, *overlaid, true);
    EXPECT_EQ(tall.height(), 225);
    // The box takes 40 rows for the first source and 20 for each further one: 40 + 9 * 20 = 220,
    // so its last row is 219, inside the 225 rows of the picture.
    EXPECT_TRUE(Black(tall, 75, 40 + 9 * 20 - 1)) << "the input box's bottom edge lies inside the picture";
}

TEST_F(ReportTest, SourceLevelGeometryAndConnectors)
{
    TSourceFile* source = Source("clip.mp4");
    TOutputInfo* mp4 = Output(source->Outputs(), "MP4", File("out/clip.mp4"));
    TOutputInfo* txt = Output(source->Outputs(), "TXT (Containers)", File("out/clip_containers.txt"));
    auto report = Generator();
    const QImage picture = report->DataflowPicture(*source, *mp4, false);
    ASSERT_EQ(picture.format(), QImage::Format_BGR888);
    // Without filters there are two boxes of 250 columns, 0 to 249 and 440 to 689, with 190
    // columns between them. Row 35 lies under the header strips and above the bottom edge in row
    // 39, so it meets only the side borders.
    for (const int x : {0, 249, 440, 689})
        EXPECT_TRUE(Black(picture, x, 35)) << x;
    // The neighbours of each border are white, which proves the lines one pixel wide and the
    // columns exact.
    for (const int x : {1, 248, 250, 439, 441, 688})
        EXPECT_TRUE(White(picture, x, 35)) << x;
    EXPECT_TRUE(Black(picture, 0, 39));
    EXPECT_TRUE(White(picture, 100, 41));
    // The black header strips at the top of both boxes.
    EXPECT_TRUE(Black(picture, 200, 1));
    EXPECT_TRUE(Black(picture, 680, 1));

    // The gap between the boxes, from the right border of the first to the left border of the
    // second. The text output is reached over the same route as the video and differs in the
    // caption alone.
    const QRect between(250, 0, 190, 25);
    EXPECT_EQ(picture.copy(between), Connector(report->Connector(), picture.size(), between, "Transcoded", ttTop2Top));
    const QImage metadata = report->DataflowPicture(*source, *txt, false);
    EXPECT_EQ(metadata.copy(between),
              Connector(report->Connector(), metadata.size(), between, "Parsed metadata", ttTop2Top));
    // Keeps the two comparisons above from passing on connectors that look alike, for example on
    // two blank areas.
    EXPECT_NE(metadata.copy(between), picture.copy(between));
}

TEST_F(ReportTest, FilterChainGeometryGlyphsAndConnectors)
{
    TSourceFile* source = Source("clip.mp4");
    for (const char* name : {"Hue", "Scale", "Crop"})
        source->Filters().Add(name);
    TOutputInfo* mkv = Output(*source->Filters().Outputs(), "MKV", File("out/clip.mkv"));
    auto report = Generator();
    const QImage picture = report->DataflowPicture(*source, *mkv, true);
    // A chain has three boxes: input 0 to 149, filters 280 to 419, output 560 to 689. The first
    // gap is therefore 130 columns wide, the width of the "Applied" connector below.
    for (const int x : {0, 149, 280, 419, 560, 689})
        EXPECT_TRUE(Black(picture, x, 36)) << x;
    for (const int x : {150, 279})
        EXPECT_TRUE(White(picture, x, 36)) << x;
    for (const int x : {100, 350, 600})
        EXPECT_TRUE(Black(picture, x, 1)) << x;

    const QRect applied(150, 0, 130, 25);
    EXPECT_EQ(picture.copy(applied), Connector(report->Connector(), picture.size(), applied, "Applied", ttTop2Top));

    // Glyph 0 on the first rows, glyph 1 on the last, at x + 4 of the filters box.
    const int header = LabelHeight(10);
    for (int row = 0; row < 3; ++row) {
        QImage expected(16, 16, QImage::Format_BGR888);
        expected.fill(Qt::white);
        // The glyph is painted over white because that is the ground it has on the diagram. The
        // unnamed painter ends with this statement, so the picture is complete before it is
        // compared. Both pictures share one format, without which they would not be equal.
        QPainter(&expected).drawImage(0, 0, DataflowGlyph(row == 2 ? 1 : 0));
        EXPECT_EQ(picture.copy(284, header + row * header, 16, 16), expected) << row;
    }
    // Were both glyphs the same picture, the loop above could not tell the last row from the
    // others.
    EXPECT_NE(DataflowGlyph(0), DataflowGlyph(1));

    // An Image2Video filter whose output writes PNG pictures is joined by "Wrapped".
    TSourceFile* folder = Source("pictures");
    folder->Filters().Add("Image2Video");
    TOutputInfo* wrapped = Output(*folder->Filters().Outputs(), "MOV", File("out/pictures.mov"));
    // The caption follows from the codec in the output's command. Further down the same output is
    // set to ffv1 and the caption becomes "Transcoded", so the command is read anew for each
    // picture.
    wrapped->OutputCommand = "-c:v png";
    const QImage image2video = report->DataflowPicture(*folder, *wrapped, true);
    // Header strip, one filter row and a margin of five pixels. The connector's rectangle leaves
    // the margin out, and a wrong height here would move its lower end, as this route starts at
    // the bottom.
    const int filtersHeight = header + LabelHeight(10) + 5;
    const QRect last(420, 0, 130, filtersHeight - 5);
    EXPECT_EQ(image2video.copy(last), Connector(report->Connector(), image2video.size(), last, "Wrapped", ttBottom2Top));
    wrapped->OutputCommand = "-c:v ffv1";
    EXPECT_EQ(report->DataflowPicture(*folder, *wrapped, true).copy(last),
              Connector(report->Connector(), image2video.size(), last, "Transcoded", ttBottom2Top));
}

TEST(ReportLabel, CutTable)
{
    // The metrics are taken from a picture at the diagram's density and a 7 point font, since the
    // cut depends on pixel widths and not on a count of characters.
    QImage probe(8, 8, QImage::Format_BGR888);
    probe.setDotsPerMeterX(3780);
    probe.setDotsPerMeterY(3780);
    QPainter painter(&probe);
    QFont font("DejaVu Sans");
    font.setPointSize(7);
    painter.setFont(font);
    const QFontMetrics metrics = painter.fontMetrics();

    EXPECT_EQ(CutLabel("clip.mp4", 250, metrics), "clip.mp4");
    const QString longName = "a_very_long_file_name_of_a_recording_from_camera_seven_2024-05-01.mp4";
    const QString cut = CutLabel(longName, 150, metrics);
    ASSERT_TRUE(cut.endsWith("...")) << cut.toStdString();
    // If the 31st character is the first to overflow, 26 are kept: 30 characters (kept + 4) still
    // fit and 31 (kept + 5) do not.
    const qsizetype kept = cut.size() - 3;
    ASSERT_TRUE(longName.startsWith(cut.left(kept)));
    // Five characters before the first one that overflows the strip less 8.
    EXPECT_LE(metrics.horizontalAdvance(longName.left(kept + 4)), 150 - 8);
    EXPECT_GT(metrics.horizontalAdvance(longName.left(kept + 5)), 150 - 8);
    // A strip too narrow for five characters keeps none.
    EXPECT_EQ(CutLabel("WWWWWWWW", 8 + metrics.horizontalAdvance("WW"), metrics), "...");
    // Only the whole text overflows: its last character goes, without "...".
    const QString word = "Overflow";
    // Exactly the width of "Overflo". Adding 8 to it in the call cancels the 8 that the cut takes
    // off, so the text without its last letter just fits.
    const int room = metrics.horizontalAdvance(word.left(word.size() - 1));
    if (metrics.horizontalAdvance(word) > room) {
        EXPECT_EQ(CutLabel(word, room + 8, metrics), "Overflo");
    }
}

TEST_F(ReportTest, ReportNames)
{
    TSourceFile* source = Source("clip.mp4");
    // Outputs are collected first and their names checked in one loop at the end. The cases hold
    // pointers into this list, so its entries must stay in place while more are added.
    TOutputInfos& outputs = source->Outputs();
    struct Case {
        TOutputInfo* output;
        QString expected;  // relative to the temporary folder; '' for no report
    };
    std::vector<Case> cases;
    cases.push_back({Output(outputs, "MP4", File("out/clip.mp4")), "out/clip_mp4.pdf"});
    // Dots in the file name turn into underscores and the extension joins the name, while the
    // folder john.doe keeps its dot.
    cases.push_back({Output(outputs, "MKV", File("john.doe/clip.final.mp4")), "john.doe/clip_final_mp4.pdf"});
    // Several files make one report, named after the first file with their number at the end, here
    // 2.
    cases.push_back({Output(outputs, "WAV", File("a/a_L.wav") + "|" + File("a/a_R.wav")), "a/a_L_wav_2.pdf"});
    // The second file was never written. One missing file of a group is enough for no report.
    cases.push_back({Output(outputs, "FLAC", File("a/b_L.flac") + "|" + TempPath("a/b_R.flac")), ""});
    cases.push_back({Output(outputs, "MOV", TempPath("gone/clip.mov")), ""});
    cases.push_back({Output(outputs, "AVI", ""), ""});
    // Frames of a pattern: only the pattern's own names count.
    for (int i = 0; i < 5; ++i)
        File("frames/Frame" + QString::number(i) + ".png");
    // Three near misses: no number, another extension, a letter in front. Counting just one of
    // them would turn 1-5 into 1-6.
    File("frames/Frame.png");
    File("frames/Frame7.jpg");
    File("frames/xFrame8.png");
    // The files are numbered 0 to 4, yet the name says 1-5: the range runs from one to the count
    // of files. The first part comes from the source clip.mp4, not from the pattern.
    cases.push_back({Output(outputs, "PNG (Sequential)", TempPath("frames/Frame%d.png")), "frames/clip_mp4_1-5.pdf"});
    cases.push_back({Output(outputs, "BMP (Sequential)", TempPath("empty/Frame%d.bmp")), ""});
    // Written images of a filter chain.
    source->Filters().Add("Hue");
    TOutputInfo* written = Output(*source->Filters().Outputs(), "JPG (Sequential)", TempPath("x/Frame%d.jpg"));
    // These paths are only listed and no such file exists. The list decides both the count and the
    // folder: the report goes to img.v1, although FilePath points into x.
    for (int i = 1; i <= 120; ++i)
        written->OutputFiles << TempPath("img.v1/" + QString::number(i) + ".jpg");
    cases.push_back({written, "img.v1/clip_mp4_1-120.pdf"});

    for (const Case& c : cases)
        EXPECT_EQ(ReportFileName(*source, *c.output), c.expected.isEmpty() ? QString() : TempPath(c.expected))
            << c.output->ListName.toStdString();

    // The same folder still holds the near misses, so five files in order of their number show
    // that the pattern alone selects them.
    const QStringList frames = PatternFiles(TempPath("frames/Frame%d.png"));
    ASSERT_EQ(frames.size(), 5);
    EXPECT_TRUE(frames.first().endsWith("/Frame0.png"));
    EXPECT_TRUE(frames.last().endsWith("/Frame4.png"));
}

TEST(ReportFormat, VideoFormatTextTable)
{
    // The result is what stands between "Video:", in upper or lower case, and the next comma. The
    // first video stream wins, and a line without a comma or a text without a video stream gives
    // an empty string.
    const struct {
        const char* info;
        const char* expected;
    } cases[] = {
        {"  Stream #0:0: Video: h264 (High), yuv420p, 1920x1080", "h264 (High)"},
        {"Stream #0:0[0x1](und): Audio: aac (LC)\r\n  Stream #0:1: Video: hevc (Main), yuv420p\r\n", "hevc (Main)"},
        {"Stream #0:0: VIDEO: mpeg4, yuv420p\r\nStream #0:1: Video: h264, yuv420p", "h264"},
        {"Stream #0:0: Video: rawvideo", ""},
        {"Stream #0:0: Audio: aac, 48000 Hz", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoFormatText(c.info), QString(c.expected)) << c.info;
}

TEST_F(ReportTest, OwnerFile)
{
    // A folder without an owner file is no error; the owner simply comes back empty.
    EXPECT_TRUE(ReadReportOwner(TempPath("none")).Name.isEmpty());
    QImage logo(50, 20, QImage::Format_RGB32);
    logo.fill(Qt::red);
    ASSERT_TRUE(logo.save(TempPath("logo.png")));
    // Name and address hold commas, which an INI reader such as QSettings takes for list
    // separators; the full texts must come back all the same. A "~" parts the lines of the
    // address.
    vtest::WriteFile(TempPath(kReportOwnerFile), "[Owner]\nName=Jane Roe, Examiner\nAddress=1 Main St~Springfield, "
                                                 "IL\nLogo=" + TempPath("logo.png").toUtf8() + "\n");
    const TReportOwner owner = ReadReportOwner(TempPath());
    EXPECT_EQ(owner.Name, "Jane Roe, Examiner");
    EXPECT_EQ(ReportAddressLines(owner.Address), QStringList({"1 Main St", "Springfield, IL"}));
    EXPECT_EQ(owner.Logo.size(), QSize(50, 20));
    EXPECT_EQ(ReportAddressLines("a\r\nb\nc"), QStringList({"a", "b", "c"}));
    EXPECT_TRUE(ReportAddressLines("").isEmpty());

    // The file is overwritten without address and logo. The second read must not keep anything
    // from the first, and absent keys leave their fields empty.
    vtest::WriteFile(TempPath(kReportOwnerFile), "[Owner]\nName=Only\n");
    const TReportOwner bare = ReadReportOwner(TempPath());
    EXPECT_EQ(bare.Name, "Only");
    EXPECT_TRUE(bare.Address.isEmpty());
    EXPECT_TRUE(bare.Logo.isNull());
}

// The report's text as the document engine reads the HTML.
QString PlainText(const QString& html)
{
    // The engine turns entities back into characters: "a&amp;b" reads as "a&b". Text that was
    // escaped twice would still show "&amp;", and text not escaped at all would lose "<c>" as a
    // tag.
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

TEST_F(ReportTest, FilterTextsEscapingAndCommands)
{
    TSourceFile* source = Source("a&b<c>.mp4");
    TFilterInfo* magnify = source->Filters().Add("Magnify");
    TMagnifyParam param;
    param.Init(640, 480, 160, 120);
    magnify->Internal = param.Class2String();
    // Params holds no usable setting here. The Magnify lines expected below are those of param,
    // which the node carries in Internal.
    magnify->Params = "not a crop";
    TFilterInfo* macroblock = source->Filters().Add("Macroblock");
    TOutputInfo* mkv = Output(*source->Filters().Outputs(), "MKV", File("out/x<y>.mkv"));
    auto report = Generator();
    const TReportOwner owner{"Jane & <Co>", "", {}};

    const QString with = PlainText(report->ReportHtml(*source, *mkv, true, "Case 7 & <b>", owner, true));
    for (const QString& expected : QStringList{"Case 7 & <b> Workflow Report", "Jane & <Co>", "a&b<c>.mp4", "x<y>.mkv",
                                    "FFmpeg: " + mkv->Params, "Canvas - Instructs the encoder",
                                    "Magnify - Set the magnified region position", "Filters", "Magnify", "Macroblock",
                                    "Reference to past and future (List 1 & 2, B slices)",
                                    "(IS_INTRA && IS_ACPRED) || IS_INTRA16x16"})
        EXPECT_TRUE(with.contains(expected)) << expected.toStdString() << "\n" << with.toStdString();
    // Finds text that was escaped twice on its way into the HTML.
    EXPECT_FALSE(with.contains("&amp;"));
    EXPECT_FALSE(with.contains("[["));
    // Class2Report's parts on lines of their own.
    for (const QString& part : param.Class2Report().split(';'))
        EXPECT_TRUE(with.contains(part)) << part.toStdString();
    // The nine legend rows.
    const QString html = report->ReportHtml(*source, *mkv, true, "P", owner, true);
    // Counted in the HTML itself, because the plain text no longer has the tags.
    EXPECT_EQ(html.count("<tt>"), 9);

    // The last argument switches the technical part off: commands, their explanations and the
    // macroblock legend go, while the "FFmpeg: " label stays.
    const QString without = PlainText(report->ReportHtml(*source, *mkv, true, "P", owner, false));
    EXPECT_FALSE(without.contains("-c:v"));
    EXPECT_FALSE(without.contains("Instructs the encoder"));
    EXPECT_FALSE(without.contains("Macroblock Type Condition"));
    // An empty string is contained in every text, so this check also relies on the MKV output
    // bringing a command of its own.
    EXPECT_FALSE(without.contains(mkv->Params));
    EXPECT_TRUE(without.contains("FFmpeg: "));
    Q_UNUSED(macroblock);
}

TEST_F(ReportTest, LongChainStampedOnEveryPage)
{
    TSourceFile* source = Source("clip.mp4");
    for (const char* name : {"Average blur", "Crop", "Deinterlace", "Draw grid", "Draw text", "Hue", "Horizontal flip",
                             "Rotate", "Scale", "Unsharp"})
        ASSERT_TRUE(source->Filters().Add(name)) << name;
    Output(*source->Filters().Outputs(), "MKV", File("out/clip.mkv"));
    Output(source->Outputs(), "TXT (Containers)", File("out/clip.txt"));
    QImage logo(40, 30, QImage::Format_RGB32);
    logo.fill(Qt::blue);
    const TReportOwner owner{"Jane Roe", "1 Main St~Springfield", logo};
    auto report = Generator();
    report->GenerateReport(&m_project, *source, "Ten filters", owner, true);
    // Both entries are read by index below, so a wrong count has to end the test here.
    ASSERT_EQ(report->Results().size(), 2u);
    EXPECT_TRUE(report->FailureSummary().isEmpty()) << report->FailureSummary().toStdString();
    // The source's own outputs are reported before those of its filter chain. The MKV is thus the
    // second result, although it was added first.
    const auto& chain = report->Results()[1];
    EXPECT_EQ(chain.Path, TempPath("out/clip_mkv.pdf"));
    // With a single page the loop below could not show that later pages are stamped too.
    EXPECT_GE(chain.PageCount, 2);
    EXPECT_EQ(vtest::PdfPageCount(chain.Path), chain.PageCount);
    const QString date = StampDateText(QDate::currentDate());
    for (int page = 1; page <= chain.PageCount; ++page) {
        const QString text = vtest::PdfText(chain.Path, page);
        for (const QString& expected : {QString("1 Main St"), QString("Springfield"), QString("Ten filters"), date})
            EXPECT_TRUE(text.contains(expected)) << page << " " << expected.toStdString();
    }
    // The logo once per page at its pixel size; the diagram at its own.
    const QStringList images = vtest::PdfImages(chain.Path);
    // Ten filters make the diagram 20 * 10 + 25 = 225 high. The first column of the listing is the
    // page, so the diagram must be on page 1.
    EXPECT_GE(images.filter(QRegularExpression("^\\s*1\\s+\\d+\\s+image\\s+690\\s+225\\s")).size(), 1)
        << images.join("\n").toStdString();
    EXPECT_GE(images.filter(QRegularExpression("\\s+image\\s+40\\s+30\\s")).size(), chain.PageCount);
    // An older report of the name is replaced.
    vtest::WriteFile(report->Results()[0].Path, "old");
    auto again = Generator();
    again->GenerateReport(&m_project, *source, "Ten filters", owner, false);
    // "old" is not a PDF, so a page count that matches the new result proves the file was written
    // again. It is compared with the second generator's count because a report without the
    // technical part may be shorter.
    EXPECT_EQ(vtest::PdfPageCount(report->Results()[0].Path), again->Results()[0].PageCount);
}

}  // namespace
