#pragma once
// TdlgConfigureMP3: the bit rate of an MP3 audio output.

#include "uNodeDialogs.h"

#include <QDialog>

class TAudioBitRateGroup;

class TdlgConfigureMP3 : public QDialog, public IMP3Dialog {
    Q_OBJECT
public:
    explicit TdlgConfigureMP3(QWidget* owner);

    QDialog* Dialog() override { return this; }
    QSlider* tkQA() override;
    QLineEdit* edtQA() override;
    void SetPosition(const QString& rate) override;

private:
    TAudioBitRateGroup* m_rate;
};
