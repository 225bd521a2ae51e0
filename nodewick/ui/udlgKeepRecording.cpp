/*
 * Builds the yes/no question with its three output formats and turns the state of the buttons into
 * a TKeepChoice. OK ends exec() with Accepted; no answer is stored, so Choice reads the radio
 * buttons afterwards and the dialog object must still exist then. Each time it is shown, the
 * dialog centres itself over its owner's window.
 */
#include "udlgKeepRecording.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TdlgKeepRecording::TdlgKeepRecording(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName("dlgKeepRecording");
    setWindowTitle("Keep Recording");
    auto* layout = new QVBoxLayout(this);
    // Ties the dialog to its layout's size hint, so the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* title = new QLabel("Do you wish to keep the recording?", this);
    title->setStyleSheet("font-weight: bold;");
    layout->addWidget(title);

    // Radio buttons with the same parent exclude each other. Yes and No belong to the dialog and
    // the formats to grpFormat, so choosing a format leaves the yes/no answer alone.
    optYes = new QRadioButton("Yes, create video file", this);
    optYes->setObjectName("optYes");
    optYes->setStyleSheet("font-weight: bold; color: lime;");
    optYes->setChecked(true);
    optNo = new QRadioButton("No, discard recorded data.", this);
    optNo->setObjectName("optNo");
    optNo->setStyleSheet("font-weight: bold; color: red;");
    layout->addWidget(optYes);

    grpFormat = new QGroupBox(this);
    grpFormat->setObjectName("grpFormat");
    auto* grid = new QGridLayout(grpFormat);
    const char* heads[] = {"Quality", "Ext", "Codec"};
    for (int column = 0; column < 3; ++column) {
        auto* head = new QLabel(heads[column], grpFormat);
        head->setStyleSheet("font-weight: bold;");
        grid->addWidget(head, 0, column);
    }
    auto addRow = [&](int row, const char* name, const char* quality, const char* ext, const char* codec) {
        auto* option = new QRadioButton(quality, grpFormat);
        option->setObjectName(name);
        grid->addWidget(option, row, 0);
        grid->addWidget(new QLabel(ext, grpFormat), row, 1);
        grid->addWidget(new QLabel(codec, grpFormat), row, 2);
        return option;
    };
    optMP4 = addRow(1, "optMP4", "Lossy", "MP4", "H264");
    optMKV = addRow(2, "optMKV", "Lossless", "MKV", "FFV1");
    optMOV = addRow(3, "optMOV", "Lossless", "MOV", "RGB24");
    optMP4->setChecked(true);
    layout->addWidget(grpFormat);
    layout->addWidget(optNo);

    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    layout->addWidget(btnOK, 0, Qt::AlignRight);
    connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
    // Disabling the group keeps its checked format, so going back to Yes restores the earlier
    // choice.
    connect(optNo, &QRadioButton::toggled, this, [this](bool checked) { grpFormat->setEnabled(!checked); });
}

TKeepChoice TdlgKeepRecording::Choice(int result) const
{
    TKeepChoice choice;
    if (result != QDialog::Accepted || optNo->isChecked())
        return choice;
    choice.Keep = true;
    // MP4 is the fallback when neither MOV nor MKV is checked.
    choice.OutputFileType = optMOV->isChecked() ? "mov" : optMKV->isChecked() ? "mkv" : "mp4";
    return choice;
}

void TdlgKeepRecording::keyPressEvent(QKeyEvent* event)
{
    // Without a cancel button Esc has nothing to do; it must not discard a recording.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TdlgKeepRecording::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (QWidget* owner = parentWidget()) {
        const QRect area = owner->window()->frameGeometry();
        // An owner centred at (960, 540) and a 300x200 dialog, whose centre is (149, 99), give the
        // position (811, 441).
        move(area.center() - rect().center());
    }
}
