// The scale dialog as the user meets it: a "Scale" node of a source double-clicked in the main
// window.
#include "FilterDialogTestSupport.h"

#include "uPictureView.h"
#include "udlgScale.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Drives the scale dialog from the main window: Open brings in a source of the given size,
// AddFilter puts a node on it, and DoubleClick opens the dialog and runs the given steps on it.
// Once DoubleClick has returned, filter->Params shows what the dialog left in the node. Button2
// writes the new text there, while Button1 and Escape change nothing. PreviewRuns counts
// refreshes, so a test can tell a control that refreshes from one that only updates a label.
class ScaleDialogTest : public FilterDialogTest {};

TEST_F(ScaleDialogTest, OpensWithTheFrameSizePresetsAndWritesTheChosenText)
{
    // Both sides are odd, so halving them gives fractions to round, and 225 / 301 = 0.7475 shows
    // as 0.75.
    Open(225, 301);
    // A width and height of -1 stand for the frame's own size, which the dialog shows as numbers.
    TFilterInfo* filter = AddFilter("Scale", "scale=w=-1:h=-1:flags=bilinear");
    DoubleClick({In<TdlgScale>([this](TdlgScale& dialog) {
        EXPECT_EQ(dialog.windowTitle(), "Scale");
        ASSERT_EQ(dialog.Frame().size(), QSize(225, 301));
        EXPECT_EQ(dialog.lblDimension->text(), "225x301");
        EXPECT_EQ(dialog.edtW->text(), "225");
        EXPECT_EQ(dialog.edtH->text(), "301");
        EXPECT_EQ(dialog.cmbFlags->currentText(), "bilinear");
        EXPECT_EQ(dialog.lblAspect->text(), "0.75");
        EXPECT_EQ(dialog.lblRatio->text(), "0.75");
        EXPECT_EQ(dialog.PreviewRuns(), 1);

        // Half the size, halves to the even neighbour: 112.5 -> 112, 150.5 -> 150.
        dialog.btn05x->click();
        EXPECT_EQ(dialog.edtW->text(), "112");
        EXPECT_EQ(dialog.edtH->text(), "150");
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(112, 150));
        QSize size;
        // FFmpeg scales the same frame with the text the boxes should amount to. Equal bytes show
        // that the preview used the rounded size and the chosen algorithm.
        const QByteArray expected = FFmpegFiltered(dialog.Frame(), "scale=w=112:h=150:flags=bilinear", &size);
        EXPECT_EQ(size, QSize(112, 150));
        EXPECT_TRUE(Packed(dialog.PreviewPicture()) == expected);

        // Typing refreshes nothing; Enter released in a box and a change of the list do, once each.
        const int runs = dialog.PreviewRuns();
        // The old number is selected so that the typed digits replace it and are not added to it.
        dialog.edtW->selectAll();
        QTest::keyClicks(dialog.edtW, "960");
        dialog.edtH->selectAll();
        QTest::keyClicks(dialog.edtH, "540");
        EXPECT_EQ(dialog.PreviewRuns(), runs);
        // The ratio follows the typing at once, 960 / 540 = 1.78, while the picture waits for
        // Enter.
        EXPECT_EQ(dialog.lblRatio->text(), "1.78");
        QTest::keyClick(dialog.edtW, Qt::Key_Return);
        EXPECT_EQ(dialog.PreviewRuns(), runs + 1);
        QTest::keyClick(dialog.edtH, Qt::Key_Enter);
        EXPECT_EQ(dialog.PreviewRuns(), runs + 2);
        // Enter never closes the dialog.
        EXPECT_TRUE(dialog.isVisible());
        dialog.cmbFlags->setCurrentIndex(dialog.cmbFlags->findText("lanczos"));
        EXPECT_EQ(dialog.PreviewRuns(), runs + 3);
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(960, 540));
        // No height: no ratio.
        dialog.edtH->setText("0");
        // The ratio divides by the height, so a height of zero leaves the label empty. The 540 is
        // put back afterwards because Button2 writes what the boxes hold.
        EXPECT_EQ(dialog.lblRatio->text(), "");
        dialog.edtH->setText("540");
        dialog.Button2->click();
    })});
    EXPECT_EQ(filter->Params, "scale=w=960:h=540:flags=lanczos");
}

TEST_F(ScaleDialogTest, AnUnlistedFlagsValueComesBackUnchanged)
{
    Open(96, 72);
    // Two flags joined by "+" match no entry of the list.
    const QString text = "scale=w=48:h=36:flags=bicubic+accurate_rnd";
    TFilterInfo* filter = AddFilter("Scale", text);
    DoubleClick({In<TdlgScale>([](TdlgScale& dialog) {
        // With nothing selected the list has no text to offer, so the flags written by Button2
        // must come from the text the dialog was opened with.
        EXPECT_EQ(dialog.cmbFlags->currentIndex(), -1);
        EXPECT_EQ(dialog.edtW->text(), "48");
        // The text still previews.
        EXPECT_EQ(dialog.enFrame->CanvasSize(), QSize(48, 36));
        dialog.Button2->click();
    })});
    EXPECT_EQ(filter->Params, text);
}

TEST_F(ScaleDialogTest, CloseAndEscapeLeaveTheNodeAsItWas)
{
    Open(96, 72);
    TFilterInfo* filter = AddFilter("Scale", "scale=w=-1:h=-1:flags=bilinear");
    // Taken before the dialog is first opened, to show that leaving it does not alter this mark
    // either.
    const bool configured = filter->Configured;
    DoubleClick({In<TdlgScale>([](TdlgScale& dialog) {
        dialog.btn2x->click();
        // Size and algorithm are both changed before closing, so an unchanged text means that
        // neither was written.
        dialog.cmbFlags->setCurrentIndex(0);
        dialog.Button1->click();
    })});
    EXPECT_EQ(filter->Params, "scale=w=-1:h=-1:flags=bilinear");
    DoubleClick({In<TdlgScale>([](TdlgScale& dialog) {
        dialog.btn4x->click();
        // The second opening starts from the node's untouched text and leaves by the keyboard. The
        // dialog must be hidden as soon as the key has been handled, hence the check inside these
        // steps.
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_FALSE(dialog.isVisible());
    })});
    EXPECT_EQ(filter->Params, "scale=w=-1:h=-1:flags=bilinear");
    EXPECT_EQ(filter->Configured, configured);
}

TEST_F(ScaleDialogTest, TheHintLineShowsAndKeepsTheHintOfTheControlUnderTheMouse)
{
    Open(96, 72);
    AddFilter("Scale", "scale=w=-1:h=-1:flags=bilinear");
    DoubleClick({In<TdlgScale>([](TdlgScale& dialog) {
        // Bold may come from the font or from a style sheet; either will do.
        EXPECT_EQ(dialog.lblInfo->font().bold() || dialog.lblInfo->styleSheet().contains("bold"), true);
        // The mouse entering a control as the window system reports it (the test platform moves
        // no real pointer), then leaving it for the view, which has no hint.
        const auto enter = [](QWidget* control) {
            // sendEvent delivers at once, so the label can be read directly after the call.
            const QPointF centre = QRectF(control->rect()).center();
            QEnterEvent event(centre, centre, control->mapToGlobal(centre));
            QCoreApplication::sendEvent(control, &event);
        };
        const auto leave = [](QWidget* control) {
            QEvent event(QEvent::Leave);
            QCoreApplication::sendEvent(control, &event);
        };
        enter(dialog.edtH);
        EXPECT_EQ(dialog.lblInfo->text(), "Sets the height of the output size.");
        leave(dialog.edtH);
        enter(dialog.enFrame);
        EXPECT_EQ(dialog.lblInfo->text(), "Sets the height of the output size.");
        enter(dialog.btn3x);
        EXPECT_EQ(dialog.lblInfo->text(), "Resize three times of the original dimension");
        // A combo box also shows its hint when it gets the focus.
        dialog.cmbFlags->setFocus(Qt::TabFocusReason);
        QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(dialog.cmbFlags, &focus);
        EXPECT_EQ(dialog.lblInfo->text(),
                  "Set the algorithm for resampling pixels to fit within a specified dimension.");
        // A mouse move over a control with the pointer already inside it shows the hint too.
        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), dialog.edtW->mapToGlobal(QPointF(2, 2)), Qt::NoButton,
                         Qt::NoButton, Qt::NoModifier);
        // The hint must change although no enter event came before this move: the line still
        // showed that of the combo box.
        QCoreApplication::sendEvent(dialog.edtW, &move);
        EXPECT_EQ(dialog.lblInfo->text(), "Sets the width of the output size.");
        dialog.Button1->click();
    })});
}

TEST_F(ScaleDialogTest, AGermanLocaleChangesNoText)
{
    // Made first, so that the source is opened and the dialog built under it. With a decimal comma
    // the label would read "0,75".
    TGermanLocale german;
    Open(225, 301);
    TFilterInfo* filter = AddFilter("Scale", "scale=w=-1:h=-1:flags=bilinear");
    DoubleClick({In<TdlgScale>([](TdlgScale& dialog) {
        EXPECT_EQ(dialog.lblAspect->text(), "0.75");
        dialog.btn3x->click();
        EXPECT_EQ(dialog.edtW->text(), "675");
        dialog.Button2->click();
    })});
    // Three times 225x301. The same digits must reach the node as under any other locale.
    EXPECT_EQ(filter->Params, "scale=w=675:h=903:flags=bilinear");
}

}  // namespace
