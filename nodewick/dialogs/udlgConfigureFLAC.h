#pragma once
// TdlgConfigureFLAC: the compression level (0 to 12) of a FLAC audio output.

#include "uNodeDialogs.h"

#include <QDialog>

class TdlgConfigureFLAC : public QDialog, public IFLACDialog {
    Q_OBJECT
public:
    explicit TdlgConfigureFLAC(QWidget* owner);

    QDialog* Dialog() override { return this; }
    QSlider* tkFLAC() override { return m_tkFLAC; }
    QLineEdit* edtFLAC() override { return m_edtFLAC; }

private:
    // The box shows the bar's level.
    void tkFLACChange();

    QSlider* m_tkFLAC;
    QLineEdit* m_edtFLAC;
};
