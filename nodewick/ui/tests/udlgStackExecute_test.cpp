// The stack dialog's texts through Execute: the layout written by "Horizontal Stack" after a drag,
// with an MP4 output on the filter, rendered by the stack renderer with the ffmpeg program, and
// the video's first frame compared with the sources'.
#include "StackDialogTestSupport.h"

#include <QPushButton>

#include <cmath>
#include <functional>
#include <limits>

namespace {

class StackExecuteTest : public StackDialogTestBase {
protected:
    // OK in the dialog after `act`, then the filter rendered through Execute.
    QString RenderThroughDialog(const std::function<void(TdlgHStack&)>& act)
    {
        PrepareExecute("Stacks");
        DoubleClick({In<TdlgHStack>([&](TdlgHStack& dialog) {
            act(dialog);
            dialog.Button2->click();
        })});
        return ExecuteWithMp4("Stacks", "*_Horizontal_Stack.mp4");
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
