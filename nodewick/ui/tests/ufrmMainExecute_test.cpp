// Execute in the real main window: the checks of the diagram, then the execution dialog running
// the sources' image outputs into the project folder, compared with what the ffmpeg program
// writes from the same options; Cancel, closing the dialog and the summary of failed outputs.
#include "ufrmMain.h"

#include "ExecuteTestSupport.h"

#include "MediaProbe.h"
#include "ModalDriver.h"
#include "TestMedia.h"
#include "TestSupport.h"
#include "uNodePanel.h"
#include "udlgExecuteDiagram.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <set>

using vtest::TModalDriver;

namespace {

TEST_F(ExecuteTest, ChecksStopExecuteWithTheirMessages)
{
    const QString a = Clip(0.4, "one/a.mp4");
    const QString b = Clip(0.4, "two/b.mp4");
    // One diagram for Execute: build fills a fresh window, and message is the text of the refusal
    // expected.
    struct Case {
        const char* diagram;
        std::function<void(ExecuteTest&, TfrmMain&)> build;
        QString message;  // '' when it runs
    };
    const std::vector<Case> cases = {
        {"output folder empty",
         [&](ExecuteTest& t, TfrmMain& w) {
             t.AddOutput(w, t.AddSource(w, a), "PNG (Sequential)");
             w.edtOutputFolder->setText("");
         },
         "Output folder does not exist!"},
        {"output folder missing",
         [&](ExecuteTest& t, TfrmMain& w) {
             t.AddOutput(w, t.AddSource(w, a), "PNG (Sequential)");
             w.edtOutputFolder->setText(TempPath("missing"));
         },
         "Output folder does not exist!"},
        {"no sources", [](ExecuteTest&, TfrmMain&) {}, "The sources bin is empty, therefore nothing to execute"},
        {"unconfigured filter",
         [&](ExecuteTest& t, TfrmMain& w) {
             TSourceFile* s = t.AddSource(w, a);
             // The false leaves the filter unconfigured. The output on the next line is needed for
             // the refusal: the last case has the same filter on a source without outputs, and it
             // runs.
             t.AddFilter(w, s, "Crop", false);
             t.AddOutput(w, s, "PNG (Sequential)");
         },
         "Please configure the filter for source \"a.mp4\""},
        {"unconfigured frame hashes on the second",
         [&](ExecuteTest& t, TfrmMain& w) {
             // The first source is complete, so a message naming b.mp4 shows that the check goes
             // on past the first source.
             t.AddOutput(w, t.AddSource(w, a), "PNG (Sequential)");
             t.AddOutput(w, t.AddSource(w, b), "CSV (Frame Hashes)", false);
         },
         "Please configure your output for source \"b.mp4\""},
        {"no outputs",
         [&](ExecuteTest& t, TfrmMain& w) {
             // Neither source has an output. One source with an output is enough to run, as the
             // last case shows with a.mp4 bare.
             t.AddSource(w, a);
             t.AddSource(w, b);
         },
         "Please assign an output format for a source!"},
        {"unconfigured filter without outputs",
         [&](ExecuteTest& t, TfrmMain& w) {
             t.AddFilter(w, t.AddSource(w, a), "Crop", false);
             t.AddOutput(w, t.AddSource(w, b), "PNG (Sequential)");
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.diagram);
        auto window = Open();
        window->edtProjectTitle->setText("P");
        c.build(*this, *window);
        const bool runs = c.message.isEmpty();
        // A refused diagram never opens the execution dialog, so it gets an empty function and one
        // expected message box. A run gets a callback that does nothing and expects no message.
        const QStringList messages = Execute(*window, runs ? [](TdlgExecuteDiagram&) {} : std::function<void(TdlgExecuteDiagram&)>(),
                                             runs ? 0 : 1);
        EXPECT_EQ(messages, runs ? QStringList() : QStringList{c.message});
        // The project folder is made only when the checks have passed, so a refusal leaves nothing
        // on disk.
        EXPECT_EQ(QDir(OutputFolder() + "/P").exists(), runs);
        if (runs) {
            // 0.4 s at 25 frames per second makes 10 pictures.
            EXPECT_EQ(Files(OutputFolder() + "/P/Images/Sequential/PNG/b_mp4").size(), 10);
        }
        // The existence check above relies on no folder "P" being left over from the case before.
        QDir(OutputFolder()).removeRecursively();
    }
}

TEST_F(ExecuteTest, TheMenuCommandIsTheButton)
{
    auto window = Open();
    QStringList texts;
    // The message box blocks trigger() until it is answered, so the driver is set up first and
    // presses OK from inside the box's event loop.
    TModalDriver driver({[&](QWidget* modal) {
        texts << vtest::MessageText(modal);
        vtest::Answer(modal, QMessageBox::Ok);
    }});
    window->mnuExecute->trigger();
    EXPECT_EQ(texts, QStringList{"The sources bin is empty, therefore nothing to execute"});
}

TEST_F(ExecuteTest, RunWritesEachSourcesFramesIntoItsOwnFolder)
{
    const QString a = Clip(2, "one/a.mp4");
    const QString b = Clip(2, "one/b.mp4");
    // This clip shares its file name with the first one but lies in another folder, so the two
    // would collide in one output folder unless the run told them apart.
    const QString a2 = Clip(2, "two/a.mp4");
    auto window = Open();
    // The characters "/" and ":" cannot stay in a folder name. The run drops them, and the project
    // folder is "Case 7A1".
    window->edtProjectTitle->setText("Case 7/A:1");
    TSourceFile* sa = AddSource(*window, a);
    TSourceFile* sb = AddSource(*window, b);
    TSourceFile* sa2 = AddSource(*window, a2);
    std::vector<TOutputInfo*> outputs = {AddOutput(*window, sa, "PNG (Sequential)"),
                                         AddOutput(*window, sb, "PNG (Sequential)")};
    // With a filter on the source, the outputs added next land at the end of its chain and not on
    // the source, which the count below confirms.
    AddFilter(*window, sa2, "Crop");
    outputs.push_back(AddOutput(*window, sa2, "JPG (I-frames)"));
    outputs.push_back(AddOutput(*window, sa2, "BMP (Sequential)"));
    ASSERT_EQ(sa2->Filters().Outputs()->Count(), 2) << "at the chain";

    std::set<QString> headers, infos;
    int paintsDuringJobs = -1;
    int firstPaints = -1;
    QTimer sampler;
    int barAtEnd = -1;
    Execute(*window, [&](TdlgExecuteDiagram& dialog) {
        EXPECT_EQ(dialog.size(), QSize(618, 238));
        EXPECT_TRUE(dialog.windowFlags() & Qt::FramelessWindowHint);
        // The run keeps the event loop turning, so this timer can read the dialog's labels and bar
        // while jobs are working. The slot holds its own pointer because the callback's parameter
        // is gone when the first tick comes.
        QObject::connect(&sampler, &QTimer::timeout, [&, d = &dialog] {
            headers.insert(d->lblHeader->text());
            infos.insert(d->lblInfo->text());
            barAtEnd = d->pbStatus->value();
            if (d->Execution().m_Encoding) {
                // The first tick during a job sets the baseline, and later ticks count from it: 4
                // paints at first and 9 later give 5. Paints from before the first job are left
                // out.
                if (firstPaints < 0)
                    firstPaints = d->aniBusy->PaintCount();
                paintsDuringJobs = d->aniBusy->PaintCount() - firstPaints;
            }
        });
        sampler.start(5);
    }, 0);
    // The slot still points at the dialog of the finished run, so it must not tick during the
    // second run further down.
    sampler.stop();

    EXPECT_TRUE(headers.count("Working on a.mp4...")) ;
    EXPECT_TRUE(headers.count("Working on b.mp4..."));
    EXPECT_TRUE(infos.count("processing PNG (Sequential)..."));
    EXPECT_TRUE(infos.count("processing BMP (Sequential)..."));
    EXPECT_GT(paintsDuringJobs, 2) << "the animation repaints while a job runs";
    // Each tick overwrites barAtEnd, so it holds the last value seen before the dialog closed.
    EXPECT_EQ(barAtEnd, 100);
    for (TOutputInfo* output : outputs)
        EXPECT_TRUE(output->Processed) << output->ListName.toStdString();

    const QString project = OutputFolder() + "/Case 7A1";
    ASSERT_TRUE(QDir(project).exists());
    const QString png = project + "/Images/Sequential/PNG";
    EXPECT_EQ(QDir(png).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name), (QStringList{"a_mp4", "b_mp4"}));
    // 2 s at 25 frames per second are 50 pictures, numbered 0 to 49 because the run passes a start
    // number of 0.
    EXPECT_EQ(Files(png + "/a_mp4"), Numbered(0, 49, ".png"));
    EXPECT_EQ(Files(png + "/b_mp4"), Numbered(0, 49, ".png"));
    EXPECT_EQ(outputs[0]->FilePath, png + "/a_mp4/Frame%d.png");
    ExpectSamePictures(png + "/a_mp4", Reference(a, {"-an", "-start_number", "0"}, "Frame%d.png"), ".png");
    ExpectSamePictures(png + "/b_mp4", Reference(b, {"-an", "-start_number", "0"}, "Frame%d.png"), ".png");

    // The chain's own filter text goes into the reference command, so both sides crop the same
    // way.
    const QString crop = sa2->Filters().GetCommands();
    // The second a.mp4 gets the suffix "_2". It counts per source and not per output type: no
    // other BMP folder exists here, yet the suffix is there.
    const QString bmp = project + "/Images/Sequential/BMP/a_mp4_2";
    EXPECT_EQ(Files(bmp), Numbered(0, 49, ".bmp"));
    EXPECT_EQ(QImage(bmp + "/Frame0.bmp").size(), QSize(100, 100));
    ExpectSamePictures(bmp, Reference(a2, {"-vf", crop, "-an", "-start_number", "0"}, "Frame%d.bmp"), ".bmp");

    // One "-vf" carrying the crop and the key-frame selection.
    const QString jpg = project + "/Images/IFrames/JPG/a_mp4_2";
    // I-frame pictures are numbered from 1, ffmpeg's default, unlike the sequential ones. The clip
    // has five I-frames in its 50 frames.
    EXPECT_EQ(Files(jpg), Numbered(1, 5, ".jpg"));
    // The comma inside eq() is escaped so that the filter graph does not read it as the start of
    // another filter. Without "-vsync drop" ffmpeg would fill the gaps between the selected frames
    // with repeats, and there would be more than five files.
    const QString theirs = Reference(a2, {"-an", "-q:v", "1", "-vsync", "drop", "-vf", crop + ",select='eq(pict_type\\,I)'", "-f", "image2"},
                                     "Frame%d.jpg");
    ASSERT_EQ(Files(theirs), Files(jpg));
    for (const QString& name : Files(jpg)) {
        EXPECT_EQ(QImage(jpg + "/" + name).size(), QSize(100, 100));
        // JPG is lossy, so the pictures are compared by likeness and not byte by byte. ffmpeg
        // prints the PSNR result to standard error.
        const vtest::ProcessResult psnr = vtest::RunProcess(
            "ffmpeg", {"-hide_banner", "-i", jpg + "/" + name, "-i", theirs + "/" + name, "-lavfi", "psnr", "-f", "null", "-"});
        const QString text = QString::fromUtf8(psnr.standardError);
        const int at = text.lastIndexOf("average:");
        ASSERT_GE(at, 0) << text.toStdString();
        // Skips the 8 characters of "average:" and reads up to the next space, so "average:41.27
        // min:40.9" gives "41.27". Identical pictures give "inf", which is accepted by name.
        const QString value = text.mid(at + 8).section(' ', 0, 0);
        EXPECT_TRUE(value == "inf" || value.toDouble() >= 40.0) << name.toStdString() << " " << value.toStdString();
    }

    // A second run writes its frames afresh: frames of earlier runs go, other files stay.
    vtest::WriteFile(png + "/a_mp4/Frame77.png", "stale");
    vtest::WriteFile(png + "/a_mp4/Frame77.jpg", "other");
    vtest::WriteFile(png + "/a_mp4/notes.txt", "mine");
    // With the other outputs deleted, the second run has just a.mp4's PNG frames to write.
    sb->Outputs().Delete("PNG (Sequential)");
    sa2->Filters().Outputs()->Delete("BMP (Sequential)");
    sa2->Filters().Outputs()->Delete("JPG (I-frames)");
    Execute(*window, [](TdlgExecuteDiagram&) {}, 0);
    QStringList expected = Numbered(0, 49, ".png");
    expected << "Frame77.jpg" << "notes.txt";
    // Lists compare position by position, so the two appended names have to be sorted in among the
    // frames.
    expected.sort();
    EXPECT_EQ(Files(png + "/a_mp4"), expected);
}

TEST_F(ExecuteTest, ForcedFormatPicturesAndOutputsWithoutAStep)
{
    const QString raw = TempPath("in/raw.h264");
    QDir().mkpath(TempPath("in"));
    // A raw stream behind bytes that no demuxer's probe takes for it: it opens only as "h264".
    const QString made = vtest::MakeMedia(
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25", "-t", "0.4", "-c:v", "libx264", "-f", "h264"}, "h264");
    // The length 4 is needed because the literal starts with a zero byte. Without it QByteArray
    // would stop there and add nothing in front of the stream.
    vtest::WriteFile(raw, QByteArray("\x00\x00\x01\xff", 4) + vtest::ReadFile(made));
    const QString clip = Clip(0.4, "in/w.mp4");
    const QString two = Clip(0.4, "in/t.mp4");

    auto window = Open();
    window->edtProjectTitle->setText("P");
    TSourceFile* rawSource = AddSource(*window, raw);
    ASSERT_TRUE(rawSource);
    ASSERT_EQ(rawSource->ForceFormat(), "h264");
    AddOutput(*window, rawSource, "PNG (Sequential)");
    TSourceFile* waveSource = AddSource(*window, clip);
    TFilterInfo* wave = AddFilter(*window, waveSource, "Waveform");
    ASSERT_TRUE(wave);
    // The waveform's picture is set by hand. Its size of 40 x 30 identifies it later: the output
    // is this one picture as a file, not a folder of I-frames.
    wave->bmp = QImage(40, 30, QImage::Format_RGB888);
    wave->bmp.fill(Qt::green);
    AddOutput(*window, waveSource, "PNG (I-frames)");
    TSourceFile* twoSource = AddSource(*window, two);
    AddFilter(*window, twoSource, "Crop");
    // Two filters, neither a Waveform, so this source takes the ordinary way and gets a folder of
    // frames.
    AddFilter(*window, twoSource, "Hue");
    AddOutput(*window, twoSource, "PNG (I-frames)");
    // The node lists offer no "AVI"; the catalogue still makes one, which no step takes.
    TOutputInfo* avi = twoSource->Outputs().Add("AVI");
    ASSERT_TRUE(avi);
    // Cleared first, so that finding it true after the run proves that the run set it.
    avi->Processed = false;

    const QStringList messages = Execute(*window, [](TdlgExecuteDiagram&) {}, 0);
    EXPECT_TRUE(messages.isEmpty());
    const QString project = OutputFolder() + "/P";
    EXPECT_EQ(Files(project + "/Images/Sequential/PNG/raw_h264"), Numbered(0, 9, ".png"));
    EXPECT_EQ(QImage(project + "/Images/IFrames/PNG/w_mp4_Waveform.png").size(), QSize(40, 30));
    EXPECT_FALSE(QDir(project + "/Images/IFrames/PNG/w_mp4").exists());
    EXPECT_EQ(Files(project + "/Images/IFrames/PNG/t_mp4"), Numbered(1, 1, ".png"));
    EXPECT_FALSE(QFileInfo::exists(project + "/Images/IFrames/PNG/t_mp4_Waveform.png"));
    // An output that no step takes still counts as processed. It causes no failure message and
    // leaves no "Videos" folder.
    EXPECT_TRUE(avi->Processed);
    EXPECT_FALSE(QDir(project + "/Videos").exists());
}

TEST_F(ExecuteTest, FailedOutputsAreListedAfterTheRun)
{
    const QString a = Clip(0.4, "in/a.mp4");
    const QString b = Clip(0.4, "in/b.mp4");
    auto window = Open();
    window->edtProjectTitle->setText("P");
    TSourceFile* sa = AddSource(*window, a);
    AddOutput(*window, sa, "PNG (Sequential)");
    AddOutput(*window, sa, "BMP (I-frames)");
    TSourceFile* sb = AddSource(*window, b);
    // The filter's picture is left unset, so its output has nothing to save even when the folders
    // can be made.
    TFilterInfo* wave = AddFilter(*window, sb, "Waveform");
    ASSERT_TRUE(wave);
    AddOutput(*window, sb, "JPG (I-frames)");
    QDir().mkpath(OutputFolder() + "/P");
    // A plain file named "Images" stands where the run needs a folder, so no picture folder can be
    // created below it and all three outputs fail.
    vtest::WriteFile(OutputFolder() + "/P/Images", "a plain file");

    const QStringList messages = Execute(*window, [](TdlgExecuteDiagram&) {}, 1);
    ASSERT_EQ(messages.size(), 1);
    const QStringList lines = messages[0].split('\n');
    // One heading and one line per failed output, in the order of the sources and of the outputs
    // within each. The lines are matched by their start, up to the quoted folder path.
    ASSERT_EQ(lines.size(), 4) << messages[0].toStdString();
    EXPECT_EQ(lines[0], "The following outputs were not produced or are incomplete:");
    EXPECT_TRUE(lines[1].startsWith("a.mp4 - PNG (Sequential): the folder \"")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].startsWith("a.mp4 - BMP (I-frames): the folder \"")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("b.mp4 - JPG (I-frames): the folder \"")) << lines[3].toStdString();

    // With the folder free, only the picture that the waveform never drew fails.
    QFile::remove(OutputFolder() + "/P/Images");
    const QStringList second = Execute(*window, [](TdlgExecuteDiagram&) {}, 1);
    EXPECT_EQ(second, QStringList{"The following outputs were not produced or are incomplete:\n"
                                  "b.mp4 - JPG (I-frames): No picture to save"});
    EXPECT_EQ(Files(OutputFolder() + "/P/Images/Sequential/PNG/a_mp4").size(), 10);
    EXPECT_EQ(Files(OutputFolder() + "/P/Images/IFrames/BMP/a_mp4"), Numbered(1, 1, ".bmp"));
}

TEST_F(ExecuteTest, CancelStopsTheRunAndClosingEndsTheRunnersChildren)
{
    // 30 s are 750 frames, meant to keep the job busy when the click comes after one second.
    const QString longClip = Clip(30, "in/long.mp4");
    const QString next = Clip(0.4, "in/next.mp4");
    auto window = Open();
    window->edtProjectTitle->setText("P");
    AddOutput(*window, AddSource(*window, longClip), "PNG (Sequential)");
    AddOutput(*window, AddSource(*window, next), "PNG (Sequential)");

    QElapsedTimer clicked;
    // The click comes from a timer because Execute does not return until the dialog closes, and by
    // then there would be nothing to cancel.
    QTimer click;
    click.setSingleShot(true);
    const QStringList messages = Execute(*window, [&](TdlgExecuteDiagram& dialog) {
        QObject::connect(&click, &QTimer::timeout, [&, d = &dialog] {
            EXPECT_TRUE(d->btnCancel->isEnabled());
            EXPECT_TRUE(d->Execution().m_Encoding);
            clicked.start();
            d->btnCancel->click();
        });
        click.start(1000);
    }, 0);
    // The clock is valid only if the timer's slot ran, so this fails when the run ended before the
    // click. The time is read after Execute returns and so includes the closing of the dialog.
    ASSERT_TRUE(clicked.isValid());
    EXPECT_LT(clicked.elapsed(), 2000);
    EXPECT_TRUE(messages.isEmpty()) << "no summary after a stop";
    // The second source never got its folder, so Cancel ended the whole run and not just the
    // current job.
    EXPECT_FALSE(QDir(OutputFolder() + "/P/Images/Sequential/PNG/next_mp4").exists());

    // Closing the dialog ends a child that its runner started.
    const QString sleeper = TempPath("sleeper.sh");
    // The shell writes its own process id and then exec turns that same process into sleep. The id
    // in the file is therefore that of the runner's direct child.
    vtest::WriteFile(sleeper, "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 60\n");
    QFile::setPermissions(sleeper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString pidFile = TempPath("sleeper.pid");
    // This dialog is built directly and not yet shown. Its runner is started by hand, so the child
    // does not depend on any diagram.
    TdlgExecuteDiagram dialog(window.get());
    TCommandLine command(sleeper);
    command.AddArgument(pidFile);
    dialog.Execution().Runner().RunCMD(command, 0);
    QElapsedTimer waited;
    waited.start();
    // Waits for the script to write its id, at most 10 s, while events go on being handled.
    while (!QFileInfo::exists(pidFile) && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const QString pid = QString::fromUtf8(vtest::ReadFile(pidFile)).trimmed();
    ASSERT_FALSE(pid.isEmpty());
    ASSERT_TRUE(QFileInfo::exists("/proc/" + pid));
    dialog.show();
    dialog.close();
    // A child that was killed but not waited for would keep its /proc entry as a zombie, so a
    // missing entry proves both.
    EXPECT_FALSE(QFileInfo::exists("/proc/" + pid)) << "the child was ended and waited for";
}

}  // namespace
