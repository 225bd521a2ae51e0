#pragma once
// A colour swatch of the filter dialogs: a small panel filled with its colour; a click opens the
// colour dialog (solid colours only), and a colour chosen there becomes the swatch's.

#include "uDialogParts.h"  // ToQColor, FromQColor

#include <QColor>
#include <QFrame>

#include <cstdint>

class TColorSwatch : public QFrame {
    Q_OBJECT
public:
    TColorSwatch(uint32_t color, const QString& dialogTitle, QWidget* parent = nullptr);

    uint32_t Color() const { return m_color; }
    // Shows the colour; signals nothing.
    void SetColor(uint32_t color);

signals:
    // The user chose a colour in the colour dialog; the swatch shows it already.
    void colorChosen(uint32_t color);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    uint32_t m_color = 0;
    QString m_dialogTitle;
};
