/*
 * Gives the application its dark look through a style, a palette and a style sheet that have to
 * agree with one another. ApplyAquaGraphite installs them in that order and keeps the style in a
 * guarded pointer, which AquaGraphiteStyle hands out. The style's standard palette and the
 * application's palette come from the same function, so they can't drift apart. The two widget
 * helpers set a background through the widget's own palette and leave the sheet alone.
 */
#include "uAquaGraphite.h"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>
#include <QWidget>

TAquaGraphiteStyle::TAquaGraphiteStyle() : QProxyStyle(QStyleFactory::create("Fusion"))
{
    setObjectName("AquaGraphite");
}

// Without this override the proxy would pass the question on to Fusion and return Fusion's own
// colours.
QPalette TAquaGraphiteStyle::standardPalette() const
{
    return AquaGraphitePalette();
}

QPalette AquaGraphitePalette()
{
    using namespace AquaGraphite;
    QPalette palette;
    palette.setColor(QPalette::Window, Window);
    palette.setColor(QPalette::WindowText, Text);
    palette.setColor(QPalette::Text, Text);
    palette.setColor(QPalette::ButtonText, Text);
    palette.setColor(QPalette::BrightText, HighlightedText);
    palette.setColor(QPalette::Base, Base);
    palette.setColor(QPalette::AlternateBase, AlternateBase);
    palette.setColor(QPalette::Button, Button);
    palette.setColor(QPalette::Highlight, Highlight);
    palette.setColor(QPalette::HighlightedText, HighlightedText);
    palette.setColor(QPalette::Link, Link);
    palette.setColor(QPalette::LinkVisited, Link);
    palette.setColor(QPalette::ToolTipBase, ToolTipBase);
    palette.setColor(QPalette::ToolTipText, ToolTipText);
    palette.setColor(QPalette::PlaceholderText, DisabledText);
    // Fusion draws bevels and frames from these; derived from the button colour they stay graphite.
    palette.setColor(QPalette::Light, Button.lighter(150));
    // Both functions work on the HSV value: lighter multiplies it by the percentage and darker
    // divides by it. The button colour's value of 70 becomes about 87 here and about 54 for Mid.
    palette.setColor(QPalette::Midlight, Button.lighter(125));
    palette.setColor(QPalette::Mid, Button.darker(130));
    palette.setColor(QPalette::Dark, Button.darker(160));
    palette.setColor(QPalette::Shadow, QColor(0x10, 0x12, 0x14));
    // Setting a colour without a group fills the active, inactive and disabled groups alike, so
    // the disabled exceptions must come after the general colours or they would be overwritten.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, DisabledText);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, Button);
    return palette;
}

// The sheet repeats palette colours as literals, for example #00A8C6 for Highlight and #272C30 for
// AlternateBase. A colour changed in the header must be changed here as well.
QString AquaGraphiteStyleSheet()
{
    // Scroll bars are styled whole: a sheet that styles part of a scroll bar leaves the rest to a
    // plain fallback that does not match.
    return QStringLiteral(R"(
QSplitter::handle { background-color: #00FFFF; }
QSplitter::handle:horizontal { width: 3px; }
QSplitter::handle:vertical { height: 3px; }
QToolTip { color: #000000; background-color: #FFFFE1; border: 1px solid #7A8288; padding: 1px; }
QProgressBar::chunk { background-color: #00A8C6; }
QScrollBar:vertical { background: #272C30; width: 14px; margin: 0; }
QScrollBar:horizontal { background: #272C30; height: 14px; margin: 0; }
QScrollBar::handle:vertical { background: #4A525A; min-height: 20px; margin: 2px; border-radius: 4px; }
QScrollBar::handle:horizontal { background: #4A525A; min-width: 20px; margin: 2px; border-radius: 4px; }
QScrollBar::handle:hover { background: #00A8C6; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
)");
}

namespace {

// The style once applied; the application owns it. (With a sheet set, QApplication::style() is
// the sheet's wrapper around it.)
QPointer<TAquaGraphiteStyle> AppliedStyle;

}  // namespace

TAquaGraphiteStyle* AquaGraphiteStyle()
{
    return AppliedStyle.data();
}

void ApplyAquaGraphite(QApplication& application)
{
    // The guarded pointer becomes null when the application destroys the style, so a later
    // application object gets a new one instead of a dangling pointer.
    if (!AppliedStyle) {
        AppliedStyle = new TAquaGraphiteStyle;
        application.setStyle(AppliedStyle);  // the application takes ownership
    }
    application.setPalette(AquaGraphitePalette());
    // Setting a sheet makes Qt restyle the existing widgets, even when the text is the same, so an
    // equal sheet is not set again.
    if (application.styleSheet() != AquaGraphiteStyleSheet())
        application.setStyleSheet(AquaGraphiteStyleSheet());
}

// The palette starts as a copy of the widget's current one, so its other roles keep their colours.
// All three settings are needed: the colour, the role that selects it, and the automatic fill,
// without which a plain child widget paints no background.
void SetOwnBackground(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    widget->setBackgroundRole(QPalette::Window);
    widget->setAutoFillBackground(true);
}

void SetNoStyleColours(QWidget* widget)
{
    SetOwnBackground(widget, AquaGraphite::Desktop);
}
