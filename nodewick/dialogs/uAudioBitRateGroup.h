#pragma once
// The "Audio Bitrate (-b:a)" group of the MP3 and MP4 dialogs: a bar over the sixteen rates of
// the bit-rate table and the read-only box showing the rate of its position.

#include "uDialogParts.h"

#include <QObject>

class TAudioBitRateGroup : public QObject {
    Q_OBJECT
public:
    explicit TAudioBitRateGroup(QWidget* parent);

    QGroupBox* Group() const { return m_parts.Group; }
    QSlider* tkQA() const { return m_parts.Bar; }
    QLineEdit* edtQA() const { return m_parts.Box; }

    // Places the bar at a rate text of the table ("128k"); a text not in it gives 192k.
    void SetPosition(const QString& rate);

private:
    // The box shows the rate of the bar's position.
    void tkQAChange();

    TTrackBarGroup m_parts;
};
