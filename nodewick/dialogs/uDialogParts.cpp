#include "uDialogParts.h"

#include "uNodewickStartup.h"
#include "uNumberText.h"

#include <QBoxLayout>
#include <QColorDialog>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>

void SetFixedDialogFrame(QDialog* dialog, const QString& caption, int clientWidth, int clientHeight)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint);
    dialog->setWindowTitle(caption);
    dialog->setFixedSize(clientWidth, clientHeight);
}

TDialogButtons AddDialogButtons(QDialog* dialog, QBoxLayout* layout, bool okAccepts, bool enterPresses)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    TDialogButtons buttons{new QPushButton(QStringLiteral("OK"), dialog),
                           new QPushButton(QStringLiteral("Close"), dialog)};
    buttons.OK->setObjectName(QStringLiteral("btnOK"));
    buttons.Close->setObjectName(QStringLiteral("btnClose"));
    if (enterPresses) {
        buttons.OK->setDefault(true);
    } else {
        for (QPushButton* button : {buttons.OK, buttons.Close}) {
            button->setAutoDefault(false);
            button->setDefault(false);
        }
    }
    row->addWidget(buttons.OK);
    row->addWidget(buttons.Close);
    layout->addLayout(row);
    if (okAccepts)
        QObject::connect(buttons.OK, &QPushButton::clicked, dialog, &QDialog::accept);
    QObject::connect(buttons.Close, &QPushButton::clicked, dialog, &QDialog::reject);
    return buttons;
}

TTrackBarGroup MakeTrackBarGroup(QWidget* parent, const QString& title, const QString& barName,
                                 const QString& boxName, int minimum, int maximum, int position, int pageSize,
                                 const QString& boxText)
{
    TTrackBarGroup group{new QGroupBox(title, parent), nullptr, nullptr};
    auto* grid = new QGridLayout(group.Group);
    group.Bar = new QSlider(Qt::Horizontal, group.Group);
    group.Bar->setObjectName(barName);
    group.Bar->setRange(minimum, maximum);
    group.Bar->setPageStep(pageSize);
    group.Bar->setValue(position);
    group.Bar->setTickPosition(QSlider::TicksBelow);
    group.Bar->setTickInterval(1);
    group.Box = new QLineEdit(boxText, group.Group);
    group.Box->setObjectName(boxName);
    group.Box->setReadOnly(true);
    group.Box->setFixedWidth(56);
    group.Box->setAlignment(Qt::AlignCenter);
    grid->addWidget(group.Bar, 0, 0, 1, 2);
    grid->addWidget(group.Box, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Best"), group.Group), 1, 0, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("Poor"), group.Group), 1, 1, Qt::AlignRight);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return group;
}

void ShowNodewickMessage(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kNodewickTitle), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

QColor ToQColor(uint32_t color)
{
    return QColor(int(color & 0xFF), int((color >> 8) & 0xFF), int((color >> 16) & 0xFF));
}

uint32_t FromQColor(const QColor& color)
{
    return uint32_t(color.red()) | uint32_t(color.green()) << 8 | uint32_t(color.blue()) << 16;
}

QString RatioText(int width, int height)
{
    return height == 0 ? QString() : QLocale().toString(RoundHalfEven(double(width) / height, 2), 'f', 2);
}

namespace {

// The button's look for a colour: the colour in a grey frame; faded into the window's grey in a
// lighter frame when disabled; a frame in the highlight colour when it has the focus.
QString ColorButtonStyle(uint32_t color)
{
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    const QColor shown = ToQColor(color);
    const QColor faded((shown.red() + window.red()) / 2, (shown.green() + window.green()) / 2,
                       (shown.blue() + window.blue()) / 2);
    return QStringLiteral("TColorButton { background-color: %1; border: 1px solid #808080; }"
                          "TColorButton:focus { border: 2px solid palette(highlight); }"
                          "TColorButton:disabled { background-color: %2; border: 1px solid #c0c0c0; }")
        .arg(shown.name(), faded.name());
}

}  // namespace

TColorButton::TColorButton(const QString& title, QWidget* parent, uint32_t color)
    : QPushButton(parent), m_title(title), m_color(color & 0xFFFFFF)
{
    setFixedSize(48, 24);
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(ColorButtonStyle(m_color));
    connect(this, &QPushButton::clicked, this, &TColorButton::PickColor);
}

void TColorButton::SetColor(uint32_t color)
{
    color &= 0xFFFFFF;
    if (color == m_color)
        return;
    m_color = color;
    setStyleSheet(ColorButtonStyle(color));
    emit colorChanged(color);
}

void TColorButton::PickColor()
{
    QColorDialog dialog(ToQColor(m_color), this);
    dialog.setWindowTitle(m_title);
    dialog.setOption(QColorDialog::ShowAlphaChannel, false);
    dialog.setOption(QColorDialog::DontUseNativeDialog, true);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const uint32_t previous = m_color;
    SetColor(FromQColor(dialog.selectedColor()));
    emit colorChosen(m_color, previous);
}
