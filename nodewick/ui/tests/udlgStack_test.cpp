// The stack dialogs as the user meets them: three sources of 640 x 480 (red), 1280 x 720 (green)
// and 320 x 240 (blue, without sound) in the main window, a "Horizontal stack" or "Vertical
// stack" node on the first double-clicked, its layers driven with the mouse and keys.
#include "StackDialogTestSupport.h"

#include "uAudioCorner.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>

namespace {

class StackDialogTest : public StackDialogTestBase {
protected:
    // Drags layer's picture by the canvas distance, pressing `from` canvas pixels into it.
    static void DragLayer(TdlgStack& dialog, int layer, QPoint from, QPoint by)
    {
        const QPoint start = CanvasPoint(dialog, layer, from);
        QTest::mousePress(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, View(dialog, start));
        QTest::mouseMove(dialog.enFrame, View(dialog, start + by / 2));
        QTest::mouseMove(dialog.enFrame, View(dialog, start + by));
        QTest::mouseRelease(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, View(dialog, start + by));
    }
    static void Click(TdlgStack& dialog, QPoint viewPoint)
    {
        QTest::mouseClick(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, viewPoint);
    }
    // A point inside the audio icon of the layer, on screen.
    static QPoint CornerOf(TdlgStack& dialog, int layer)
    {
        const QRect box = dialog.enFrame->LayerViewRect(layer);
        return QPoint(box.x() + box.width() - 20, box.y() + 20);
    }
    // True when the screen shows the view's own picture in the layer's icon area: no icon.
    static bool CornerIsPlain(TdlgStack& dialog, int layer)
    {
        dialog.enFrame->DeselectAllLayers();
        const QImage screen = dialog.enFrame->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage plain = dialog.enFrame->Capture().convertToFormat(QImage::Format_RGB32);
        const QRect box = dialog.enFrame->LayerViewRect(layer);
        const QRect icon(box.x() + box.width() - 50, box.y() + 2, TAudioCorner::kIconSize, TAudioCorner::kIconSize);
        EXPECT_TRUE(box.contains(icon));
        return screen.copy(icon) == plain.copy(icon);
    }
};

TEST_F(StackDialogTest, HorizontalLayersAreDraggedIntoANewOrderAndWritten)
{
    OpenThree("Horizontal stack");
    const TFields before = Fields();

    // A drag, then "Close": the node keeps what it had.
    DoubleClick({In<TdlgHStack>([&](TdlgHStack& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Horizontal Stack");
        ASSERT_TRUE(dialog.Label1);
        EXPECT_EQ(dialog.Label1->text(),
                  "Stack input videos horizontally.\nAll streams must be of same pixel format and of same height.  "
                  "Note that this filter is faster than using overlay and pad filter to create same output.");
        EXPECT_EQ(dialog.edtHCanvas->objectName(), "edtHCanvas");
        EXPECT_EQ(dialog.edtHCanvas->text(), "720");
        EXPECT_EQ(dialog.lblInputs->text(), "3");
        EXPECT_FALSE(dialog.chkShortest->isChecked());
        EXPECT_EQ(Rects(dialog), (std::vector<QRect>{QRect(0, 0, 960, 720), QRect(960, 0, 1280, 720),
                                                     QRect(2240, 0, 960, 720)}));
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(3200, 720));
        EXPECT_EQ(dialog.enFrame->Layer(0).Bitmap.pixelColor(0, 0), QColor(Qt::black));
        EXPECT_EQ(dialog.enFrame->Layer(1).Name, Path(0));
        EXPECT_EQ(dialog.enFrame->Layer(1).BorderWidth, 5);
        EXPECT_TRUE(dialog.enFrame->Layer(1).LockAspect);
        EXPECT_FALSE(dialog.enFrame->Layer(0).Selectable);
        EXPECT_TRUE(dialog.enFrame->SelectedLayers().empty());
        DragLayer(dialog, 1, {100, 360}, {2300, 0});
        EXPECT_EQ(X(dialog), (std::vector<int>{2240, 0, 1280}));
        dialog.Button1->click();
    })});
    EXPECT_TRUE(Fields() == before);

    // A drag, a resize, the snapshot, OK.
    QImage snapshot, drawn;
    QRect resized;
    DoubleClick({In<TdlgHStack>([&](TdlgHStack& dialog) {
        // Still laid out afresh: nothing was written.
        EXPECT_EQ(X(dialog), (std::vector<int>{0, 960, 2240}));
        DragLayer(dialog, 1, {100, 360}, {2300, 0});
        EXPECT_EQ(X(dialog), (std::vector<int>{2240, 0, 1280}));
        EXPECT_EQ(dialog.edtX->text(), "2240");
        EXPECT_EQ(dialog.edtY->text(), "0");

        // The green layer, now first, resized by its bottom-right grip.
        Click(dialog, View(dialog, CanvasPoint(dialog, 2, {640, 360})));
        ASSERT_EQ(dialog.enFrame->CurrentLayer(), 2);
        EXPECT_EQ(dialog.lblDimension->text(), "1280x720");
        EXPECT_EQ(dialog.edtW->text(), "1280");
        const QRect box = dialog.enFrame->LayerViewRect(2);
        const QPoint grip(box.x() + box.width() - 1, box.y() + box.height() - 1);
        QTest::mousePress(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, grip);
        QTest::mouseMove(dialog.enFrame, grip - QPoint(40, 10));
        QTest::mouseMove(dialog.enFrame, grip - QPoint(80, 20));
        QTest::mouseRelease(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, grip - QPoint(80, 20));
        resized = dialog.enFrame->Layer(2).Rect;
        ASSERT_LT(resized.width(), 1200);
        EXPECT_EQ(resized.topLeft(), QPoint(0, 0));
        EXPECT_LE(std::abs(resized.height() - resized.width() * 720.0 / 1280), 1.0);
        EXPECT_EQ(dialog.edtW->text(), QString::number(resized.width()));
        // The neighbours stay until the next drag, which closes them up.
        EXPECT_EQ(X(dialog), (std::vector<int>{2240, 0, 1280}));
        DragLayer(dialog, 3, {480, 360}, {40, 0});
        EXPECT_EQ(X(dialog), (std::vector<int>{resized.width() + 960, 0, resized.width()}));
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(3200, 720));

        dialog.mnuShortcutSnapshot->trigger();
        snapshot = QGuiApplication::clipboard()->image();
        dialog.DrawToBitmap(drawn);
        SaveScreenshot(dialog, "stack-horizontal.png");
        dialog.Button2->click();
    })});
    EXPECT_EQ(snapshot.convertToFormat(QImage::Format_RGB32), drawn.convertToFormat(QImage::Format_RGB32));

    TFilterInfo* node = Filter();
    const QString sizes = QString("%1x%2|960x720|960x720").arg(resized.width()).arg(resized.height());
    EXPECT_EQ(node->Internal, QString("%1x720~%2|%3|%4~%5~").arg(resized.width() + 1920).arg(Path(1), Path(2), Path(0), sizes));
    EXPECT_EQ(node->Params2, "shortest=0,color=000000");
    // The picture: canvas size, each layer's colour at its centre, the pad outside them.
    ASSERT_EQ(node->bmp.size(), QSize(3200, 720));
    EXPECT_TRUE(Near(node->bmp.pixelColor(resized.center()), Qt::green));
    EXPECT_TRUE(Near(node->bmp.pixelColor(resized.width() + 480, 360), Qt::blue));
    EXPECT_TRUE(Near(node->bmp.pixelColor(resized.width() + 1440, 360), Qt::red));
    EXPECT_EQ(node->bmp.pixelColor(resized.width() / 2, 715), QColor(Qt::black));
    EXPECT_EQ(node->bmp.pixelColor(3199, 360), QColor(Qt::black));

    // Reopened: the same layers at the same places, the resized one as it was left.
    DoubleClick({In<TdlgHStack>([&](TdlgHStack& dialog) {
        EXPECT_EQ(Rects(dialog), (std::vector<QRect>{resized, QRect(resized.width(), 0, 960, 720),
                                                     QRect(resized.width() + 960, 0, 960, 720)}));
        EXPECT_EQ(dialog.enFrame->Layer(1).Name, Path(1));
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(resized.width() + 1920, 720));
        dialog.Button1->click();
    })});
}

TEST_F(StackDialogTest, SizeBoxesAndPadOptions)
{
    OpenThree("Horizontal stack");
    Filter()->Params2 = "shortest=1,color=FF0000";
    DoubleClick({In<TdlgHStack>([&](TdlgHStack& dialog) {
        EXPECT_TRUE(dialog.chkShortest->isChecked());
        EXPECT_EQ(dialog.enFrame->Layer(0).Bitmap.pixelColor(0, 0), QColor(Qt::red));
        EXPECT_EQ(dialog.GetParam2(), "shortest=1,color=FF0000");
        // The width box is only shown; the height box acts on Enter.
        EXPECT_TRUE(dialog.edtW->isReadOnly());
        EXPECT_TRUE(dialog.edtX->isReadOnly());
        EXPECT_FALSE(dialog.edtH->isReadOnly());

        Click(dialog, View(dialog, CanvasPoint(dialog, 3, {480, 360})));
        ASSERT_EQ(dialog.enFrame->CurrentLayer(), 3);
        EXPECT_EQ(dialog.edtH->text(), "720");
        dialog.edtH->clear();
        QTest::keyClicks(dialog.edtH, "99");
        QTest::keyClick(dialog.edtH, Qt::Key_Return);
        EXPECT_EQ(dialog.enFrame->Layer(3).Rect, QRect(2240, 0, 960, 720));
        dialog.edtH->clear();
        QTest::keyClick(dialog.edtH, Qt::Key_Return);
        EXPECT_EQ(dialog.enFrame->Layer(3).Rect, QRect(2240, 0, 960, 240));
        EXPECT_EQ(dialog.edtH->text(), "240");
        EXPECT_TRUE(dialog.isVisible()) << "Enter pressed a button";
        // Under the lowered layer the canvas shows the pad colour.
        QImage merged;
        dialog.DrawToBitmap(merged);
        EXPECT_EQ(merged.pixelColor(2240 + 480, 600), QColor(Qt::red));
        EXPECT_TRUE(Near(merged.pixelColor(2240 + 480, 120), Qt::blue));

        // A common height for all.
        dialog.edtHCanvas->setText("360");
        QTest::keyClick(dialog.edtHCanvas, Qt::Key_Return);
        EXPECT_EQ(Rects(dialog), (std::vector<QRect>{QRect(0, 0, 480, 360), QRect(480, 0, 640, 360),
                                                     QRect(1120, 0, 480, 360)}));
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(1600, 360));
        EXPECT_EQ(dialog.enFrame->Layer(0).Bitmap.pixelColor(1599, 359), QColor(Qt::red));
        dialog.edtHCanvas->setText("0");
        QTest::keyClick(dialog.edtHCanvas, Qt::Key_Return);
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(1600, 360));
        dialog.chkShortest->setChecked(false);
        dialog.Button2->click();
    })});
    EXPECT_EQ(Filter()->Params2, "shortest=0,color=FF0000");
    EXPECT_EQ(Filter()->Internal, QString("1600x360~%1|%2|%3~480x360|640x360|480x360~").arg(Path(0), Path(1), Path(2)));
}

TEST_F(StackDialogTest, TheAudioCornerChoosesOneSourceOrNone)
{
    OpenThree("Horizontal stack");
    Source(0)->SetEnableAudio(true);
    Source(1)->SetEnableAudio(false);
    DoubleClick({In<TdlgHStack>([&](TdlgHStack& dialog) {
        // Icons on the sources with sound; none on the one without.
        EXPECT_FALSE(CornerIsPlain(dialog, 1));
        EXPECT_FALSE(CornerIsPlain(dialog, 2));
        EXPECT_TRUE(CornerIsPlain(dialog, 3));
        // Its corner pressed: nothing changes.
        Click(dialog, CornerOf(dialog, 3));
        EXPECT_TRUE(Source(0)->EnableAudio());
        EXPECT_FALSE(Source(2)->EnableAudio());

        // The choice moves to the second source, then goes.
        Click(dialog, CornerOf(dialog, 2));
        EXPECT_FALSE(Source(0)->EnableAudio());
        EXPECT_TRUE(Source(1)->EnableAudio());
        EXPECT_TRUE(dialog.GetInternal().endsWith("~" + Path(1)));
        // A click outside the corner, or on the canvas alone, is no choice.
        Click(dialog, View(dialog, CanvasPoint(dialog, 1, {480, 360})));
        EXPECT_TRUE(Source(1)->EnableAudio());
        Click(dialog, CornerOf(dialog, 2));
        EXPECT_FALSE(Source(1)->EnableAudio());
        EXPECT_TRUE(dialog.GetInternal().endsWith("~")) << dialog.GetInternal().toStdString();

        // Without on-screen info the horizontal dialog still shows the icons.
        Click(dialog, CornerOf(dialog, 1));
        dialog.mnuShortcutOSD->trigger();
        EXPECT_FALSE(dialog.ShowInfo());
        EXPECT_FALSE(dialog.mnuShortcutOSD->isChecked());
        EXPECT_FALSE(CornerIsPlain(dialog, 1));
        SaveScreenshot(dialog, "stack-horizontal-no-info.png");
        dialog.Button1->click();
    })});
    // The choice outlives "Close".
    EXPECT_TRUE(Source(0)->EnableAudio());
    EXPECT_TRUE(Filter()->Internal.isEmpty());
}

TEST_F(StackDialogTest, TheVerticalTwinStacksDownwards)
{
    OpenThree("Vertical stack");
    Source(1)->SetEnableAudio(true);
    DoubleClick({In<TdlgVStack>([&](TdlgVStack& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Vertical Stack");
        EXPECT_FALSE(dialog.Label1);
        EXPECT_EQ(dialog.edtWCanvas->objectName(), "edtWCanvas");
        EXPECT_EQ(dialog.edtWCanvas->text(), "1280");
        EXPECT_EQ(Rects(dialog), (std::vector<QRect>{QRect(0, 0, 1280, 960), QRect(0, 960, 1280, 720),
                                                     QRect(0, 1680, 1280, 960)}));
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(1280, 2640));
        EXPECT_FALSE(CornerIsPlain(dialog, 2));
        SaveScreenshot(dialog, "stack-vertical.png");
        // The topmost dropped below the others.
        DragLayer(dialog, 1, {640, 100}, {0, 1800});
        EXPECT_EQ(Y(dialog), (std::vector<int>{1680, 0, 720}));
        // The width box acts on Enter.
        EXPECT_TRUE(dialog.edtH->isReadOnly());
        dialog.edtW->setText("640");
        QTest::keyClick(dialog.edtW, Qt::Key_Return);
        EXPECT_EQ(dialog.enFrame->Layer(1).Rect, QRect(0, 1680, 640, 960));
        // Without on-screen info the vertical dialog draws no icons, and the corner still works.
        dialog.mnuShortcutOSD->trigger();
        EXPECT_TRUE(CornerIsPlain(dialog, 2));
        Click(dialog, CornerOf(dialog, 2));
        EXPECT_FALSE(Source(1)->EnableAudio());
        dialog.Button2->click();
    })});
    EXPECT_EQ(Filter()->Internal,
              QString("1280x2640~%1|%2|%3~1280x720|1280x960|640x960~").arg(Path(1), Path(2), Path(0)));
    ASSERT_EQ(Filter()->bmp.size(), QSize(1280, 2640));
    EXPECT_TRUE(Near(Filter()->bmp.pixelColor(640, 360), Qt::green));
    EXPECT_TRUE(Near(Filter()->bmp.pixelColor(640, 720 + 480), Qt::blue));
    EXPECT_TRUE(Near(Filter()->bmp.pixelColor(320, 1680 + 480), Qt::red));
}

}  // namespace
