#pragma once
#include "uNodeDialogs.h"

#include <QDialog>
#include <QList>

class QPushButton;

// The "Split audio" node's dialog: which front channels of a stereo track become files of their
// own. The main window ticks and reads the two boxes; OK needs at least one.
class TdlgConfigureSplitAudio : public QDialog, public ISplitAudioDialog {
    Q_OBJECT
public:
    explicit TdlgConfigureSplitAudio(QWidget* owner = nullptr);

    QDialog* Dialog() override { return this; }
    QCheckBox* chkFL() override { return m_chkFL; }
    QCheckBox* chkFR() override { return m_chkFR; }

    QPushButton* btnOK = nullptr;
    QPushButton* btnClose = nullptr;
    // Every box in the order shown, FL and FR first.
    QList<QCheckBox*> Channels;

private:
    QCheckBox* m_chkFL = nullptr;
    QCheckBox* m_chkFR = nullptr;
};
