// The colour button every dialog uses for its colours, on its own: what a click and the colour
// dialog do, what it signals, and how it looks enabled and disabled.
#include "uDialogParts.h"

#include "ModalDriver.h"

#include <QColorDialog>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <optional>

namespace {

using vtest::TModalDriver;

// A window holding one colour button, shown so that it paints and takes clicks and keys.
struct TButtonWindow {
    TButtonWindow(uint32_t color) : Button(new TColorButton(QStringLiteral("Line color"), &Window, color))
    {
        auto* layout = new QVBoxLayout(&Window);
        layout->addWidget(Button);
        Window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&Window));
    }

    // The colour painted in the middle of the button.
    QColor Shown() const { return QColor(Button->grab().toImage().pixel(Button->width() / 2, Button->height() / 2)); }

    QWidget Window;
    TColorButton* Button;
};

// Answers the colour dialog with `color` (accepted) or cancels it; checks what it offers.
TModalDriver::THandler AnswerColours(std::optional<QColor> color, uint32_t opensOn)
{
    return [color, opensOn](QWidget* window) {
        auto* colours = qobject_cast<QColorDialog*>(window);
        ASSERT_TRUE(colours);
        EXPECT_EQ(colours->windowTitle(), "Line color");
        EXPECT_FALSE(colours->testOption(QColorDialog::ShowAlphaChannel));
        EXPECT_EQ(colours->currentColor(), ToQColor(opensOn));
        if (!color) {
            colours->reject();
            return;
        }
        colours->setCurrentColor(*color);
        colours->accept();
    };
}

}  // namespace

// A click opens the colour dialog on the colour shown; a chosen colour is shown and signalled with
// the one before it, the same colour again only as chosen, a cancelled dialog not at all.
TEST(ColorButtonTest, AClickChoosesAColourAndSignalsIt)
{
    TButtonWindow window(0x0000FF);
    EXPECT_EQ(window.Button->Color(), 0x0000FFu);
    EXPECT_EQ(window.Shown(), QColor(255, 0, 0));
    QSignalSpy changed(window.Button, &TColorButton::colorChanged);
    QSignalSpy chosen(window.Button, &TColorButton::colorChosen);

    const QColor chosenColor(0x12, 0x34, 0x56);
    TModalDriver driver({AnswerColours(chosenColor, 0x0000FF), AnswerColours(chosenColor, 0x563412),
                         AnswerColours(std::nullopt, 0x563412)});
    QTest::mouseClick(window.Button, Qt::LeftButton);
    EXPECT_EQ(window.Button->Color(), 0x563412u);
    EXPECT_EQ(window.Shown(), chosenColor);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<uint32_t>(), 0x563412u);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].value<uint32_t>(), 0x563412u);
    EXPECT_EQ(chosen[0][1].value<uint32_t>(), 0x0000FFu);

    // Space on the focused button opens it as well.
    window.Button->setFocus();
    QTest::keyClick(window.Button, Qt::Key_Space);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(chosen.count(), 2);
    EXPECT_EQ(chosen[1][0].value<uint32_t>(), 0x563412u);
    EXPECT_EQ(chosen[1][1].value<uint32_t>(), 0x563412u);

    QTest::mouseClick(window.Button, Qt::LeftButton);
    EXPECT_EQ(driver.Handled(), 3u);
    EXPECT_EQ(window.Button->Color(), 0x563412u);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(chosen.count(), 2);
}

// A colour set by code is shown and signalled as changed only when it differs; the top byte is
// no part of a colour.
TEST(ColorButtonTest, SetColorSignalsOnlyAChange)
{
    TButtonWindow window(0);
    QSignalSpy changed(window.Button, &TColorButton::colorChanged);
    QSignalSpy chosen(window.Button, &TColorButton::colorChosen);
    window.Button->SetColor(0xFF000000);
    EXPECT_EQ(changed.count(), 0);
    window.Button->SetColor(0xFF00FF00);
    EXPECT_EQ(window.Button->Color(), 0x00FF00u);
    EXPECT_EQ(window.Shown(), QColor(0, 255, 0));
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<uint32_t>(), 0x00FF00u);
    window.Button->SetColor(0x00FF00);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(chosen.count(), 0);
}

// Disabled, the button shows its colour faded into the window's grey and neither a click nor a
// key opens the colour dialog; enabled again, it shows the colour itself.
TEST(ColorButtonTest, ADisabledButtonLooksFadedAndOpensNothing)
{
    TButtonWindow window(0x0000FF);
    window.Button->setFocus();
    window.Button->setEnabled(false);
    const QColor grey = QGuiApplication::palette().color(QPalette::Window);
    const QColor faded((255 + grey.red()) / 2, grey.green() / 2, grey.blue() / 2);
    EXPECT_EQ(window.Shown(), faded) << window.Shown().name().toStdString();
    QSignalSpy chosen(window.Button, &TColorButton::colorChosen);
    TModalDriver none({});
    QTest::mouseClick(window.Button, Qt::LeftButton);
    QTest::keyClick(window.Button, Qt::Key_Space);
    // A colour dialog would have run inside the click; the driver fails the test on it.
    EXPECT_EQ(none.Handled(), 0u);
    EXPECT_EQ(chosen.count(), 0);

    window.Button->setEnabled(true);
    EXPECT_EQ(window.Shown(), QColor(255, 0, 0));
}
