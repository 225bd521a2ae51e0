#pragma once
// TdlgConfigureMOV: the video codec of a MOV output, uncompressed RGB or QuickTime RLE.

#include "uNodeDialogs.h"

#include <QDialog>

class TdlgConfigureMOV : public QDialog, public IMOVDialog {
    Q_OBJECT
public:
    explicit TdlgConfigureMOV(QWidget* owner);

    QDialog* Dialog() override { return this; }
    QRadioButton* rbQTRLE() override { return m_rbQTRLE; }
    QRadioButton* rbRawVideo() override { return m_rbRawVideo; }

private:
    QRadioButton* m_rbRawVideo;
    QRadioButton* m_rbQTRLE;
};
