// The draw text dialog as the dispatch opens it: the frame number's box in each corner, its size
// and start number, checked against ffmpeg's own pictures.
#include "FrameDialogTestSupport.h"

#include "SysUtils.h"
#include "uDialogParts.h"
#include "uPictureView.h"
#include "udlgDrawText.h"

#include <QComboBox>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>


namespace {

// The colours are in lower case, while the dialog writes hexadecimal digits in upper case. Tests
// that compare texts must allow for that.
const char kCatalogue[] = "drawtext=text=%{n}:x=w-tw:y=h-th:fontsize=12:fontcolor=0xffffff:box=1:"
                          "boxcolor=0x000000:boxborderw=5:start_number=0";

// Builds the text the dialog is expected to write for white digits on a blue box. QString::arg
// replaces markers with a number, such as %1, so the filter's own %{n} stays as it is.
// Text("x=0:y=0", 12, 7) has ":x=0:y=0:fontsize=12:" in the middle and ends in "start_number=7".
QString Text(const QString& position, int size, int start)
{
    return QString("drawtext=text=%{n}:%1:fontsize=%2:fontcolor=0xFFFFFF:box=1:boxcolor=0x0000FF:boxborderw=5:"
                   "start_number=%3")
        .arg(position)
        .arg(size)
        .arg(start);
}

using DrawTextDialogTest = LocaleFrameDialogTest;

// One row for each corner: the button that chooses it, the position it must write and where to
// look in the picture.
struct Corner {
    // A pointer to member rather than a button, so that one table serves both the dialog being
    // driven and those reopened later.
    QRadioButton* TdlgDrawText::*button;
    const char* position;
    QPoint corner;  // the frame's pixel in that corner
};
// The coordinates are those of a 320 by 240 frame. The texts and previews are gathered in the
// order of this table and found again by its index.
const Corner kCorners[] = {
    {&TdlgDrawText::rbOverlayTL, "x=0:y=0", {0, 0}},
    {&TdlgDrawText::rbOverlayTR, "x=w-tw:y=0", {319, 0}},
    {&TdlgDrawText::rbOverlayBL, "x=0:y=h-th", {0, 239}},
    {&TdlgDrawText::rbOverlayBR, "x=w-tw:y=h-th", {319, 239}},
};

TEST_P(DrawTextDialogTest, TheCatalogueTextOpensBottomRightWhiteOnBlack)
{
    auto dialog = Dialog<TdlgDrawText>(kCatalogue);
    EXPECT_EQ(dialog->windowTitle(), "Drawtext (Frame index)");
    EXPECT_TRUE(dialog->rbOverlayBR->isChecked());
    EXPECT_EQ(dialog->cmbOverlayFontSize->currentText(), "12");
    // The text alone would not prove a selection: the box can be typed into and may show a size
    // while no item is current.
    EXPECT_EQ(dialog->cmbOverlayFontSize->currentIndex(), dialog->cmbOverlayFontSize->findText("12"));
    EXPECT_EQ(dialog->pnlOverlayTextColor->Color(), 0xFFFFFFu);
    EXPECT_EQ(dialog->pnlOverlayBackColor->Color(), 0u);
    EXPECT_EQ(dialog->edtstart_number->text(), "0");
    // Opening draws the preview once. The other tests count their refreshes from the number they
    // find after opening.
    EXPECT_EQ(dialog->PreviewRuns(), 1);
    // Nothing but the case of the digits changes on the way through the dialog; the box colour
    // 0x000000 has no letters to change.
    EXPECT_EQ(dialog->GetParams(), QString(kCatalogue).replace("0xffffff", "0xFFFFFF"));
    // The hint line: the size box when it gets the focus, the others under the mouse.
    Show<TdlgDrawText>(*dialog, [](TdlgDrawText& dialog) {
        QTest::mouseMove(dialog.edtstart_number);
        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), dialog.edtstart_number->mapToGlobal(QPointF(2, 2)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        // Sent straight to the box as well, so the hint does not depend on the platform delivering
        // the pointer's move.
        QCoreApplication::sendEvent(dialog.edtstart_number, &move);
        EXPECT_EQ(dialog.lblInfo->text(), "Set the index starting number");
        QFocusEvent focus(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(dialog.cmbOverlayFontSize, &focus);
        EXPECT_EQ(dialog.lblInfo->text(), "Set the index text size");
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), dialog.pnlOverlayBackColor->mapToGlobal(QPointF(2, 2)));
        QCoreApplication::sendEvent(dialog.pnlOverlayBackColor, &enter);
        EXPECT_EQ(dialog.lblInfo->text(), "Set the index text bounding box backbround color");
        // Shown, the frame fills the view's width or height.
        const QRect shown = dialog.enFrame->CanvasViewRect();
        // The picture keeps its proportions, so it need fill just one of the two directions. Two
        // pixels are allowed for the edges.
        EXPECT_TRUE(shown.width() >= dialog.enFrame->width() - 2 || shown.height() >= dialog.enFrame->height() - 2);
        dialog.Button1->click();
    });
    // Without its keys: size 10, from 0; a colour missing raises.
    QImage frame = TestFrame();
    TdlgDrawText bare;
    // Each of these two texts lacks one of the colours, first the font's and then the box's. Size,
    // position and start number have defaults to fall back on; a colour has none.
    EXPECT_THROW(bare.SetParams(frame, "drawtext=text=%{n}:box=1:boxcolor=0x000000"), EConvertError);
    EXPECT_THROW(bare.SetParams(frame, "drawtext=text=%{n}:fontcolor=0xffffff:box=1"), EConvertError);
    dialog = Dialog<TdlgDrawText>("drawtext=fontcolor=0x102030:boxcolor=0x405060");
    EXPECT_TRUE(dialog->rbOverlayBR->isChecked());
    EXPECT_EQ(dialog->cmbOverlayFontSize->currentText(), "10");
    EXPECT_EQ(dialog->edtstart_number->text(), "0");
    // The panel holds red in its lowest byte, the filter's text in its highest, so 0x405060
    // becomes 0x605040.
    EXPECT_EQ(dialog->pnlOverlayBackColor->Color(), 0x605040u);
}

TEST_P(DrawTextDialogTest, EachCornerPutsTheBoxThereAndReopensOnIt)
{
    // Opens on the bottom right, the last corner of the table, so each click below changes the
    // checked button.
    auto dialog = Dialog<TdlgDrawText>(Text("x=w-tw:y=h-th", 12, 0));
    const QImage frame = TestFrame();
    QStringList texts;
    std::vector<QImage> previews;
    Show<TdlgDrawText>(*dialog, [&](TdlgDrawText& dialog) {
        for (const Corner& corner : kCorners) {
            const int runs = dialog.PreviewRuns();
            ClickIndicator(dialog.*corner.button);
            // The count is taken anew before each click, so every corner must add exactly one
            // refresh.
            EXPECT_EQ(dialog.PreviewRuns(), runs + 1);
            texts << dialog.GetParams();
            previews.push_back(dialog.PreviewPicture());
        }
        dialog.Button2->click();
    });
    // All four texts are rendered in one call after the dialog has closed; picture k belongs to
    // texts[k].
    const std::vector<QImage> ffmpeg = FFmpegPictures(frame, texts);
    for (size_t k = 0; k < std::size(kCorners); ++k) {
        const Corner& corner = kCorners[k];
        SCOPED_TRACE(corner.position);
        EXPECT_EQ(texts[k], Text(corner.position, 12, 0));
        // Compared inside EXPECT_TRUE, so a failure does not print the bytes of two whole
        // pictures.
        EXPECT_TRUE(Packed(previews[k]) == Packed(ffmpeg[k]));
        // The blue box fills most of a square in that corner (the digit takes the rest); the
        // square in the opposite corner is the frame's own.
        const auto square = [](QPoint corner) {
            // A square of 16 pixels that ends at the corner: an x of 319 gives columns 304 to 319,
            // an x of 0 gives columns 0 to 15.
            return QRect(corner.x() ? corner.x() - 15 : 0, corner.y() ? corner.y() - 15 : 0, 16, 16);
        };
        const QRect inBox = square(corner.corner);
        // Mirrors the corner through the middle of the frame: (0, 0) becomes (319, 239), and (319,
        // 0) becomes (0, 239).
        const QRect opposite = square(QPoint(319 - corner.corner.x(), 239 - corner.corner.y()));
        int blue = 0;
        // QRect::bottom() and right() are the last row and column inside the rectangle, hence <=
        // in both loops.
        for (int y = inBox.top(); y <= inBox.bottom(); ++y)
            for (int x = inBox.left(); x <= inBox.right(); ++x)
                blue += previews[k].pixel(x, y) == qRgb(0, 0, 255);
        // More than half of the 256 pixels, that is at least 129, must be pure blue.
        EXPECT_GT(blue, 16 * 16 / 2);
        EXPECT_TRUE(Packed(previews[k].copy(opposite)) == Packed(frame.copy(opposite)));
        auto reopened = Dialog<TdlgDrawText>(texts[k]);
        EXPECT_TRUE((reopened.get()->*corner.button)->isChecked());
    }
}

TEST_P(DrawTextDialogTest, TheStartNumberAndSizeRefreshAsTheyChange)
{
    auto dialog = Dialog<TdlgDrawText>(Text("x=w-tw:y=h-th", 12, 0));
    const QImage frame = TestFrame();
    QImage seven;
    Show<TdlgDrawText>(*dialog, [&](TdlgDrawText& dialog) {
        int runs = dialog.PreviewRuns();
        // Every change of the start number refreshes, and Enter released in its box.
        dialog.edtstart_number->selectAll();
        QTest::keyClicks(dialog.edtstart_number, "17");
        // The expected count is moved on inside the check, so each check starts from the one
        // before. Typing over the selection makes two changes, "1" and then "17".
        EXPECT_EQ(dialog.PreviewRuns(), runs += 2);
        QTest::keyClick(dialog.edtstart_number, Qt::Key_Backspace);
        QTest::keyClick(dialog.edtstart_number, Qt::Key_Backspace);
        QTest::keyClicks(dialog.edtstart_number, "7");
        // Three changes: "17" to "1", "1" to nothing, nothing to "7". The empty box counts as a
        // change too.
        EXPECT_EQ(dialog.PreviewRuns(), runs += 3);
        QTest::keyClick(dialog.edtstart_number, Qt::Key_Return);
        EXPECT_EQ(dialog.PreviewRuns(), ++runs);
        EXPECT_EQ(dialog.edtstart_number->text(), "7");
        // Kept now, while the text is white and the size is 12. The colour and size change below,
        // and the comparison at the end needs the picture from before that.
        seven = dialog.PreviewPicture();
        // A colour chosen refreshes.
        ChooseColor([&] { QTest::mouseClick(dialog.pnlOverlayTextColor, Qt::LeftButton); }, QColor(255, 255, 0));
        // Yellow is full red and green without blue; with red in the lowest byte that is 0x00FFFF.
        EXPECT_EQ(dialog.pnlOverlayTextColor->Color(), 0x00FFFFu);
        EXPECT_EQ(dialog.PreviewRuns(), ++runs);

        // A size typed: each change refreshes; the list follows the box where it can.
        QLineEdit* size = dialog.cmbOverlayFontSize->lineEdit();
        size->selectAll();
        QTest::keyClicks(dialog.cmbOverlayFontSize, "36");
        QTest::keyClick(dialog.cmbOverlayFontSize, Qt::Key_Return);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.cmbOverlayFontSize->currentText(), "36");
        EXPECT_EQ(dialog.cmbOverlayFontSize->currentIndex(), dialog.cmbOverlayFontSize->findText("36"));
        // The digits 3 and 6 account for both refreshes. Enter adds none here, unlike in the start
        // number's box, and it does not close the dialog.
        EXPECT_EQ(dialog.PreviewRuns(), runs += 2);
        EXPECT_TRUE(dialog.GetParams().contains(":fontsize=36:"));
        // Not in the list: written as the box shows it, the list without a selection.
        QTest::keyClick(dialog.cmbOverlayFontSize, Qt::Key_Backspace);
        QTest::keyClicks(dialog.cmbOverlayFontSize, "1");
        EXPECT_EQ(dialog.cmbOverlayFontSize->currentText(), "31");
        EXPECT_EQ(dialog.cmbOverlayFontSize->currentIndex(), -1);
        // A size typed by hand is not added to the list, which keeps its 25 entries.
        EXPECT_EQ(dialog.cmbOverlayFontSize->count(), 25);
        EXPECT_TRUE(dialog.GetParams().contains(":fontsize=31:"));
        // Digits only, three at most.
        QTest::keyClicks(dialog.cmbOverlayFontSize, "a45");
        // From "31" the letter is refused, the 4 makes "314", and the 5 would be a fourth digit.
        EXPECT_EQ(dialog.cmbOverlayFontSize->currentText(), "314");
        dialog.cmbOverlayFontSize->setCurrentIndex(dialog.cmbOverlayFontSize->findText("24"));
        EXPECT_EQ(dialog.cmbOverlayFontSize->currentText(), "24");
        dialog.Button2->click();
    });
    EXPECT_EQ(dialog->GetParams(), "drawtext=text=%{n}:x=w-tw:y=h-th:fontsize=24:fontcolor=0xFFFF00:box=1:"
                                   "boxcolor=0x0000FF:boxborderw=5:start_number=7");

    // Start 7 is ffmpeg's start 7, and differs from start 8 only inside the box in the corner.
    const std::vector<QImage> ffmpeg = FFmpegPictures(frame, {Text("x=w-tw:y=h-th", 12, 7), Text("x=w-tw:y=h-th", 12, 8)});
    // Text() gives white digits on blue at size 12, the settings in force when this picture was
    // kept.
    EXPECT_TRUE(Packed(seven) == Packed(ffmpeg[0]));
    QRect changed;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            if (seven.pixel(x, y) != ffmpeg[1].pixel(x, y))
                changed |= QRect(x, y, 1, 1);
    // Without this check the rectangle test below would have nothing to measure. The union of the
    // differing pixels starts empty and grows by one pixel at a time.
    EXPECT_FALSE(changed.isEmpty());
    EXPECT_TRUE(QRect(280, 210, 40, 30).contains(changed)) << changed.x() << "," << changed.y();
}

// TEST_P bodies run only for a suite that is instantiated, so without this line none of the tests
// above would run.
INSTANTIATE_LOCALE_TESTS(DrawTextDialogTest);

}  // namespace
