// The crop dialog as the user meets it: a "Crop" node of a source double-clicked in the main
// window, the crop rectangle drawn with the mouse on the frame.
#include "FilterDialogTestSupport.h"

#include "uPictureView.h"
#include "udlgCrop.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

class CropDialogTest : public FilterDialogTest {
protected:
    // The view point where the frame pixel is shown.
    static QPoint At(TdlgCrop& dialog, QPoint framePoint)
    {
        return dialog.enFrame->CanvasToView(QPointF(framePoint));
    }
    static void Drag(TdlgCrop& dialog, QPoint from, QPoint to)
    {
        QTest::mousePress(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, At(dialog, from));
        QTest::mouseMove(dialog.enFrame, At(dialog, (from + to) / 2));
        QTest::mouseMove(dialog.enFrame, At(dialog, to));
    }
    static QRect Boxes(TdlgCrop& dialog)
    {
        return QRect(dialog.edtX->text().toInt(), dialog.edtY->text().toInt(), dialog.edtW->text().toInt(),
                     dialog.edtH->text().toInt());
    }
};

TEST_F(CropDialogTest, OpensOnTheStoredTextOrOnHalfTheFrame)
{
    Open(320, 240);
    struct Case {
        const char* text;
        QRect selection;
        bool keepAspect, exact;
    };
    const Case cases[] = {
        {"crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1", QRect(0, 0, 100, 100), true, true},
        {"crop=w=100:h=100:x=0:y=0:keep_aspect=1", QRect(0, 1, 160, 120), false, false},
        {"crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1:extra=1", QRect(0, 1, 160, 120), false, false},
        {"crop=w=0:h=0:x=10:y=20:keep_aspect=0:exact=1", QRect(10, 20, 160, 120), false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TFilterInfo* filter = AddFilter("Crop", c.text);
        DoubleClick({In<TdlgCrop>([&](TdlgCrop& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Crop");
            EXPECT_EQ(dialog.enFrame->Selection(), c.selection);
            EXPECT_EQ(Boxes(dialog), c.selection);
            EXPECT_EQ(dialog.chkKeepAspect->isChecked(), c.keepAspect);
            EXPECT_EQ(dialog.chkExact->isChecked(), c.exact);
            // Keep-aspect ticked by the text locks the selection to the frame's proportions.
            EXPECT_EQ(dialog.enFrame->SelectionAspect(), c.keepAspect ? 320.0 / 240 : 0);
            dialog.Button1->click();
        })});
        EXPECT_EQ(filter->Params, c.text);
    }
}

TEST_F(CropDialogTest, AMouseDragSetsTheBoxesAndEndsOnEvenSizes)
{
    Open(320, 240);
    TFilterInfo* filter = AddFilter("Crop", "crop=w=10:h=10:x=300:y=220:keep_aspect=0:exact=0");
    QImage frame;
    DoubleClick({In<TdlgCrop>([&](TdlgCrop& dialog) {
        frame = dialog.Frame();
        // At 100 % every view pixel is one frame pixel (fitted, the view shows the frame smaller).
        dialog.enFrame->SetZoom(100);
        dialog.enFrame->SetViewXY(0, 0);
        ASSERT_EQ(dialog.enFrame->ViewToCanvas(QPointF(At(dialog, {117, 189}))), QPoint(117, 189));
        Drag(dialog, {16, 8}, {117, 189});
        // While dragging the boxes follow the selection as it is.
        EXPECT_EQ(Boxes(dialog), QRect(16, 8, 101, 181));
        QTest::mouseRelease(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, At(dialog, {117, 189}));
        EXPECT_EQ(Boxes(dialog), QRect(16, 8, 102, 182));
        dialog.Button2->click();
    })});
    ASSERT_EQ(filter->Params, "crop=w=102:h=182:x=16:y=8:keep_aspect=0:exact=0");
    // The text through ffmpeg's crop gives exactly that rectangle of the frame.
    QSize size;
    const QByteArray cropped = FFmpegFiltered(frame, filter->Params, &size);
    EXPECT_EQ(size, QSize(102, 182));
    EXPECT_TRUE(cropped == Packed(frame.convertToFormat(QImage::Format_BGR888).copy(16, 8, 102, 182)));
}

TEST_F(CropDialogTest, KeepAspectKeepsTheFrameProportionsWhileDragging)
{
    Open(320, 240);
    AddFilter("Crop", "crop=w=10:h=10:x=300:y=220:keep_aspect=0:exact=1");
    DoubleClick({In<TdlgCrop>([&](TdlgCrop& dialog) {
        dialog.chkKeepAspect->setChecked(true);
        Drag(dialog, {20, 10}, {180, 200});
        QTest::mouseRelease(dialog.enFrame, Qt::LeftButton, Qt::NoModifier, At(dialog, {180, 200}));
        const QRect selection = dialog.enFrame->Selection();
        ASSERT_GT(selection.width(), 20);
        EXPECT_NEAR(selection.height(), selection.width() * 240.0 / 320, 1.0);
        // Unticked, the proportions are free again.
        dialog.chkKeepAspect->setChecked(false);
        EXPECT_EQ(dialog.enFrame->SelectionAspect(), 0);
        dialog.Button1->click();
    })});
}

TEST_F(CropDialogTest, OkRefusesAnEmptyWidthAndRaisesAnOddOne)
{
    Open(320, 240);
    TFilterInfo* filter = AddFilter("Crop", "crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1");
    QString message;
    DoubleClick({In<TdlgCrop>([&](TdlgCrop& dialog) {
        dialog.edtW->clear();
        {
            // The message opens inside this answer: a driver of its own answers it.
            vtest::TModalDriver inner({[&](QWidget* window) {
                message = vtest::MessageText(window);
                vtest::Answer(window, QMessageBox::Ok);
            }});
            dialog.Button2->click();
            EXPECT_EQ(inner.Handled(), 1u);
        }
        EXPECT_TRUE(dialog.isVisible());
        dialog.edtW->setText("99");
        dialog.Button2->click();
        EXPECT_EQ(dialog.edtW->text(), "100");
    })});
    EXPECT_EQ(message, "'' is not a valid integer value");
    EXPECT_EQ(filter->Params, "crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1");
    // A typed 99 that is never confirmed still writes an even height.
    DoubleClick({In<TdlgCrop>([&](TdlgCrop& dialog) {
        dialog.edtH->setText("99");
        EXPECT_EQ(dialog.GetParams(), "crop=w=100:h=100:x=0:y=0:keep_aspect=1:exact=1");
        dialog.Button1->click();
    })});
}

TEST_F(CropDialogTest, AGermanLocaleChangesNoText)
{
    TGermanLocale german;
    Open(320, 240);
    TFilterInfo* filter = AddFilter("Crop", "crop=w=1200:h=100:x=0:y=0:keep_aspect=0:exact=1");
    DoubleClick({In<TdlgCrop>([](TdlgCrop& dialog) {
        // A value set by code is never cut to the typing limit.
        EXPECT_EQ(dialog.edtW->text(), "1200");
        dialog.edtX->setText("1200");
        dialog.Button2->click();
    })});
    EXPECT_EQ(filter->Params, "crop=w=1200:h=100:x=1200:y=0:keep_aspect=0:exact=1");
}

}  // namespace
