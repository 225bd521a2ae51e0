// The stack dialog's texts through Execute: the layout written by "Horizontal Stack" after a drag,
// with an MP4 output on the filter, rendered by the stack renderer with the ffmpeg program, and
// the video's first frame compared with the sources'.
#include "StackDialogTestSupport.h"

#include "MediaProbe.h"
#include "udlgExecuteDiagram.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>

#include <cmath>
#include <functional>
#include <limits>

namespace {

class StackExecuteTest : public StackDialogTestBase {
protected:
    QString OutputFolder() const { return TempPath("out"); }

    // OK in the dialog, after `act`; then an MP4 output on the filter and Execute with the ffmpeg
    // program of the system. The rendered file, '' when none was written.
    QString RenderThroughDialog(const std::function<void(TdlgHStack&)>& act)
    {
        QDir().mkpath(OutputFolder());
        m_window->edtOutputFolder->setText(OutputFolder());
        m_window->edtProjectTitle->setText("Stacks");
        DoubleClick({In<TdlgHStack>([&](TdlgHStack& dialog) {
            act(dialog);
            dialog.Button2->click();
        })});
        EXPECT_TRUE(Filter()->Configured);
        TOutputInfo* output = Source(0)->Filters().Outputs()->Add("MP4");
        EXPECT_TRUE(output);
        if (!output)
            return {};
        output->Configured = true;

        // A program folder with the real ffmpeg, as the execution runs it.
        const QString programs = TempPath("programs");
        QDir().mkpath(programs);
        const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
        EXPECT_FALSE(ffmpeg.isEmpty());
        QFile::link(ffmpeg, programs + "/ffmpeg");
        vtest::TModalDriver driver({[&](QWidget* modal) {
            auto* dialog = qobject_cast<TdlgExecuteDiagram*>(modal);
            ASSERT_TRUE(dialog);
            dialog->Execution().SetProgramFolder(programs);
        }});
        m_window->btnExecute->click();
        EXPECT_EQ(driver.Handled(), 1u);
        const QString videos = OutputFolder() + "/Stacks/Videos";
        const QStringList made = QDir(videos).entryList({"*_Horizontal_Stack.mp4"}, QDir::Files);
        EXPECT_EQ(made.size(), 1) << QDir(videos).entryList(QDir::Files).join(", ").toStdString();
        return made.isEmpty() ? QString() : videos + "/" + made.first();
    }

    // The first frame as RGB rows, with its size from ffprobe.
    static QImage FirstFrame(const QString& path)
    {
        const vtest::ProbedFile probed = vtest::ProbeFile(path, false);
        const vtest::ProbedStream* video = probed.FirstOfType("video");
        if (!video)
            return {};
        const vtest::ProcessResult decoded =
            vtest::RunFFmpeg({"-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        EXPECT_EQ(decoded.exitCode, 0) << decoded.standardError.toStdString();
        if (decoded.standardOutput.size() != qsizetype(video->width) * video->height * 3)
            return {};
        return QImage(reinterpret_cast<const uchar*>(decoded.standardOutput.constData()), video->width,
                      video->height, video->width * 3, QImage::Format_RGB888)
            .copy();
    }

    // PSNR in dB of two pictures of one size over their RGB bytes; infinity when they are equal.
    static double Psnr(const QImage& a, const QImage& b)
    {
        double squares = 0;
        for (int y = 0; y < a.height(); ++y) {
            const uchar* pa = a.constScanLine(y);
            const uchar* pb = b.constScanLine(y);
            for (int x = 0; x < a.width() * 3; ++x)
                squares += double(pa[x] - pb[x]) * (pa[x] - pb[x]);
        }
        const double mse = squares / (double(a.width()) * a.height() * 3);
        return mse == 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 / mse);
    }
};

TEST_F(StackExecuteTest, TheDraggedOrderIsRendered)
{
    OpenThree("Horizontal stack");
    const QString video = RenderThroughDialog([](TdlgHStack& dialog) {
        const QPoint from = View(dialog, CanvasPoint(dialog, 1, {100, 360}));
        const QPoint to = View(dialog, CanvasPoint(dialog, 1, {2400, 360}));
        QTest::mousePress(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(dialog.enFrame, (from + to) / 2);
        QTest::mouseMove(dialog.enFrame, to);
        QTest::mouseRelease(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, to);
    });
    EXPECT_TRUE(Filter()->Internal.startsWith(QString("3200x720~%1|%2|%3~").arg(Path(1), Path(2), Path(0))))
        << Filter()->Internal.toStdString();
    ASSERT_FALSE(video.isEmpty());
    const QImage frame = FirstFrame(video);
    ASSERT_EQ(frame.size(), QSize(3200, 720));
    // The first 1280 columns are the green source, now first.
    const QImage first = FirstFrame(Path(1));
    ASSERT_EQ(first.size(), QSize(1280, 720));
    EXPECT_GE(Psnr(frame.copy(0, 0, 1280, 720), first), 30.0);
    EXPECT_TRUE(Near(frame.pixelColor(1280 + 480, 360), Qt::blue));
    EXPECT_TRUE(Near(frame.pixelColor(2240 + 480, 360), Qt::red));
}

TEST_F(StackExecuteTest, ASourceWithABarInItsNameIsRendered)
{
    OpenThree("Horizontal stack", {"red.mp4", "green|~%7C.mp4", "blue.mp4"});
    const QString video = RenderThroughDialog([](TdlgHStack&) {});
    EXPECT_TRUE(Filter()->Internal.contains("/green%7C%7E%257C.mp4|")) << Filter()->Internal.toStdString();
    ASSERT_FALSE(video.isEmpty());
    const QImage frame = FirstFrame(video);
    ASSERT_EQ(frame.size(), QSize(3200, 720));
    EXPECT_TRUE(Near(frame.pixelColor(480, 360), Qt::red));
    EXPECT_TRUE(Near(frame.pixelColor(960 + 640, 360), Qt::green));
    EXPECT_TRUE(Near(frame.pixelColor(2240 + 480, 360), Qt::blue));
}

}  // namespace
