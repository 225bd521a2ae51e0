/*
 * Puts a shared audio bit rate group into a fixed dialog with buttons below it. The slider, the
 * box and the placing of a stored rate belong to the group, and the dialog's accessors just
 * forward to it.
 */
#include "udlgConfigureMP3.h"

#include "uAudioBitRateGroup.h"

#include <QGroupBox>
#include <QVBoxLayout>

TdlgConfigureMP3::TdlgConfigureMP3(QWidget* owner) : QDialog(owner), m_rate(new TAudioBitRateGroup(this))
{
    setObjectName(QStringLiteral("dlgConfigureMP3"));
    SetFixedDialogFrame(this, QStringLiteral("MP3 Compression Options"), 355, 133);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_rate->Group());
    AddDialogButtons(this, layout);
}

QSlider* TdlgConfigureMP3::tkQA()
{
    return m_rate->tkQA();
}

QLineEdit* TdlgConfigureMP3::edtQA()
{
    return m_rate->edtQA();
}

void TdlgConfigureMP3::SetPosition(const QString& rate)
{
    m_rate->SetPosition(rate);
}
