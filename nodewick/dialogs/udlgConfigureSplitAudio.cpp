/*
 * Builds a fixed grid of channel boxes of which two can be ticked, and closes with OK only when
 * one of those is. The dialog keeps no result of its own: the caller sets and reads the boxes
 * through chkFL and chkFR.
 */
#include "udlgConfigureSplitAudio.h"

#include "uDialogParts.h"
#include "uNodewickStartup.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <iterator>

TdlgConfigureSplitAudio::TdlgConfigureSplitAudio(QWidget* owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Configure Split Audio"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Select the channels you'd like to transcode"), this));
    // Only the two front channels of a stereo track can be split; the others are shown disabled.
    static const char* const names[] = {
        "Front Left (FL)",       "Front Right (FR)",        "Front Center (Center)",    "Subwoofer (LFE)",
        "Back Left (BL)",        "Back Right (BR)",         "Front Left Center (FLC)",  "Front Right Center (FRC)",
        "Back Center (BC)",      "Side Left (SL)",          "Side Right (SR)",          "Top Center (TC)",
        "Top Front Left (TFL)",  "Top Front Right (TFR)",   "Top Back Left (TBL)",      "Top Back Center (TBC)",
        "Top Back Right (TBR)",  "Wide Left (WL)",          "Wide Right (WR)",
    };
    auto* grid = new QGridLayout;
    // Ten boxes to a column: index 12 goes to row 2 of the second column. Only indexes 0 and 1 are
    // enabled.
    for (int i = 0; i < int(std::size(names)); ++i) {
        auto* box = new QCheckBox(QString::fromLatin1(names[i]), this);
        box->setEnabled(i < 2);
        grid->addWidget(box, i % 10, i / 10);
        Channels << box;
    }
    // Taken by position, so the first two names must stay front left and front right.
    m_chkFL = Channels[0];
    m_chkFL->setObjectName(QStringLiteral("chkFL"));
    m_chkFR = Channels[1];
    m_chkFR->setObjectName(QStringLiteral("chkFR"));
    layout->addLayout(grid);
    const TDialogButtons buttons = AddDialogButtons(this, layout, false);
    btnOK = buttons.OK;
    btnClose = buttons.Close;
    // Both boxes start unticked, so OK is refused until the caller or the user ticks one; after
    // the message the dialog stays open.
    connect(btnOK, &QPushButton::clicked, this, [this] {
        if (!m_chkFL->isChecked() && !m_chkFR->isChecked()) {
            QMessageBox box(QMessageBox::NoIcon, QString::fromLatin1(kNodewickTitle),
                            QStringLiteral("You must select at least one channel!"), QMessageBox::Ok, this);
            box.exec();
            return;
        }
        accept();
    });
}
