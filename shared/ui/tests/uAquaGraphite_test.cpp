/*
 * Checks the application-wide look that ApplyAquaGraphite sets up: palette, style and style sheet.
 * This state is shared by the whole process, and the fixture applies it again before each test, so
 * the tests need a QApplication to exist already and rely on repeated applying being harmless,
 * which the last one checks. Colours of single widgets are read from grabbed pixels.
 */
#include "uAquaGraphite.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QRegularExpression>
#include <QSplitter>
#include <QStyleFactory>
#include <gtest/gtest.h>

namespace {

QColor CentrePixel(QWidget* widget)
{
    const QImage picture = widget->grab().toImage();
    return picture.pixelColor(picture.width() / 2, picture.height() / 2);
}

class AquaGraphiteTest : public ::testing::Test {
protected:
    void SetUp() override { ApplyAquaGraphite(*qApp); }
};

}  // namespace

TEST_F(AquaGraphiteTest, PaletteRoles)
{
    const QPalette palette = QApplication::palette();
    const struct {
        QPalette::ColorRole role;
        const char* colour;
    } rows[] = {
        {QPalette::Window, "#2e3338"},      {QPalette::WindowText, "#e8ecef"}, {QPalette::Text, "#e8ecef"},
        {QPalette::ButtonText, "#e8ecef"},  {QPalette::Base, "#1f2326"},       {QPalette::AlternateBase, "#272c30"},
        {QPalette::Button, "#3a4046"},      {QPalette::Highlight, "#00a8c6"},  {QPalette::HighlightedText, "#ffffff"},
        {QPalette::Link, "#33d1f0"},        {QPalette::ToolTipBase, "#ffffe1"}, {QPalette::ToolTipText, "#000000"},
    };
    // name() gives lower-case #rrggbb, so the table has to be written that way.
    for (const auto& row : rows)
        EXPECT_EQ(palette.color(QPalette::Active, row.role).name(), row.colour) << row.role;
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        EXPECT_EQ(palette.color(QPalette::Disabled, role).name(), "#7a8288") << role;
}

TEST_F(AquaGraphiteTest, FusionUnderneath)
{
    TAquaGraphiteStyle* style = AquaGraphiteStyle();
    ASSERT_TRUE(style);
    ASSERT_TRUE(style->baseStyle());
    EXPECT_EQ(style->baseStyle()->name().toLower(), "fusion");
}

// A panel's own palette shows through the sheet; a splitter handle is aqua.
TEST_F(AquaGraphiteTest, OwnPalettesAndSplitterHandles)
{
    QFrame lime;
    lime.resize(40, 30);
    SetOwnBackground(&lime, QColor(0x80, 0xFF, 0x80));
    EXPECT_EQ(CentrePixel(&lime).name(), "#80ff80");

    QLabel heading("Filters");
    heading.resize(80, 20);
    SetOwnBackground(&heading, QColor(0x0E, 0x9D, 0xE2));
    // Sampled near the corner, since the middle may fall on a letter of the text.
    const QImage picture = heading.grab().toImage();
    EXPECT_EQ(picture.pixelColor(2, 2).name(), "#0e9de2");

    QFrame video;
    video.resize(40, 30);
    SetNoStyleColours(&video);
    EXPECT_EQ(CentrePixel(&video).name(), "#000000");

    QSplitter splitter(Qt::Vertical);
    splitter.setHandleWidth(3);
    splitter.addWidget(new QFrame);
    splitter.addWidget(new QFrame);
    // Leaves 100 pixels for the two panes beside the 3 of the bar.
    splitter.resize(60, 103);
    splitter.show();
    // Handle 0 is the hidden one before the first pane; handle 1 is the bar between the two.
    QSplitterHandle* handle = splitter.handle(1);
    ASSERT_TRUE(handle);
    // The bar between the panes is 3 high (Qt widens the handle's grab area over its neighbours).
    EXPECT_EQ(splitter.height() - splitter.sizes()[0] - splitter.sizes()[1], 3);
    EXPECT_EQ(CentrePixel(handle).name(), "#00ffff");
}

TEST_F(AquaGraphiteTest, SecondApplyChangesNothing)
{
    QStyle* style = QApplication::style();
    TAquaGraphiteStyle* aqua = AquaGraphiteStyle();
    const QPalette palette = QApplication::palette();
    const QString sheet = qApp->styleSheet();
    ApplyAquaGraphite(*qApp);
    // Pointers are compared, so replacing the style with an equal new one would fail too.
    EXPECT_EQ(QApplication::style(), style);
    EXPECT_EQ(AquaGraphiteStyle(), aqua);
    EXPECT_EQ(QApplication::palette(), palette);
    EXPECT_EQ(qApp->styleSheet(), sheet);
    // A bare QWidget, QFrame or QLabel rule would reach widgets that have their own palette and
    // could override it. The pattern finds such a name followed by a comma or an opening brace; a
    // selector narrowed by an object name passes.
    EXPECT_FALSE(sheet.contains(QRegularExpression(R"((^|[\s,}])(QWidget|QFrame|QLabel)\s*[{,])")));
}
