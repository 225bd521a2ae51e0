// The draw grid dialog as the dispatch opens it, and once through the main window: the texts it
// reads and writes, and its grid as ffmpeg draws it.
#include "FrameDialogTestSupport.h"

#include "SysUtils.h"
#include "uDialogParts.h"
#include "uPictureView.h"
#include "udlgDrawgrid.h"

#include <QLineEdit>
#include <QPushButton>

#include <cstdlib>

namespace {

// Serves both the dialog tests and the main window test. Its opacity of 1.0 is written back as 1
// and its colour in upper case, so the text does not come back letter for letter.
const char kCatalogue[] = "drawgrid=width=10:height=10:thickness=1:color=0xff0000@1.0";

using DrawgridDialogTest = LocaleFrameDialogTest;

TEST_P(DrawgridDialogTest, OpensOnItsTextAndWritesSquareCells)
{
    // A text to open on, what the controls must then show, and the text written back without
    // touching them. The colour has red in its lowest byte; the opacity is in hundredths.
    struct Case {
        const char* text;
        const char* size;
        int thickness;
        uint32_t color;
        int opacity;
        const char* written;
    };
    // Opacity becomes whole hundredths: 0.125 gives 12 and 0.135 gives 14, as when halves go to
    // the even neighbour. One that is missing or unreadable, such as "abc" or "0,5" with a comma,
    // counts as 100. A doubled 0x before the colour is accepted. The size comes from the width
    // alone: 30 by 60 is written as 30 by 30, and a height without a width leaves the size at 10.
    const Case cases[] = {
        {kCatalogue, "10", 1, 0x0000FF, 100, "drawgrid=width=10:height=10:thickness=1:color=0xFF0000@1"},
        {"drawgrid=width=10:height=10:thickness=3:color=0x00ff80@0.125", "10", 3, 0x80FF00, 12,
         "drawgrid=width=10:height=10:thickness=3:color=0x00FF80@0.12"},
        {"drawgrid=width=10:height=10:thickness=1:color=0xff0000@0.135", "10", 1, 0x0000FF, 14,
         "drawgrid=width=10:height=10:thickness=1:color=0xFF0000@0.14"},
        {"drawgrid=width=10:height=10:thickness=1:color=0xff0000@abc", "10", 1, 0x0000FF, 100,
         "drawgrid=width=10:height=10:thickness=1:color=0xFF0000@1"},
        {"drawgrid=width=10:height=10:thickness=1:color=0x0xff0000", "10", 1, 0x0000FF, 100,
         "drawgrid=width=10:height=10:thickness=1:color=0xFF0000@1"},
        {"drawgrid=width=30:height=60:thickness=1:color=0x000000@0.05", "30", 1, 0, 5,
         "drawgrid=width=30:height=30:thickness=1:color=0x000000@0.05"},
        {"drawgrid=height=60:color=0x000000@0,5", "10", 1, 0, 100,
         "drawgrid=width=10:height=10:thickness=1:color=0x000000@1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto dialog = Dialog<TdlgDrawgrid>(c.text);
        EXPECT_EQ(dialog->edtSize->text(), c.size);
        // The size slider does not follow the text.
        EXPECT_EQ(dialog->tkSize->value(), 0);
        EXPECT_EQ(dialog->tkThickness->value(), c.thickness);
        EXPECT_EQ(dialog->edtThickness->text(), QString::number(c.thickness));
        EXPECT_EQ(dialog->pnlColor->Color(), c.color);
        EXPECT_EQ(dialog->tkOpacity->value(), c.opacity);
        EXPECT_EQ(dialog->PreviewRuns(), 1);
        EXPECT_EQ(dialog->GetParams(), c.written);
    }
    // The colour has no default: letters that are not hexadecimal, no colour at all and a colour
    // of four digits instead of six all raise. A fresh dialog takes each text.
    for (const char* bad : {"drawgrid=width=10:height=10:thickness=1:color=zz0000@1",
                            "drawgrid=width=10:height=10:thickness=1", "drawgrid=color=0xff00@1"}) {
        TdlgDrawgrid dialog;
        QImage frame = TestFrame();
        EXPECT_THROW(dialog.SetParams(frame, bad), EConvertError) << bad;
    }
}

TEST_P(DrawgridDialogTest, TheDrivenGridIsTheSourceHalfMixedWithGreenOnItsLines)
{
    auto dialog = Dialog<TdlgDrawgrid>(kCatalogue);
    EXPECT_EQ(dialog->windowTitle(), "Draw grid");
    QImage preview;
    EXPECT_EQ(Show<TdlgDrawgrid>(*dialog,
                                 [&](TdlgDrawgrid& dialog) {
                                     EXPECT_EQ(dialog.edtOpacity->text(), "1");
                                     int runs = dialog.PreviewRuns();
                                     // Typing refreshes nothing.
                                     dialog.edtSize->selectAll();
                                     QTest::keyClicks(dialog.edtSize, "50");
                                     QTest::keyClick(dialog.edtSize, Qt::Key_Return);
                                     // Neither the two digits nor Enter draws the preview. The
                                     // size of 50 reaches the picture with the next refresh, which
                                     // the thickness slider brings.
                                     EXPECT_EQ(dialog.PreviewRuns(), runs);
                                     ReleaseAt(dialog.tkThickness, 2);
                                     EXPECT_EQ(dialog.PreviewRuns(), ++runs);
                                     ChooseColor([&] { QTest::mouseClick(dialog.pnlColor, Qt::LeftButton); },
                                                 QColor(0, 255, 0));
                                     EXPECT_EQ(dialog.pnlColor->Color(), 0x00FF00u);
                                     EXPECT_EQ(dialog.PreviewRuns(), ++runs);
                                     // The check given to DragTo reads the opacity box at 5
                                     // hundredths. The drag as a whole adds one refresh.
                                     DragTo(dialog.tkOpacity, 5, [&] { EXPECT_EQ(dialog.edtOpacity->text(), "0.05"); });
                                     EXPECT_EQ(dialog.PreviewRuns(), ++runs);
                                     ReleaseAt(dialog.tkOpacity, 50);
                                     EXPECT_EQ(dialog.edtOpacity->text(), "0.5");
                                     EXPECT_EQ(dialog.PreviewRuns(), ++runs);
                                     // The slider moved by code leaves the size the typed one.
                                     EXPECT_EQ(dialog.edtSize->text(), "50");
                                     // Taken after the last refresh, so it shows the same settings
                                     // as the text read once the dialog has closed.
                                     preview = dialog.PreviewPicture();
                                     dialog.Button2->click();
                                 }),
              QDialog::Accepted);
    const QString text = dialog->GetParams();
    EXPECT_EQ(text, "drawgrid=width=50:height=50:thickness=2:color=0x00FF00@0.5");

    const QImage frame = TestFrame();
    const std::vector<QImage> ffmpeg = FFmpegPictures(frame, {text});
    EXPECT_TRUE(Packed(preview) == Packed(ffmpeg[0]));
    // Lines two pixels thick on every 50th row and column, half the source and half green.
    int wrong = 0;
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            // Each line starts on a multiple of 50 and is two pixels thick: columns 0 and 1, 50
            // and 51, and so on, and the same for the rows.
            const bool line = x % 50 < 2 || y % 50 < 2;
            const QRgb source = frame.pixel(x, y);
            const QRgb shown = preview.pixel(x, y);
            // Between the lines the source must come through exactly; a tolerance is allowed just
            // where colours are mixed.
            if (!line) {
                wrong += shown != source;
                continue;
            }
            // Half of an odd value falls between two integers, so one step either way is accepted:
            // a source red of 101 expects 50.5, and both 50 and 51 pass.
            const auto near = [](int value, double expected) { return std::abs(value - expected) <= 1; };
            wrong += !near(qRed(shown), qRed(source) / 2.0) || !near(qGreen(shown), (qGreen(source) + 255) / 2.0) ||
                     !near(qBlue(shown), qBlue(source) / 2.0);
        }
    }
    // The wrong pixels are counted and checked once, since a check for each would report up to 320
    // * 240 = 76800 failures.
    EXPECT_EQ(wrong, 0);
}

// Covers the TEST_P tests above. The test that follows is a TEST_F on the plain fixture and runs
// once.
INSTANTIATE_LOCALE_TESTS(DrawgridDialogTest);

// Through the main window: the node double-clicked, the dialog on the player's frame, the
// opacity slider released with the mouse, OK.
TEST_F(FrameDialogTest, TheDrawGridNodeTakesTheDialogsTextAndThePlayerPlaysThroughIt)
{
    Open(320, 240);
    TFilterInfo* filter = AddFilter("Draw grid", kCatalogue);
    // Filled inside the handler while the dialog is open and compared after DoubleClick has
    // returned.
    QImage frame, shown;
    DoubleClick({In<TdlgDrawgrid>([&](TdlgDrawgrid& dialog) {
        frame = dialog.Frame();
        EXPECT_EQ(frame, m_window->m_CurrentPlayer->ShownPicture());
        DragTo(dialog.tkOpacity, 50);
        EXPECT_EQ(dialog.edtOpacity->text(), "0.5");
        shown = dialog.PreviewPicture();
        dialog.Button2->click();
    })});
    // Just the opacity was moved; size, thickness and colour come from the node's own text,
    // rewritten in the dialog's form.
    EXPECT_EQ(filter->Params, "drawgrid=width=10:height=10:thickness=1:color=0xFF0000@0.5");
    EXPECT_TRUE(filter->Configured);
    TSourceFile* source = m_window->SelectedSource();
    // OK must reach the player as well as the node: its filters equal the commands of the selected
    // source, and these contain the new text.
    EXPECT_EQ(m_window->m_CurrentPlayer->VideoFilters(), source->Filters().GetCommands());
    EXPECT_TRUE(source->Filters().GetCommands().contains(filter->Params));
    QSize size;
    // The preview seen in the dialog is compared with ffmpeg's picture of the same frame through
    // the text that was stored.
    EXPECT_TRUE(Packed(shown) == FFmpegFiltered(frame, filter->Params, &size));

    // A text whose colour is no colour: the window says so and the node stays as it is.
    filter->Params = "drawgrid=width=10:height=10:thickness=1:color=zz0000@1";
    QString message;
    // The handler expects a message box where the dialog would otherwise come, because the text is
    // refused while the dialog is being set up.
    DoubleClick({[&](QWidget* window) {
        message = vtest::MessageText(window);
        vtest::Answer(window, QMessageBox::Ok);
    }});
    // The message names just the first pair of digits of zz0000, with the $ that marks a
    // hexadecimal number.
    EXPECT_EQ(message, "'$zz' is not a valid integer value");
    EXPECT_EQ(filter->Params, "drawgrid=width=10:height=10:thickness=1:color=zz0000@1");
}

}  // namespace
