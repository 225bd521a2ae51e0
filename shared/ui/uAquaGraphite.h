#pragma once
// "Aqua Graphite", the suite's visual style: Fusion under a proxy style, one dark palette and one
// style sheet. Every program applies it before it creates its first window.
//
// The sheet styles only splitter handles, tool tips, progress chunks and scroll bars. It never
// styles the backgrounds of plain widgets, frames or labels: a sheet rule beats a widget's own
// palette, and the programs colour many panels through their palettes.

#include <QColor>
#include <QProxyStyle>

class QApplication;
class QWidget;

// The colours the suite names.
namespace AquaGraphite {
inline const QColor Window{0x2E, 0x33, 0x38};
inline const QColor Text{0xE8, 0xEC, 0xEF};
inline const QColor Base{0x1F, 0x23, 0x26};
inline const QColor AlternateBase{0x27, 0x2C, 0x30};
inline const QColor Button{0x3A, 0x40, 0x46};
inline const QColor Highlight{0x00, 0xA8, 0xC6};
inline const QColor HighlightedText{0xFF, 0xFF, 0xFF};
inline const QColor Link{0x33, 0xD1, 0xF0};
inline const QColor ToolTipBase{0xFF, 0xFF, 0xE1};
inline const QColor ToolTipText{0x00, 0x00, 0x00};
inline const QColor DisabledText{0x7A, 0x82, 0x88};
// Splitter bars and command texts.
inline const QColor Aqua{0x00, 0xFF, 0xFF};
// The pale yellow of tool tips, used for information strips.
inline const QColor InfoTooltip{0xFF, 0xFF, 0xE1};
// The desktop's background colour; Linux desktops publish none.
inline const QColor Desktop{0x00, 0x00, 0x00};
}  // namespace AquaGraphite

// The style object itself: Fusion's drawing, with the suite's palette as its standard palette.
class TAquaGraphiteStyle : public QProxyStyle {
    Q_OBJECT
public:
    TAquaGraphiteStyle();
    QPalette standardPalette() const override;
};

// The suite's palette.
QPalette AquaGraphitePalette();
// The suite's style sheet.
QString AquaGraphiteStyleSheet();

// Sets the style, the palette and the sheet on the application. A second call changes nothing.
void ApplyAquaGraphite(QApplication& application);
// The style applied by ApplyAquaGraphite; null before.
TAquaGraphiteStyle* AquaGraphiteStyle();

// Gives a widget a background of its own colour that the style leaves alone.
void SetOwnBackground(QWidget* widget, const QColor& color);
// A region that shows the desktop's colour and no style colours ("no style colours").
void SetNoStyleColours(QWidget* widget);
