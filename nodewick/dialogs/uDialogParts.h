#pragma once
// Pieces the dialogs share: the window frame with only the system menu, the "OK" and "Close"
// buttons, a track bar group with "Best" and "Poor" at its ends and a read-only box showing its
// value, and the colour button of every colour choice.

#include <QColor>
#include <QPushButton>
#include <QString>

#include <cstdint>

class QBoxLayout;
class QDialog;
class QGroupBox;
class QLineEdit;
class QSlider;
class QWidget;

// A dialog of a fixed client size with a title bar, the system menu and the close button.
void SetFixedDialogFrame(QDialog* dialog, const QString& caption, int clientWidth, int clientHeight);

// "OK" and "Close" at the right of a row added to the layout. "Close" ends the dialog with
// Rejected; "OK" ends it with Accepted unless `okAccepts` is false (the caller connects it). "OK"
// is the default button unless `enterPresses` is false: then Enter (a value box's own key) presses
// neither.
struct TDialogButtons {
    QPushButton* OK;
    QPushButton* Close;
};
TDialogButtons AddDialogButtons(QDialog* dialog, QBoxLayout* layout, bool okAccepts = true, bool enterPresses = true);

// A group with a track bar from `minimum` to `maximum` at `position`, "Best" under its left end,
// "Poor" under its right end and a read-only box beside it.
struct TTrackBarGroup {
    QGroupBox* Group;
    QSlider* Bar;
    QLineEdit* Box;
};
TTrackBarGroup MakeTrackBarGroup(QWidget* parent, const QString& title, const QString& barName,
                                 const QString& boxName, int minimum, int maximum, int position, int pageSize,
                                 const QString& boxText);

// A message box with the program's title, the text as plain text and "OK", shown modally.
void ShowNodewickMessage(QWidget* parent, const QString& text);

// A colour as the parameter texts hold it (red in the lowest byte) as Qt holds it, and back.
QColor ToQColor(uint32_t color);
uint32_t FromQColor(const QColor& color);

// A width-to-height ratio to two decimals (halves to even) in the user's number format; '' for no
// height.
QString RatioText(int width, int height);

// A button filled with a colour and framed in grey; a click (or Space) opens the colour dialog,
// solid colours only, and a colour chosen there becomes the button's. Disabled, it shows its colour
// faded and opens nothing.
class TColorButton : public QPushButton {
    Q_OBJECT
public:
    // `title` is the colour dialog's caption.
    TColorButton(const QString& title, QWidget* parent, uint32_t color = 0);

    uint32_t Color() const { return m_color; }
    // Shows the colour; signals colorChanged when it differs from the one shown.
    void SetColor(uint32_t color);

signals:
    void colorChanged(uint32_t color);
    // The user chose `color` in the colour dialog, also when it is the one shown; the button shows
    // it already. `previous` is the colour it showed before.
    void colorChosen(uint32_t color, uint32_t previous);

private:
    void PickColor();

    QString m_title;
    uint32_t m_color = 0;
};
