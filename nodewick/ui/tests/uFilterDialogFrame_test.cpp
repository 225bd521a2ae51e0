// The filter dialogs' frame without the main window: the modal filter form, a dialog given no
// frame, the value boxes' validators and the colours read from filter texts.
#include "uFilterDialogFrame.h"

#include "ModalDriver.h"
#include "SysUtils.h"
#include "TestSupport.h"
#include "uFilterGraph.h"
#include "uPictureView.h"
#include "udlgCrop.h"
#include "udlgScale.h"

#include <QBoxLayout>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QPushButton>
#include <QValidator>

namespace {

using vtest::TModalDriver;

QImage Frame(int width, int height)
{
    QImage frame(width, height, QImage::Format_BGR888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            frame.setPixel(x, y, qRgb(x * 7 % 256, y * 5 % 256, (x + y) % 256));
    return frame;
}

// The picture's pixels, row by row, without padding.
QByteArray Rows(const QImage& picture)
{
    QByteArray bytes;
    for (int y = 0; y < picture.height(); ++y)
        bytes.append(reinterpret_cast<const char*>(picture.constScanLine(y)), picture.bytesPerLine());
    return bytes;
}

TEST(ApplyFilterTest, AChainThatGivesNoPictureFailsAndNeverWaits)
{
    for (const char* chain : {"select=0", "nosuchfilter", "crop=w=9999:h=10"}) {
        SCOPED_TRACE(chain);
        TdlgApplyFilter dialog;
        EXPECT_FALSE(dialog.ApplyFilter(chain, Frame(32, 24)));
        EXPECT_TRUE(dialog.bmp().isNull());
        // No window may appear: the driver fails the test on any.
        TModalDriver driver({});
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_FALSE(dialog.isVisible());
    }
}

TEST(ApplyFilterTest, AGoodChainEndsWithOkAndThePicture)
{
    const QImage frame = Frame(45, 31);
    QImage expected;
    ASSERT_TRUE(FilterPicture(frame, "hflip,scale=w=20:h=10", expected));
    TdlgApplyFilter dialog;
    // The chain as the command line carries it: a quoted text's quotes go.
    ASSERT_TRUE(dialog.ApplyFilter("\"hflip,scale=w=20:h=10\"", frame));
    TModalDriver driver({});
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.bmp(), expected);
    EXPECT_EQ(driver.Handled(), 0u);
}

// A frame dialog with one slider and its box, whose text names the slider's value; reading the
// text also asks for a refresh, as a control change while a refresh runs would.
class TSliderDialog : public TFilterDialogFrame {
public:
    TSliderDialog()
    {
        tkHue->setRange(-180, 180);
        tkHue->setValue(10);
        SetHint(tkHue, "Set the hue angle.");
        AddSlider(tkHue, edtHue, [](int position) { return QString::number(position); });
        ControlsLayout()->addWidget(tkHue);
        ControlsLayout()->addWidget(edtHue);
    }
    void SetParams(QImage& frame, const QString&) override
    {
        LoadFrame(frame);
        enFrame->SetPicture(m_bmp);
        UpdatePreview();
    }
    QString GetParams() override
    {
        UpdatePreview();
        return "hue=h=" + EscapeFilterValue(edtHue->text());
    }
    TTrackBar* tkHue = new TTrackBar(this);
    QLineEdit* edtHue = new QLineEdit(this);
};

TEST(FilterDialogFrameTest, ASliderWritesItsBoxWhileMovingAndRefreshesOnRelease)
{
    TSliderDialog dialog;
    EXPECT_EQ(dialog.edtHue->text(), "10");
    QImage frame = Frame(40, 30);
    dialog.SetParams(frame, {});
    // One run: the refresh asked for while the text is read does not recurse.
    EXPECT_EQ(dialog.PreviewRuns(), 1);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.tkHue->setValue(90);
    dialog.tkHue->setValue(120);
    EXPECT_EQ(dialog.edtHue->text(), "120");
    EXPECT_EQ(dialog.PreviewRuns(), 1);
    QTest::mouseMove(dialog.tkHue);
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), dialog.tkHue->mapToGlobal(QPointF(3, 3)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog.tkHue, &move);
    EXPECT_EQ(dialog.lblInfo->text(), "Set the hue angle.");
    // A click that moves nothing (no page steps), so the value cannot change under the test.
    dialog.tkHue->setPageStep(0);
    QTest::mouseClick(dialog.tkHue, Qt::LeftButton, Qt::NoModifier, QPoint(dialog.tkHue->width() - 2, 5));
    EXPECT_EQ(dialog.PreviewRuns(), 2);
    EXPECT_EQ(dialog.edtHue->text(), "120");
    QImage expected;
    ASSERT_TRUE(FilterPicture(frame, "hue=h=" + dialog.edtHue->text(), expected));
    EXPECT_EQ(Rows(dialog.PreviewPicture()), Rows(expected));
    // A text that gives no picture keeps what the view showed.
    dialog.edtHue->setText("nonsense");
    QTest::mouseClick(dialog.tkHue, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(dialog.PreviewRuns(), 3);
    EXPECT_EQ(Rows(dialog.PreviewPicture()), Rows(expected));
}

TEST(FilterDialogFrameTest, ANullFrameOpensWithoutAPictureAndOkGivesTheControlsText)
{
    {
        TdlgScale dialog;
        QImage none;
        dialog.SetParams(none, "scale=w=640:h=360:flags=lanczos");
        EXPECT_FALSE(dialog.FrameLoaded());
        EXPECT_EQ(dialog.PreviewRuns(), 0);
        EXPECT_TRUE(dialog.enFrame->CanvasSize().isEmpty());
        TModalDriver driver({[](QWidget* window) { static_cast<TdlgScale*>(window)->Button2->click(); }});
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(dialog.GetParams(), "scale=w=640:h=360:flags=lanczos");
        // A preset on no frame gives zeros, not a crash.
        dialog.btn2x->click();
        EXPECT_EQ(dialog.GetParams(), "scale=w=0:h=0:flags=lanczos");
    }
    {
        TdlgCrop dialog;
        QImage none;
        dialog.SetParams(none, "crop=w=64:h=48:x=8:y=4:keep_aspect=1:exact=1");
        EXPECT_TRUE(dialog.enFrame->CanvasSize().isEmpty());
        EXPECT_TRUE(dialog.chkKeepAspect->isChecked());
        TModalDriver driver({[](QWidget* window) { static_cast<TdlgCrop*>(window)->Button2->click(); }});
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(dialog.GetParams(), "crop=w=64:h=48:x=8:y=4:keep_aspect=1:exact=1");
    }
}

TEST(FilterDialogFrameTest, ValidatorsLimitTypingOnlyAndTextSetByCodeStaysWhole)
{
    QLineEdit box;
    box.setValidator(TFilterDialogFrame::WholeNumberValidator(3, false, &box));
    box.setText("1200");
    EXPECT_EQ(box.text(), "1200");
    int at = 0;
    QString typed = "123";
    EXPECT_EQ(box.validator()->validate(typed, at), QValidator::Acceptable);
    for (QString refused : {QString("1234"), QString("-1"), QString("1a"), QString("1.5")})
        EXPECT_EQ(box.validator()->validate(refused, at), QValidator::Invalid) << refused.toStdString();
    QLineEdit signedBox;
    signedBox.setValidator(TFilterDialogFrame::WholeNumberValidator(3, true, &signedBox));
    typed = "-15";
    EXPECT_EQ(signedBox.validator()->validate(typed, at), QValidator::Acceptable);
    QLineEdit decimal;
    decimal.setValidator(TFilterDialogFrame::DecimalValidator(&decimal));
    typed = "-1.5";
    EXPECT_EQ(decimal.validator()->validate(typed, at), QValidator::Acceptable);
    typed = "1,5";
    EXPECT_EQ(decimal.validator()->validate(typed, at), QValidator::Invalid);
}

TEST(FilterDialogFrameTest, ColoursFromTextsNeedSixHexDigits)
{
    // Red in the lowest byte.
    EXPECT_EQ(TFilterDialogFrame::ColorFromFilterText("0xFF8000@0.5"), 0x0080FFu);
    EXPECT_EQ(TFilterDialogFrame::ColorFromFilterText("0x0x00ff00"), 0x00FF00u);
    EXPECT_EQ(TFilterDialogFrame::ColorFromFilterText("000000"), 0u);
    for (const char* bad : {"", "0x", "0xFF00", "0xGG0000", "red"})
        EXPECT_THROW(TFilterDialogFrame::ColorFromFilterText(bad), EConvertError) << bad;
}

}  // namespace
