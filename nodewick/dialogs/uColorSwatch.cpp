#include "uColorSwatch.h"

#include <QColorDialog>
#include <QMouseEvent>

TColorSwatch::TColorSwatch(uint32_t color, const QString& dialogTitle, QWidget* parent)
    : QFrame(parent), m_dialogTitle(dialogTitle)
{
    setFrameShape(QFrame::Box);
    setMinimumSize(48, 22);
    setCursor(Qt::PointingHandCursor);
    SetColor(color);
}

void TColorSwatch::SetColor(uint32_t color)
{
    m_color = color & 0xFFFFFF;
    setStyleSheet(QStringLiteral("TColorSwatch { background: %1; border: 1px solid #808080; }")
                      .arg(ToQColor(m_color).name()));
}

void TColorSwatch::mouseReleaseEvent(QMouseEvent* event)
{
    QFrame::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    QColorDialog dialog(ToQColor(m_color), this);
    dialog.setWindowTitle(m_dialogTitle);
    dialog.setOption(QColorDialog::ShowAlphaChannel, false);
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted)
        return;
    SetColor(FromQColor(dialog.selectedColor()));
    emit colorChosen(m_color);
}
