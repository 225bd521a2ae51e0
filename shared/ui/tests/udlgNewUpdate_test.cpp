/*
 * Checks the update dialog at two levels: some tests build a TdlgNewUpdate themselves and read its
 * child widgets, while the Enter and Escape test goes through ShowNewUpdate and answers the open
 * dialog from a driver callback. Every test makes its own dialogs, so no state passes between
 * them. Geometry is compared in exact pixels, so a change to the panel's height or to the button
 * offsets has to be repeated here.
 */
#include "udlgNewUpdate.h"

#include "ModalDriver.h"
#include "uProjectPicture.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>

TEST(dlgNewUpdate, HasItsCaptionSizeAndPlacement)
{
    TdlgNewUpdate dialog;
    EXPECT_EQ(dialog.windowTitle(), "New Update Released");
    EXPECT_EQ(dialog.size(), QSize(743, 610));
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dialog.windowFlags() & Qt::WindowSystemMenuHint);
    // The available geometry leaves out desktop panels, so this is the centre of the usable area,
    // not of the whole screen.
    EXPECT_EQ(dialog.geometry().center(), dialog.screen()->availableGeometry().center());
    EXPECT_TRUE(dialog.btnYes->isDefault());
    EXPECT_FALSE(dialog.HtPanel1->openLinks());
}

// Labels stay centred and the buttons either side of the middle, whatever the width.
TEST(dlgNewUpdate, KeepsPanelControlsCentredWhenResized)
{
    TdlgNewUpdate dialog;
    dialog.lblCurrentVersion->setText("Your current version 1.1.0.6");
    dialog.show();
    for (const int width : {743, 1000}) {
        SCOPED_TRACE(width);
        dialog.resize(width, 610);
        // Resizing reaches the panel and its children through events, so they must run before any
        // position is read.
        QApplication::processEvents();
        ASSERT_EQ(dialog.Panel1->width(), width);
        EXPECT_EQ(dialog.Panel1->height(), 113);
        EXPECT_EQ(dialog.Panel1->y(), 610 - 113);
        for (auto [label, top] : {std::pair{dialog.lblCurrentVersion, 21}, std::pair{dialog.lblOKUpdate, 45}}) {
            EXPECT_EQ(label->width(), label->sizeHint().width());
            EXPECT_EQ(label->geometry().topLeft(), QPoint((width - label->width()) / 2, top));
        }
        // At width 743 the integer middle is 371, which puts Yes at x 286 and No at 381; at 1000
        // they stand at 415 and 510. The gap between them stays 20 pixels.
        EXPECT_EQ(dialog.btnYes->geometry(), QRect(width / 2 - 75 - 10, 78, 75, 25));
        EXPECT_EQ(dialog.btnNo->geometry(), QRect(width / 2 + 10, 78, 75, 25));
    }
    EXPECT_TRUE(dialog.lblOKUpdate->font().bold());
}

TEST(dlgNewUpdate, EnterMeansYesAndEscapeMeansNo)
{
    struct TCase {
        int key;
        bool expected;
    };
    // Qt gives the main Return key and the keypad's Enter different codes, so both are tried.
    for (const TCase c : {TCase{Qt::Key_Return, true}, TCase{Qt::Key_Enter, true}, TCase{Qt::Key_Escape, false}}) {
        SCOPED_TRACE(c.key);
        QString heading, notes;
        // The driver has to exist before ShowNewUpdate is called, because that call returns only
        // after the dialog is answered. The texts are copied out before the key press, since the
        // key ends the dialog.
        vtest::TModalDriver driver({[&](QWidget* window) {
            auto* dialog = qobject_cast<TdlgNewUpdate*>(window);
            ASSERT_TRUE(dialog);
            heading = dialog->HtPanel1->toPlainText();
            notes = dialog->lblCurrentVersion->text();
            vtest::PressKey(window, c.key);
        }});
        EXPECT_EQ(ShowNewUpdate(nullptr, "1.1.0.6", "1.2.0.0", "<ul><li>Faster export</li></ul>"), c.expected);
        // A result of false could also come from a call that showed no dialog; the count proves
        // that one was handled.
        EXPECT_EQ(driver.Handled(), 1u);
        EXPECT_TRUE(heading.contains("Nodewick 1.2.0.0 is out!"));
        EXPECT_TRUE(heading.contains("Faster export"));
        EXPECT_FALSE(heading.contains("[["));
        EXPECT_EQ(notes, "Your current version 1.1.0.6");
    }
}

TEST(dlgNewUpdate, ButtonsGiveTheirResults)
{
    TdlgNewUpdate yes;
    yes.btnYes->click();
    EXPECT_EQ(yes.result(), QDialog::Accepted);
    TdlgNewUpdate no;
    no.btnNo->click();
    EXPECT_EQ(no.result(), QDialog::Rejected);
}

// Only the page's own picture is loaded: a picture the notes name elsewhere is never fetched.
TEST(dlgNewUpdate, LoadsOnlyEmbeddedPictures)
{
    TdlgNewUpdate dialog;
    const QString embedded = ProjectPictureDataURL();
    EXPECT_TRUE(dialog.PageText().contains(embedded));
    const QVariant picture = dialog.HtPanel1->document()->resource(QTextDocument::ImageResource, QUrl(embedded));
    // The document keeps a picture as it decoded it, or as the bytes it was given.
    const QImage image = picture.typeId() == QMetaType::QByteArray ? QImage::fromData(picture.toByteArray())
                                                                   : picture.value<QImage>();
    // A picture that fails to decode has size 0 by 0, so this checks the decoding as well as the
    // dimensions.
    EXPECT_EQ(image.size(), QSize(96, 96)) << picture.typeName();

    // One address is remote and one is a local file. The loader is called directly, so the check
    // doesn't depend on what the page text contains.
    for (const QString& outside : {QString("https://127.0.0.1:9/x.png"), QString("file:///etc/hostname")}) {
        SCOPED_TRACE(outside.toStdString());
        EXPECT_TRUE(dialog.HtPanel1->loadResource(QTextDocument::ImageResource, QUrl(outside)).toByteArray().isEmpty());
    }
}
