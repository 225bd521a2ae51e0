// Execute in the real main window with a concatenation of a source, a title card and a source
// without sound: the title window makes the card's video, a silent copy stands in for the silent
// source while the job runs, and the work folder is empty afterwards. What is written is read back
// with ffprobe and ffmpeg.
#include "ExecuteTestSupport.h"

#include "../../execution/tests/VideoStepSupport.h"

#include "uTitleVideo.h"
#include "udlgCreateTitle.h"

#include <QTimer>

#include <sys/stat.h>

namespace {

class ExecuteLayoutsTest : public ExecuteTest {
protected:
    QString Copy(const QString& clip, const QString& name)
    {
        const QString path = TempPath(name);
        EXPECT_TRUE(QFile::copy(clip, path));
        return path;
    }

    // The loudest sample of the first channel within the span.
    static int Loudest(const std::vector<int16_t>& samples, double from, double to)
    {
        int loudest = 0;
        for (size_t i = size_t(from * 44100); i < std::min(samples.size(), size_t(to * 44100)); ++i)
            loudest = std::max(loudest, std::abs(int(samples[i])));
        return loudest;
    }
};

TEST_F(ExecuteLayoutsTest, ConcatenationWithTitleCardAndSilentSource)
{
    auto window = Open();
    window->edtProjectTitle->setText("Case 42");
    TSourceFile* red = AddSource(*window, Copy(vtest::RedClip(), "red.mp4"));
    TSourceFile* green = AddSource(*window, Copy(vtest::GreenClip(), "green.mp4"));
    ASSERT_TRUE(red && green);
    TFilterInfo* filter = red->Filters().Add("Concatenate");
    filter->Configured = true;
    // A navy card of one second between the two; magenta pad.
    const QString card = QStringList{"card 1", "Camera 2", QString::number(0x800000), QString::number(0xFFFFFF), "40", "1"}
                             .join(QChar(3));
    filter->Internal = QStringList{"1", "1", "640", "480", "Pad", QString::number(0xFF00FF), "Bicubic", "25", card,
                                   QStringList{"Source=" + red->FilePath(), "Title=card 1", "Source=" + green->FilePath()}
                                       .join(QChar(2))}
                           .join(QChar(1));
    TOutputInfo* output = red->Filters().Outputs()->Add("MKV");
    output->Configured = true;

    const QString work = TitleWorkFolder();
    QStringList seen;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (const QString& name : QDir(work).entryList(QDir::Files))
            if (!seen.contains(name))
                seen << name;
    });
    bool titleWindow = false;
    vtest::TModalDriver driver({[&](QWidget* modal) {
                                    auto* dialog = qobject_cast<TdlgExecuteDiagram*>(modal);
                                    ASSERT_TRUE(dialog);
                                    dialog->Execution().SetProgramFolder(QStringLiteral(VARNHOLT_PROGRAM_FOLDER));
                                    look.start(5);
                                },
                                [&](QWidget* modal) { titleWindow = qobject_cast<TdlgCreateTitle*>(modal); }});
    window->btnExecute->click();
    look.stop();
    EXPECT_EQ(driver.Handled(), 2u);
    EXPECT_TRUE(titleWindow);

    const QString made = OutputFolder() + "/Case 42/Videos/red_mp4_Concatenate.mkv";
    EXPECT_EQ(output->FilePath, made);
    EXPECT_TRUE(seen.contains("0.mp4")) << seen.join(' ').toStdString();
    EXPECT_TRUE(seen.contains("2.mkv")) << seen.join(' ').toStdString();
    EXPECT_TRUE(Files(work).isEmpty()) << Files(work).join(' ').toStdString();
    struct stat folder {};
    ASSERT_EQ(stat(QFile::encodeName(work).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    EXPECT_EQ(vtest::ProbeFile(made, false).FirstOfType("video")->width, 640);
    EXPECT_EQ(vtest::ProbeFile(made, false).FirstOfType("video")->height, 480);
    // Red 2 s, the card 1 s, green 2 s, within a frame; sound all through, the tone only first.
    EXPECT_NEAR(vtest::CountFrames(made), 125, 1);
    const std::vector<int16_t> samples = vtest::FirstChannel(made);
    EXPECT_NEAR(samples.size() / 44100.0, 5.0, 0.1);
    EXPECT_GT(Loudest(samples, 0.2, 1.8), 2000);  // the sine at its default 1/8 of full scale
    EXPECT_LT(Loudest(samples, 2.2, 4.8), 50);

    const QImage title = vtest::FramePicture(made, 2.5);
    EXPECT_TRUE(vtest::NearColor(title, 5, 5, qRgb(0, 0, 0x80))) << QColor(title.pixel(5, 5)).name().toStdString();
    const QImage greenPart = vtest::FramePicture(made, 4.0);
    EXPECT_TRUE(vtest::NearColor(greenPart, 5, 5, qRgb(255, 0, 255))) << QColor(greenPart.pixel(5, 5)).name().toStdString();
    EXPECT_TRUE(vtest::NearColor(greenPart, 320, 240, qRgb(0, 192, 0)))
        << QColor(greenPart.pixel(320, 240)).name().toStdString();
}

}  // namespace
