/*
 * Keeps a read-only text box in step with a slider by converting each slider position to its
 * bit-rate text.
 */
#include "uAudioBitRateGroup.h"

#include "uNodeDialogRules.h"

#include <QLineEdit>
#include <QSlider>

TAudioBitRateGroup::TAudioBitRateGroup(QWidget* parent)
    : QObject(parent)
    , m_parts(MakeTrackBarGroup(parent, QStringLiteral("Audio Bitrate (-b:a)"), QStringLiteral("tkQA"),
                                QStringLiteral("edtQA"), 0, kAudioBitRateCount - 1, 3, 2, AudioBitRateText(3)))
{
    connect(m_parts.Bar, &QSlider::valueChanged, this, &TAudioBitRateGroup::tkQAChange);
}

void TAudioBitRateGroup::SetPosition(const QString& rate)
{
    m_parts.Bar->setValue(AudioBitRatePosition(rate));
    // Called directly because setValue emits valueChanged only when the position really changes.
    tkQAChange();
}

void TAudioBitRateGroup::tkQAChange()
{
    m_parts.Box->setText(AudioBitRateText(m_parts.Bar->value()));
}
