// The magnifier through the main window: the "Magnify" node of a testsrc2 source double-clicked,
// the region typed into its boxes, OK, and the written texts rendered through Execute with an MP4
// output. In thumbnail mode the video's magnified view is the dialog's; in full mode the video is
// ffmpeg's crop and scale of the region the dialog showed.
#include "StackDialogTestSupport.h"

#include "uMagnifyParam.h"
#include "udlgConfigureMagnifier.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>


namespace {

class MagnifierExecuteTest : public StackDialogTestBase {
protected:
    // The source (640 x 360) with a "Magnify" node configured by `act` and OK.
    void Configure(const std::function<void(TdlgConfigureMagnifier&)>& act)
    {
        Open(640, 360);
        AddFilter("Magnify");
        PrepareExecute("Magnify");
        DoubleClick({In<TdlgConfigureMagnifier>([&](TdlgConfigureMagnifier& dialog) {
            act(dialog);
            dialog.btnOK->click();
            EXPECT_FALSE(dialog.isVisible());
        })});
    }

    static void Enter(QLineEdit* box, const QString& text)
    {
        box->setFocus();
        box->setText(text);
        QTest::keyClick(box, Qt::Key_Return);
    }

};

TEST_F(MagnifierExecuteTest, ThumbnailModeRendersTheMagnifiedViewTheDialogShowed)
{
    QImage shown;
    QRect shownRect;
    Configure([&](TdlgConfigureMagnifier& dialog) {
        dialog.cmbInterpolation->setCurrentIndex(2);
        // 640 x 360 frame pixels per 300 thumbnail pixels: both come back exact.
        Enter(dialog.edtRegionXY, "100,60");
        Enter(dialog.edtRegionWH, "320x180");
        EXPECT_EQ(dialog.edtRegionXY->text(), "100,60");
        EXPECT_EQ(dialog.edtRegionWH->text(), "320x180");
        const int frame = dialog.LayerIndex("Frame");
        shown = dialog.enFrame->Layer(frame).Bitmap.convertToFormat(QImage::Format_RGB888);
        shownRect = dialog.enFrame->Layer(frame).Rect;
        // The thumbnail's grips and a free text, for the look.
        dialog.btnAddText->click();
        dialog.enFrame->SelectLayer(dialog.LayerIndex("Thumbnail"));
        SaveScreenshot(dialog, "magnifier-dialog.png");
    });
    TFilterInfo* filter = Filter();
    ASSERT_TRUE(filter);
    TMagnifyParam written;
    ASSERT_TRUE(written.String2Class(filter->Internal));
    EXPECT_EQ(QRect(written.FullX, written.FullY, written.FullW, written.FullH), QRect(100, 60, 320, 180));
    const qsizetype fc = filter->Internal.indexOf("|FC=");
    ASSERT_GT(fc, 0);
    EXPECT_EQ(filter->Params, filter->Internal.left(fc).replace('|', ';'));
    EXPECT_EQ(filter->bmp.size(), QSize(written.CanvasWidth, written.CanvasHeight));
    ASSERT_EQ(shownRect, QRect(0, 0, 640, 360));

    const QString video = ExecuteWithMp4("Magnify", "*_Magnify.mp4");
    ASSERT_FALSE(video.isEmpty());
    const QImage first = FirstFrame(video);
    ASSERT_EQ(first.size(), QSize(640, 360));
    // Right of the thumbnail, inside the outlines the dialog and the renderer draw.
    EXPECT_GE(PsnrIn(first, shown, QRect(306, 6, 328, 348)), 30.0);
}

TEST_F(MagnifierExecuteTest, FullModeIsTheCropOfTheRegionTypedBeforeOk)
{
    Configure([&](TdlgConfigureMagnifier& dialog) {
        Enter(dialog.edtRegionWH, "320x180");
        // Typed without Enter: OK applies it.
        dialog.edtRegionXY->setText("100,60");
        dialog.chkVisible->setChecked(false);
    });
    TMagnifyParam written;
    ASSERT_TRUE(written.String2Class(Filter()->Internal));
    EXPECT_EQ(written.ThumbnailVisible, 0);
    EXPECT_EQ(QRect(written.FullX, written.FullY, written.FullW, written.FullH), QRect(100, 60, 320, 180));

    const QString video = ExecuteWithMp4("Magnify", "*_Magnify.mp4");
    ASSERT_FALSE(video.isEmpty());
    const QImage first = FirstFrame(video);
    ASSERT_EQ(first.size(), QSize(640, 360));
    const vtest::ProcessResult expected =
        vtest::RunFFmpeg({"-i", Path(0), "-vf", "crop=320:180:100:60,scale=640:-1", "-frames:v", "1", "-f",
                          "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(expected.standardOutput.size(), 640 * 360 * 3);
    const QImage reference(reinterpret_cast<const uchar*>(expected.standardOutput.constData()), 640, 360, 640 * 3,
                           QImage::Format_RGB888);
    EXPECT_GE(PsnrIn(first, reference, first.rect()), 30.0);
}

}  // namespace
