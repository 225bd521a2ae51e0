/*
 * Builds a small fixed window whose slider picks the compression level and whose box shows it. The
 * value travels one way here: moving the bar rewrites the box, and no handler of this class
 * carries box text back to the bar.
 */
#include "udlgConfigureFLAC.h"

#include "uDialogParts.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QVBoxLayout>

TdlgConfigureFLAC::TdlgConfigureFLAC(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("dlgConfigureFLAC"));
    SetFixedDialogFrame(this, QStringLiteral("FLAC Compression Option"), 349, 174);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(QStringLiteral("This is a lossless compression codec, however the higher the compression "
                                           "the longer it will take to write the file."),
                            this);
    text->setWordWrap(true);
    layout->addWidget(text);
    const TTrackBarGroup level = MakeTrackBarGroup(this, QStringLiteral("Compression level"), QStringLiteral("tkFLAC"),
                                                   QStringLiteral("edtFLAC"), 0, 12, 5, 10, QStringLiteral("5"));
    m_tkFLAC = level.Bar;
    m_edtFLAC = level.Box;
    layout->addWidget(level.Group);
    AddDialogButtons(this, layout);
    // Connected after the group is built, so a bar position set during building does not reach
    // tkFLACChange. That is why the box's first text, "5", is passed in with the group.
    connect(m_tkFLAC, &QSlider::valueChanged, this, &TdlgConfigureFLAC::tkFLACChange);
}

void TdlgConfigureFLAC::tkFLACChange()
{
    m_edtFLAC->setText(QString::number(m_tkFLAC->value()));
}
