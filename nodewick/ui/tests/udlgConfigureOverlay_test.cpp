// "Configure Overlay" as the user meets it: four sources of solid red, green, blue and white (the
// first two with sound) in the main window, an "Overlay" node on the first double-clicked, its
// layers driven with the mouse, its boxes and buttons with the keyboard.
#include "StackDialogTestSupport.h"

#include "uAudioCorner.h"
#include "uDialogParts.h"
#include "udlgConfigureOverlay.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

namespace {

const QColor kColours[4] = {Qt::red, Qt::green, Qt::blue, Qt::white};

class OverlayDialogTest : public StackDialogTestBase {
protected:
    void OpenFour()
    {
        OpenSources("Overlay", {{"FF0000", 64, 36, true, "red.mp4"},
                                {"00FF00", 64, 36, true, "green.mp4"},
                                {"0000FF", 64, 36, false, "blue.mp4"},
                                {"FFFFFF", 64, 36, false, "white.mp4"}});
    }

    // The default layout: source i in the cell i of the 2 x 2 grid, written top layer first.
    QString DefaultText(const QString& audio = {}) const
    {
        return QString("Canvas=1920x1080:Color=0:Rate=25:Audio=%1:Sources=4:Rows=2:Columns=2:Interpolation=neighbor"
                       "~%2|%3|%4|%5~960:540:960:540|0:540:960:540|960:0:960:540|0:0:960:540")
            .arg(audio, Path(3), Path(2), Path(1), Path(0));
    }

    static void Drag(TdlgConfigureOverlay& dialog, QPoint fromView, QPoint toView)
    {
        QTest::mousePress(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, fromView);
        QTest::mouseMove(dialog.enFrame, (fromView + toView) / 2);
        QTest::mouseMove(dialog.enFrame, toView);
        QTest::mouseRelease(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, toView);
    }
    static void Click(TdlgConfigureOverlay& dialog, QPoint viewPoint)
    {
        QTest::mouseClick(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, viewPoint);
    }
    static QPoint CornerOf(TdlgConfigureOverlay& dialog, int layer)
    {
        const QRect box = dialog.enFrame->LayerViewRect(layer);
        return QPoint(box.x() + box.width() - 20, box.y() + 20);
    }
    // The layer list's rows, top first, as the layer indexes they stand for.
    static std::vector<int> ListedLayers(TdlgConfigureOverlay& dialog)
    {
        std::vector<int> layers;
        for (int row = 0; row < dialog.enLayers->count(); ++row)
            layers.push_back(dialog.enLayers->item(row)->data(Qt::UserRole).toInt());
        return layers;
    }
    // Works the dialog from an event of its own, so that the driver's timer answers the message
    // boxes it opens.
    static vtest::TModalDriver::THandler Later(std::function<void(TdlgConfigureOverlay&)> act)
    {
        return [act](QWidget* window) {
            auto* dialog = dynamic_cast<TdlgConfigureOverlay*>(window);
            ASSERT_TRUE(dialog) << window->windowTitle().toStdString();
            QTimer::singleShot(0, dialog, [act, dialog] {
                act(*dialog);
                if (dialog->isVisible())
                    dialog->reject();
            });
        };
    }
    // Answers a message box and keeps its text.
    static vtest::TModalDriver::THandler Message(QStringList& texts,
                                                 QMessageBox::StandardButton answer = QMessageBox::Ok)
    {
        return [&texts, answer](QWidget* window) {
            texts << vtest::MessageText(window);
            vtest::Answer(window, answer);
        };
    }
};

TEST_F(OverlayDialogTest, TheDefaultGridIsWrittenWithItsPicture)
{
    OpenFour();
    DoubleClick({In<TdlgConfigureOverlay>([&](TdlgConfigureOverlay& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Configure Overlay");
        EXPECT_EQ(Rects(dialog), (std::vector<QRect>{QRect(0, 0, 960, 540), QRect(960, 0, 960, 540),
                                                     QRect(0, 540, 960, 540), QRect(960, 540, 960, 540)}));
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(1920, 1080));
        for (int i = 1; i <= 4; ++i) {
            EXPECT_EQ(dialog.enFrame->Layer(i).Name, Path(i - 1));
            EXPECT_TRUE(dialog.enFrame->Layer(i).LockAspect);
        }
        // The list: four rows, the top layer first, with name, size and place.
        EXPECT_EQ(ListedLayers(dialog), (std::vector<int>{4, 3, 2, 1}));
        EXPECT_EQ(dialog.enLayers->item(0)->text(), "white.mp4\n960x540 at 960,540");
        EXPECT_EQ(dialog.edtCanvasWH->text(), "1920x1080");
        EXPECT_EQ(dialog.edtResolution->text(), "960x540");
        EXPECT_EQ(dialog.edtFrameRate->text(), "25");
        EXPECT_EQ(dialog.cmbInterpolation->currentText(), "Nearest Neighbor");
        EXPECT_EQ(dialog.bkClr->Color(), 0u);
        SaveScreenshot(dialog, "overlay-default.png");
        dialog.btnOK->click();
    })});
    EXPECT_EQ(Filter()->Internal, DefaultText());
    // The picture: each cell's centre shows its source's colour.
    const QImage& bmp = Filter()->bmp;
    ASSERT_EQ(bmp.size(), QSize(1920, 1080));
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(Near(bmp.pixelColor(i % 2 * 960 + 480, i / 2 * 540 + 270), kColours[i])) << i;
}

TEST_F(OverlayDialogTest, LayersStayOnTheCanvasAndNeverBelowFiftyPixels)
{
    OpenFour();
    DoubleClick({In<TdlgConfigureOverlay>([&](TdlgConfigureOverlay& dialog) {
        // The white layer, on top at the bottom right, shrunk by its bottom-right grip to 30 wide.
        Click(dialog, View(dialog, CanvasPoint(dialog, 4, {480, 270})));
        ASSERT_EQ(dialog.enFrame->CurrentLayer(), 4);
        EXPECT_EQ(dialog.lblOrgDimension->text(), "64x36, 1.78");
        EXPECT_EQ(dialog.lblPos->text(), "960,540");
        EXPECT_EQ(dialog.lblNewDimension->text(), "960x540, 1.78");
        EXPECT_EQ(dialog.enLayers->currentRow(), 0);
        const QRect box = dialog.enFrame->LayerViewRect(4);
        const QPoint grip(box.x() + box.width() - 1, box.y() + box.height() - 1);
        Drag(dialog, grip, View(dialog, QPoint(960 + 30, 540 + 17)));
        EXPECT_EQ(dialog.enFrame->Layer(4).Rect, QRect(960, 540, 89, 50));
        EXPECT_EQ(dialog.lblNewDimension->text(), "89x50, 1.78");
        EXPECT_EQ(dialog.enLayers->item(0)->text(), "white.mp4\n89x50 at 960,540");

        // The red layer dragged past the top left, then past the bottom right.
        const QPoint red = View(dialog, CanvasPoint(dialog, 1, {480, 270}));
        Drag(dialog, red, red - QPoint(300, 300));
        EXPECT_EQ(dialog.enFrame->Layer(1).Rect, QRect(0, 0, 960, 540));
        Drag(dialog, red, red + QPoint(2000, 2000));
        EXPECT_EQ(dialog.enFrame->Layer(1).Rect, QRect(960, 540, 960, 540));
        EXPECT_EQ(dialog.lblPos->text(), "960,540");
        EXPECT_EQ(dialog.enLayers->item(3)->text(), "red.mp4\n960x540 at 960,540");
        for (const QRect& rect : Rects(dialog))
            EXPECT_TRUE(QRect(0, 0, 1920, 1080).contains(rect)) << rect.x() << "," << rect.y();

        // A row chosen in the list selects its layer.
        dialog.enLayers->setCurrentRow(2);
        EXPECT_EQ(dialog.enFrame->SelectedLayers(), std::vector<int>{2});
        EXPECT_EQ(dialog.lblPos->text(), "960,0");
        SaveScreenshot(dialog, "overlay-moved.png");
        dialog.btnOK->click();
    })});
    EXPECT_TRUE(Filter()->Internal.endsWith("~960:540:89:50|0:540:960:540|960:0:960:540|960:540:960:540"))
        << Filter()->Internal.toStdString();
}

TEST_F(OverlayDialogTest, OkRefusesABadRateAndAsksAboutALargeCanvas)
{
    OpenFour();
    QStringList texts;
    bool stayedOpen = false;
    DoubleClick({Later([&](TdlgConfigureOverlay& dialog) {
                     for (const char* rate : {"abc", "-25"}) {
                         dialog.edtFrameRate->setText(rate);
                         dialog.btnOK->click();
                         EXPECT_TRUE(dialog.isVisible()) << rate;
                     }
                     dialog.edtFrameRate->setText("30");
                     // A canvas box without "x", then too small cells, then a large canvas.
                     dialog.edtCanvasWH->setText("2560 1440");
                     QTest::keyClick(dialog.edtCanvasWH, Qt::Key_Return);
                     dialog.edtCanvasWH->setText("90x600");
                     dialog.btnSetCanvas->click();
                     EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(1920, 1080));
                     dialog.edtCanvasWH->setText("2560x1440");
                     dialog.btnSetCanvas->click();
                     EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(2560, 1440));
                     dialog.btnOK->click();
                     stayedOpen = dialog.isVisible();
                     dialog.btnOK->click();
                 }),
                 Message(texts), Message(texts), Message(texts), Message(texts), Message(texts, QMessageBox::No),
                 Message(texts, QMessageBox::Yes)});
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(texts, (QStringList{"The frame rate entered is invalid", "The frame rate entered is invalid",
                                  "Please enter dimension as \"WxH (Width x Height).\"",
                                  "The canvas of this dimension would produce overlays that are too small.",
                                  "Output larger than 1920x1080 is often difficult for most players!\n"
                                  "Are you sure you want to output such a large resolution?",
                                  "Output larger than 1920x1080 is often difficult for most players!\n"
                                  "Are you sure you want to output such a large resolution?"}));
    EXPECT_TRUE(Filter()->Internal.startsWith("Canvas=2560x1440:Color=0:Rate=30:")) << Filter()->Internal.toStdString();
    EXPECT_EQ(Filter()->bmp.size(), QSize(2560, 1440));
}

TEST_F(OverlayDialogTest, CanvasResolutionColourAndAStoredLayout)
{
    OpenFour();
    DoubleClick({In<TdlgConfigureOverlay>([&](TdlgConfigureOverlay& dialog) {
        // A smaller canvas, filled with the background colour at once; the resolution.
        dialog.bkClr->SetColor(FromQColor(Qt::magenta));
        dialog.edtCanvasWH->setText("1280x720");
        dialog.btnSetCanvas->click();
        EXPECT_EQ(dialog.enFrame->Layer(0).Bitmap.pixelColor(1279, 719), QColor(Qt::magenta));
        dialog.edtResolution->setText("480x480");
        QTest::keyClick(dialog.edtResolution, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible()) << "Enter pressed a button";
        EXPECT_EQ(dialog.enFrame->Layer(4).Rect, QRect(960, 540, 480, 270));
        // "Detect": the extent of the layers.
        dialog.btnDetect->click();
        EXPECT_EQ(dialog.edtCanvasWH->text(), "1440x810");
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(1440, 810));
        dialog.cmbInterpolation->setCurrentIndex(2);
        dialog.btnOK->click();
    })});
    const QString written = Filter()->Internal;
    EXPECT_TRUE(written.startsWith("Canvas=1440x810:Color=16711935:Rate=25:")) << written.toStdString();
    // Between the reduced layers the canvas shows.
    EXPECT_TRUE(Near(Filter()->bmp.pixelColor(700, 400), Qt::magenta));
    EXPECT_TRUE(Near(Filter()->bmp.pixelColor(1439, 809), Qt::white));

    // Reopened: the same layers in the same order, canvas, colour and interpolation.
    DoubleClick({In<TdlgConfigureOverlay>([&](TdlgConfigureOverlay& dialog) {
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(1440, 810));
        EXPECT_EQ(dialog.bkClr->Color(), FromQColor(Qt::magenta));
        EXPECT_EQ(dialog.enFrame->Layer(0).Bitmap.pixelColor(0, 0), QColor(Qt::magenta));
        EXPECT_EQ(dialog.cmbInterpolation->currentIndex(), 2);
        EXPECT_EQ(dialog.enFrame->Layer(4).Name, Path(3));
        EXPECT_EQ(dialog.edtResolution->text(), "480x270");
        EXPECT_EQ(dialog.GetInternal(), written);
        dialog.btnClose->click();
    })});

    // A layout of three sources: no layers, and OK writes none.
    Filter()->Internal = "Canvas=1920x1080:Color=0:Rate=25:Audio=:Sources=3:Rows=2:Columns=2:Interpolation=neighbor~" +
                         Path(0) + "|" + Path(1) + "|" + Path(2) + "~0:0:960:540|960:0:960:540|0:540:960:540";
    DoubleClick({In<TdlgConfigureOverlay>([&](TdlgConfigureOverlay& dialog) {
        EXPECT_EQ(dialog.enFrame->LayerCount(), 1);
        EXPECT_EQ(dialog.enLayers->count(), 0);
        EXPECT_EQ(dialog.edtCanvasWH->text(), "1920x1080");
        dialog.btnOK->click();
    })});
    EXPECT_EQ(Filter()->Internal,
              "Canvas=1920x1080:Color=0:Rate=25:Audio=:Sources=4:Rows=1:Columns=1:Interpolation=neighbor~~");
}

TEST_F(OverlayDialogTest, TheAudioCornerChoosesBetweenTheSourcesWithSound)
{
    OpenFour();
    DoubleClick({In<TdlgConfigureOverlay>([&](TdlgConfigureOverlay& dialog) {
        Click(dialog, CornerOf(dialog, 1));
        EXPECT_TRUE(Source(0)->EnableAudio());
        Click(dialog, CornerOf(dialog, 2));
        EXPECT_FALSE(Source(0)->EnableAudio());
        EXPECT_TRUE(Source(1)->EnableAudio());
        // A source without sound: no choice.
        Click(dialog, CornerOf(dialog, 3));
        EXPECT_TRUE(Source(1)->EnableAudio());
        EXPECT_FALSE(Source(2)->EnableAudio());
        EXPECT_EQ(dialog.GetInternal(), DefaultText(Path(1)));
        SaveScreenshot(dialog, "overlay-audio.png");
        dialog.btnClose->click();
    })});
    // The choice outlives "Close"; the node keeps what it had.
    EXPECT_TRUE(Source(1)->EnableAudio());
    EXPECT_TRUE(Filter()->Internal.isEmpty());
}

}  // namespace
