/*
 * Offers two codec choices as radio buttons, with an indented note under each, and starts on raw
 * video. The caller reads the result from the buttons themselves.
 */
#include "udlgConfigureMOV.h"

#include "uDialogParts.h"

#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

TdlgConfigureMOV::TdlgConfigureMOV(QWidget* owner) : QDialog(owner)
{
    setObjectName(QStringLiteral("dlgConfigureMOV"));
    SetFixedDialogFrame(this, QStringLiteral("Configure MOV"), 200, 206);
    auto* layout = new QVBoxLayout(this);
    // Both buttons get the dialog as parent, and Qt makes radio buttons with one parent exclusive.
    // Moving one into a container of its own would let both be checked.
    const auto choice = [&](const char* name, const char* caption, const char* note) {
        auto* button = new QRadioButton(QLatin1String(caption), this);
        button->setObjectName(QLatin1String(name));
        auto* label = new QLabel(QLatin1String(note), this);
        label->setWordWrap(true);
        label->setIndent(20);
        layout->addWidget(button);
        layout->addWidget(label);
        return button;
    };
    m_rbRawVideo = choice("rbRawVideo", "None (rawvideo)", "Larger file size, but no decoder needed to view.");
    m_rbQTRLE = choice("rbQTRLE", "Quicktime RLE (Lossless)", "Smaller file size, but requires qtrle decoder to view.");
    m_rbRawVideo->setChecked(true);
    layout->addStretch(1);
    AddDialogButtons(this, layout);
}
