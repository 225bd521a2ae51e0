// Execute in the real main window with "Reports" ticked: one workflow report beside every output
// that produced its file, read back with poppler (its text, its pictures, its pages).
#include "ExecuteTestSupport.h"

#include "PdfProbe.h"
#include "uCommonLibs.h"
#include "uMagnifyParam.h"
#include "udlgReport.h"

#include <QCheckBox>
#include <QDate>
#include <QDirIterator>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

namespace {

const QString kTitle = "Case 7 & <b>";

class WorkflowReportTest : public ExecuteTest {
protected:
    // The window with "Reports" ticked and this system's ffmpeg and ffprobe in its program folder.
    std::unique_ptr<TfrmMain> OpenReporting(bool commands)
    {
        auto window = Open();
        window->edtProjectTitle->setText(kTitle);
        window->chkReports->setChecked(true);
        window->chkIncludeCommands->setChecked(commands);
        for (const QString name : {"ffmpeg", "ffprobe"}) {
            const QString link = ProgramFolder() + "/" + name;
            QFile::remove(link);
            EXPECT_TRUE(QFile::link(QStandardPaths::findExecutable(name), link)) << name.toStdString();
        }
        // The view program of the build tree, for the macroblock view.
        QFile::link(QStringLiteral(VARNHOLT_PROGRAM_FOLDER "/mb_ffmpeg"), ProgramFolder() + "/mb_ffmpeg");
        return window;
    }

    // 1 s of 64 x 48 H.264 (High) with stereo AAC at relative.
    QString SmallClip(const QString& relative)
    {
        vtest::ClipSpec clip;
        clip.width = 64;
        clip.height = 48;
        clip.gop = 10;
        clip.extraArgs = {"-x264-params", "cabac=1:8x8dct=1"};  // High, not the fast preset's Baseline
        const QString path = TempPath(relative);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(QFile::copy(vtest::MakeClip(clip), path));
        return path;
    }

    void WriteOwner(bool withLogo)
    {
        QDir().mkpath(SettingsFolder());
        QByteArray ini = "[Owner]\nName=Jane Roe\nAddress=Forensic Unit 4~12 Harbour Road\n";
        if (withLogo) {
            QImage logo(60, 25, QImage::Format_RGB32);
            logo.fill(QColor(0x20, 0x60, 0xA0));
            EXPECT_TRUE(logo.save(TempPath("logo.png")));
            ini += "Logo=" + TempPath("logo.png").toUtf8() + "\n";
        }
        vtest::WriteFile(SettingsFolder() + "/" + kReportOwnerFile, ini);
    }

    QString Project() { return OutputFolder() + "/" + StripInvalidFileNameChars(kTitle); }

    static QString Version(const QString& program)
    {
        const vtest::ProcessResult run = vtest::RunProcess(QStandardPaths::findExecutable(program), {"-version"});
        return QString::fromUtf8(run.standardOutput).section('\n', 0, 0).section(' ', 2, 2);
    }

    // The report's name for a base name: the file name's dots as "_", and ".pdf".
    static QString Pdf(const QString& base)
    {
        const QFileInfo info(base);
        return info.path() + "/" + info.fileName().replace('.', '_') + ".pdf";
    }

    // The reports written below the project folder, relative to it, sorted.
    QStringList Reports()
    {
        QStringList found;
        QDirIterator it(Project(), {"*.pdf"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            found << QDir(Project()).relativeFilePath(it.next());
        found.sort();
        return found;
    }
};

TEST_F(WorkflowReportTest, EveryProducedOutputGetsItsReport)
{
    WriteOwner(true);
    const QString first = SmallClip("in/a&b<c>.mp4");
    const QString second = SmallClip("in/stereo.mp4");
    const QString third = SmallClip("in/blocks.mp4");
    const QString fourth = SmallClip("in/magnified.mp4");
    auto window = OpenReporting(true);

    TSourceFile* a = AddSource(*window, first);
    ASSERT_TRUE(a);
    AddOutput(*window, a, "MP4");
    AddOutput(*window, a, "TXT (Containers)");
    AddOutput(*window, a, "PNG (Sequential)");
    ASSERT_EQ(a->Outputs().Count(), 3);
    // Adding a filter through the lists moves the source's video outputs under it; the project
    // holds a chain beside them all the same.
    a->Filters().Add("Hue")->Configured = true;
    a->Filters().Add("Scale")->Configured = true;
    TOutputInfo* mkv = a->Filters().Outputs()->Add("MKV");
    ASSERT_TRUE(mkv);
    mkv->Level = "Filter";
    mkv->Configured = true;

    TSourceFile* b = AddSource(*window, second);
    TFilterInfo* split = AddFilter(*window, b, "Split audio");
    ASSERT_TRUE(split);
    split->Params = "[0:a]channelsplit=channel_layout=stereo:channels=FL[left];"
                    "[0:a]channelsplit=channel_layout=stereo:channels=FR[right]";
    TOutputInfo* wav = AddOutput(*window, b, "WAV");
    ASSERT_TRUE(wav);

    // The catalogue's lists offer no macroblock view; the project holds one.
    TSourceFile* c = AddSource(*window, third);
    c->Filters().Add("Macroblock")->Configured = true;
    c->Filters().Outputs()->Add("MP4")->Configured = true;

    // A magnifier with the first layout of its dialog.
    TSourceFile* m = AddSource(*window, fourth);
    TFilterInfo* magnify = m->Filters().Add("Magnify");
    TMagnifyParam layout;
    layout.Init(64, 48, 300, 300);
    magnify->Internal = layout.Class2String();
    magnify->Configured = true;
    m->Filters().Outputs()->Add("MP4")->Configured = true;

    EXPECT_EQ(Execute(*window, [](TdlgExecuteDiagram&) {}, 0), QStringList());

    const QStringList wavs = wav->FilePath.split('|');
    ASSERT_EQ(wavs.size(), 2) << wav->FilePath.toStdString();
    const QString mp4Report = Pdf(a->Outputs().Get("MP4")->FilePath);
    const QString chainReport = Pdf(mkv->FilePath);
    const QString wavReport = Pdf(wavs[0] + "_2");
    const QString framesReport = Project() + "/Images/Sequential/PNG/a&b<c>_mp4/a&b<c>_mp4_1-25.pdf";
    const QString blocksReport = Pdf(c->Filters().Outputs()->Get("MP4")->FilePath);
    const QString magnifyReport = Pdf(m->Filters().Outputs()->Get("MP4")->FilePath);
    QStringList expected;
    for (const QString& path : {mp4Report, chainReport, wavReport, framesReport, blocksReport, magnifyReport,
                                Pdf(a->Outputs().Get("TXT (Containers)")->FilePath)})
        expected << QDir(Project()).relativeFilePath(path);
    expected.sort();
    ASSERT_EQ(Reports(), expected);

    const QString date = StampDateText(QDate::currentDate());
    const QString ffmpegVersion = Version("ffmpeg");
    ASSERT_FALSE(ffmpegVersion.isEmpty());
    // Each report's text, read once: its pages are cut from it.
    QMap<QString, QString> texts;
    for (const QString& relative : expected) {
        const QString path = Project() + "/" + relative;
        const QString text = texts[path] = vtest::PdfText(path);
        for (const QString& wanted : {kTitle + " Workflow Report", QString("Author"), QString("Jane Roe"),
                                      QString("1.1.0.6"), ffmpegVersion, QString("Input Media"),
                                      QString("Output Media"), QString("FFmpeg: ")})
            EXPECT_TRUE(text.contains(wanted)) << relative.toStdString() << ": " << wanted.toStdString();
        EXPECT_FALSE(text.contains("&amp;")) << relative.toStdString();
        // Stamped on every page: the address, the title and the date.
        const int pages = vtest::PdfPageCount(path);
        ASSERT_GE(pages, 1);
        const QStringList pageTexts = vtest::PdfPages(text);
        ASSERT_EQ(pageTexts.size(), pages) << relative.toStdString();
        for (int page = 1; page <= pages; ++page) {
            const QString& pageText = pageTexts[page - 1];
            for (const QString& wanted : {QString("Forensic Unit 4"), QString("12 Harbour Road"), kTitle, date})
                EXPECT_TRUE(pageText.contains(wanted)) << relative.toStdString() << " page " << page << ": "
                                                       << wanted.toStdString();
        }
        // The diagram at 690 wide, the thumbnails at 120 x 60, the logo at its pixel size on every page.
        const QStringList images = vtest::PdfImages(path);
        EXPECT_EQ(images.filter(QRegularExpression("\\simage\\s+690\\s+\\d+\\s")).size(), 1) << relative.toStdString();
        EXPECT_GE(images.filter(QRegularExpression("\\simage\\s+120\\s+60\\s")).size(), 2) << relative.toStdString();
        EXPECT_EQ(images.filter(QRegularExpression("\\simage\\s+60\\s+25\\s")).size(), pages) << relative.toStdString();
    }

    // The transcode: its source with "&" and "<" as typed, the formats and the options.
    const QString mp4 = texts[mp4Report];
    for (const QString& wanted : {QString("a&b<c>.mp4"), QString("Format: h264 (High)"), QString("Format: mpeg4"),
                                  QString("FFmpeg: ") + a->Outputs().Get("MP4")->Params})
        EXPECT_TRUE(mp4.simplified().contains(wanted)) << wanted.toStdString() << "\n" << mp4.toStdString();
    // The filter chain's output lists its filters with their descriptions and texts.
    const QString chain = texts[chainReport].simplified();
    for (const QString& wanted : {QString("Filters"), QString("Hue"), QString("Scale"), a->Filters().Get("Hue")->Params,
                                  a->Filters().Get("Scale")->Params})
        EXPECT_TRUE(chain.contains(wanted)) << wanted.toStdString();
    EXPECT_TRUE(chain.contains(a->Filters().Get("Hue")->Description.simplified().left(30)));
    // Both channel files are described.
    const QString split2 = texts[wavReport];
    EXPECT_TRUE(split2.contains(QFileInfo(wavs[0]).fileName()));
    EXPECT_TRUE(split2.contains(QFileInfo(wavs[1]).fileName()));
    EXPECT_EQ(split2.count("Format: Audio"), 2);
    // The frames' real total size.
    const QString frames = Project() + "/Images/Sequential/PNG/a&b<c>_mp4";
    int64_t total = 0;
    for (const QString& name : Files(frames))
        if (name.endsWith(".png"))
            total += QFileInfo(frames + "/" + name).size();
    const QString png = texts[framesReport];
    EXPECT_TRUE(png.contains("Size: " + FormatByteSize(total))) << png.toStdString();
    EXPECT_TRUE(png.contains("Frame%d.png"));
    // The macroblock view's legend.
    const QString blocks = texts[blocksReport];
    EXPECT_TRUE(blocks.contains("Macroblock Type Condition"));
    for (const char* row : {"Lossless (raw samples without prediction)", "16x16 Intra prediction",
                            "Reference to past and future (List 1 & 2, B slices)"})
        EXPECT_TRUE(blocks.simplified().contains(row)) << row;

    // The magnifier's settings, as parts and as sentences.
    const QString magnified = texts[magnifyReport].simplified();
    for (const QString& part : layout.Class2Report().split(';'))
        EXPECT_TRUE(magnified.contains(part)) << part.toStdString() << "\n" << magnified.toStdString();
    for (const char* sentence : {"Canvas - Instructs the encoder", "Region - Sets the crop and scale region",
                                 "Thumbnail - Sets the reference frame thumbnail", "Magnify - Set the magnified region"})
        EXPECT_TRUE(magnified.contains(sentence)) << sentence;

    // Without "Commands": no options anywhere.
    QDir(Project()).removeRecursively();
    window->chkIncludeCommands->setChecked(false);
    a->Outputs().Delete("PNG (Sequential)");
    a->Outputs().Delete("MP4");
    c->Outputs().Clear();
    c->Filters().Outputs()->Clear();
    b->Filters().Outputs()->Clear();
    EXPECT_EQ(Execute(*window, [](TdlgExecuteDiagram&) {}, 0), QStringList());
    ASSERT_EQ(Reports().size(), 3) << Reports().join(", ").toStdString();
    for (const QString& relative : Reports()) {
        const QString text = vtest::PdfText(Project() + "/" + relative);
        EXPECT_FALSE(text.contains("-c:v")) << relative.toStdString();
        EXPECT_FALSE(text.contains("-show_format")) << relative.toStdString();
        EXPECT_FALSE(text.contains("Instructs the encoder")) << relative.toStdString();
    }
    EXPECT_TRUE(vtest::PdfText(magnifyReport).contains("Magnify"));
}

TEST_F(WorkflowReportTest, NoReportsWhenStoppedOrUntickedAndNoOwnerFile)
{
    const QString clip = SmallClip("in/clip.mp4");
    auto window = OpenReporting(true);
    TSourceFile* source = AddSource(*window, clip);
    AddOutput(*window, source, "TXT (Containers)");

    // Unticked: the listing is written, no report.
    window->chkReports->setChecked(false);
    EXPECT_EQ(Execute(*window, [](TdlgExecuteDiagram&) {}, 0), QStringList());
    ASSERT_EQ(Files(Project() + "/Metadata").size(), 1);

    // A run stopped with Cancel writes none, although the listing of the earlier run is there.
    window->chkReports->setChecked(true);
    EXPECT_EQ(Execute(*window, [](TdlgExecuteDiagram& dialog) { dialog.Execution().Cancel(); }, 0), QStringList());
    EXPECT_EQ(Files(Project() + "/Metadata").filter(".pdf"), QStringList());

    // Without "ReportOwner.ini": no logo, the footer line, no address.
    EXPECT_EQ(Execute(*window, [](TdlgExecuteDiagram&) {}, 0), QStringList());
    const QStringList reports = Files(Project() + "/Metadata").filter(".pdf");
    ASSERT_EQ(reports.size(), 1);
    const QString path = Project() + "/Metadata/" + reports[0];
    const QStringList images = vtest::PdfImages(path);
    EXPECT_EQ(images.filter(QRegularExpression("\\simage\\s+690\\s+210\\s")).size(), 1) << images.join("\n").toStdString();
    EXPECT_EQ(images.size(), 3) << "the diagram and two thumbnails only: " << images.join("\n").toStdString();
    const QString text = vtest::PdfText(path);
    EXPECT_TRUE(text.contains(kTitle));
}

}  // namespace
