// The deinterlace dialog opened on a frame with the node's text and the source's rate, driven
// and closed as a user would; once through the main window.
#include "FrameDialogTestSupport.h"

#include "uPictureView.h"
#include "uRenderFields.h"
#include "udlgDeinterlace.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {

// Test fixture that adds two static readers to FrameDialogTest. They let a test compare single
// lines of the dialog's picture with lines of the frame it was given.
class DeinterlaceDialogTest : public FrameDialogTest {
protected:
    // Takes the bitmap of layer 0, so it is for a dialog that has drawn something. The test with
    // the odd height checks the canvas size instead.
    static QImage Shown(TdlgDeinterlace& dialog) { return dialog.ImageEnView1->Layer(0).Bitmap; }

    // Line y of a picture as BGR24 bytes.
    static QByteArray Line(const QImage& picture, int y)
    {
        // The conversion fixes the order and number of bytes per pixel, so lines of pictures in
        // different formats can be compared. Taking width * 3 bytes, 192 for a width of 64, leaves
        // out the padding that may end a scan line, and QByteArray copies them before bgr goes.
        const QImage bgr = picture.convertToFormat(QImage::Format_BGR888);
        return QByteArray(reinterpret_cast<const char*>(bgr.constScanLine(y)), bgr.width() * 3);
    }
};

TEST_F(DeinterlaceDialogTest, TheCatalogueTextOpensOnItsMethodAndComesBackUnchanged)
{
    const QString catalogue = "\"separatefields,scale=iw:ih*2:flags=neighbor\"";
    const QImage frame = SizedFrame(64, 48);
    const auto text = Configure<TdlgDeinterlace>(
        frame, catalogue,
        [&](TdlgDeinterlace& dialog) {
            EXPECT_EQ(dialog.windowTitle(), "Deinterlace");
            EXPECT_EQ(dialog.cmbAlgorithm->currentText(), "Line Double (Nearest Neighbor)");
            EXPECT_EQ(dialog.cmbFieldOrder->currentText(), "Auto");
            EXPECT_EQ(dialog.lblInfo->text(),
                      "Duplicates existing lines to create a full-height image. No interpolation is performed.");
            // The rate is the last argument given to Configure. One frame becomes two, so the
            // output rate is 2 * 29.97 = 59.94.
            EXPECT_EQ(dialog.lblInFPS->text(), "29.97");
            EXPECT_EQ(dialog.lblOutFrameCount->text(), "2");
            EXPECT_EQ(dialog.lblOutFPS->text(), "59.94");
            // Even lines doubled on top, labelled; odd lines doubled below.
            const QImage shown = Shown(dialog);
            ASSERT_EQ(shown.size(), QSize(64, 96));
            EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::white));
            EXPECT_EQ(shown.pixelColor(0, 48), QColor(Qt::white));
            EXPECT_EQ(Line(shown, 47), Line(frame, 46));
            EXPECT_EQ(Line(shown, 95), Line(frame, 47));
            dialog.Button2->click();
        },
        29.97);
    EXPECT_EQ(text, catalogue);
}

TEST_F(DeinterlaceDialogTest, MethodAndOrderChooseTheTextTheRatesAndThePictures)
{
    const QImage frame = SizedFrame(64, 48);
    const auto text = Configure<TdlgDeinterlace>(
        frame, "",
        [&](TdlgDeinterlace& dialog) {
            dialog.cmbAlgorithm->setCurrentIndex(0);
            dialog.cmbFieldOrder->setCurrentText("Odd First");
            EXPECT_TRUE(dialog.lblInfo->text().startsWith("Uses motion-aware interpolation"));
            // The odd-line frame on top, labelled "Odd Fields"; the even-line frame below.
            const QImage shown = Shown(dialog);
            ASSERT_EQ(shown.size(), QSize(64, 96));
            QImage A, B;
            ASSERT_TRUE(RenderFields(frame, "bwdifm", "tff", &A, &B));
            EXPECT_EQ(dialog.Field1(), B);
            EXPECT_EQ(Line(shown, 47), Line(B, 47));
            EXPECT_EQ(Line(shown, 95), Line(A, 47));
            EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::white));
            EXPECT_EQ(dialog.GetParams(), "\"bwdif=mode=send_field:parity=bff\"");

            // Blend: one frame at the input rate, one picture.
            dialog.cmbAlgorithm->setCurrentIndex(5);
            EXPECT_EQ(dialog.lblOutFrameCount->text(), "1");
            EXPECT_EQ(dialog.lblOutFPS->text(), "29.97");
            // With no second field the picture is not stacked: 48 lines instead of 96, and Field1
            // is null.
            EXPECT_EQ(Shown(dialog).size(), QSize(64, 48));
            EXPECT_TRUE(dialog.Field1().isNull());
            // The order was set before the visit to Blend and is not set again, so the closing
            // text also shows that a change of method keeps it.
            dialog.cmbAlgorithm->setCurrentIndex(0);
            dialog.Button2->click();
        },
        29.97);
    EXPECT_EQ(text, "\"bwdif=mode=send_field:parity=bff\"");
}

TEST_F(DeinterlaceDialogTest, EveryTextReopensOnItsMethodAndOrder)
{
    QImage frame = SizedFrame(16, 8);
    for (int method = 0; method < kDeinterlaceMethodCount; ++method)
        for (int order = 0; order < kDeinterlaceOrderCount; ++order) {
            // The texts must differ for each pair of method and order, since the text is all that
            // a fresh dialog has to find both again. A new dialog for each pair keeps an earlier
            // selection from hiding a miss.
            const QString text = '"' + DeinterlaceText(method, order) + '"';
            TdlgDeinterlace dialog;
            dialog.SetParams(frame, text);
            EXPECT_EQ(dialog.cmbAlgorithm->currentIndex(), method) << text.toStdString();
            EXPECT_EQ(dialog.cmbFieldOrder->currentIndex(), order) << text.toStdString();
            EXPECT_EQ(dialog.GetParams(), text);
        }
    // Anything else opens on the design selections.
    TdlgDeinterlace dialog;
    // The filter name alone is not enough: without its mode and parity the text equals none of
    // those written, and what comes back is the default text, not the one given.
    dialog.SetParams(frame, "\"yadif\"");
    EXPECT_EQ(dialog.GetParams(), "\"separatefields,scale=iw:ih*2:flags=neighbor\"");
}

TEST_F(DeinterlaceDialogTest, AFrameOfOddHeightGivesNoPictureButTheDialogWorks)
{
    TGermanLocale german;
    const auto text = Configure<TdlgDeinterlace>(
        SizedFrame(64, 8).copy(0, 0, 64, 7), "",
        [&](TdlgDeinterlace& dialog) {
            EXPECT_EQ(dialog.ImageEnView1->CanvasSize(), QSize(0, 0));
            // Rates in the user's number format.
            EXPECT_EQ(dialog.lblInFPS->text(), "23,98");
            // Doubled from the rate itself, 2 * 23.976 = 47.952, and not from the rounded label,
            // which would give 47,96.
            EXPECT_EQ(dialog.lblOutFPS->text(), "47,952");
            dialog.cmbAlgorithm->setCurrentIndex(1);
            dialog.cmbFieldOrder->setCurrentIndex(1);
            EXPECT_EQ(dialog.ImageEnView1->CanvasSize(), QSize(0, 0));
            dialog.Button2->click();
        },
        23.976);
    EXPECT_EQ(text, "\"yadif=mode=send_field:parity=tff\"");
}

TEST_F(DeinterlaceDialogTest, ANodeOfTheMainWindowOpensOnThePlayersFrameAndRate)
{
    Open(64, 48);
    TFilterInfo* filter = AddFilter("Deinterlace");
    DoubleClick({In<TdlgDeinterlace>([this](TdlgDeinterlace& dialog) {
        EXPECT_EQ(dialog.FPS(), 25);
        EXPECT_EQ(dialog.lblInFPS->text(), "25");
        EXPECT_EQ(dialog.lblOutFPS->text(), "50");
        EXPECT_EQ(dialog.enFrame->CanvasSize(), m_window->m_CurrentPlayer->ShownPicture().size());
        EXPECT_EQ(Shown(dialog).size(), QSize(64, 96));
        // Here the order is chosen before the method, the reverse of the earlier test; both must
        // still reach the text. As separatefields takes no parity of its own, the order is written
        // as a setfield in front of it.
        dialog.cmbFieldOrder->setCurrentText("Even First");
        dialog.cmbAlgorithm->setCurrentIndex(3);
        dialog.Button2->click();
    })});
    EXPECT_EQ(filter->Params, "\"setfield=tff,separatefields,scale=iw:ih*2:flags=bilinear\"");
}

}  // namespace
