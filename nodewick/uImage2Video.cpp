#include "uImage2Video.h"

#include <QStringList>

#include <array>

namespace {

// The keys in the order of the text, with the field each one holds.
struct TImage2VideoField {
    const char* key;
    QString TImage2Video::*value;
};

constexpr std::array<TImage2VideoField, 10> kFields = {{
    {"SortBy=", &TImage2Video::SortBy},
    {"FrameRate=", &TImage2Video::FrameRate},
    {"Resolution=", &TImage2Video::Resolution},
    {"Interpolation=", &TImage2Video::Interpolation},
    {"BkColor=", &TImage2Video::BkColor},
    {"Segmentation=", &TImage2Video::Segmentation},
    {"SegmentBy=", &TImage2Video::SegmentBy},
    {"Naming=", &TImage2Video::Naming},
    {"Range=", &TImage2Video::Range},
    {"Wrap=", &TImage2Video::Wrap},
}};

}  // namespace

void TImage2Video::Parse(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    for (size_t i = 0; i < kFields.size(); ++i) {
        QString field = qsizetype(i) < parts.size() ? parts.at(qsizetype(i)) : QString();
        this->*kFields[i].value = field.remove(QLatin1String(kFields[i].key));
    }
}

QString TImage2Video::AsString() const
{
    QStringList parts;
    for (const TImage2VideoField& field : kFields)
        parts << QLatin1String(field.key) + this->*field.value;
    return parts.join(QLatin1Char(':'));
}
