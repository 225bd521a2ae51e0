#pragma once
// The settings of an image folder's conversion to video as the Image2Video filter stores them in
// its Internal text: ten "Key=value" fields joined by ":", in a fixed order. The dialog writes the
// text and the renderer reads it, both through this class.

#include <QString>

class TImage2Video {
public:
    // "File", "Created" or "Modified": the order of the images.
    QString SortBy = QStringLiteral("File");
    // Frames per second as the user typed it, with the user's decimal separator.
    QString FrameRate = QStringLiteral("25");
    // Width, "x", height.
    QString Resolution = QStringLiteral("1920x1080");
    // "NN", "BL", "BC" or "None".
    QString Interpolation = QStringLiteral("NN");
    // The background colour as a decimal number, red in the lowest byte.
    QString BkColor = QStringLiteral("0");
    // Images, seconds or folders per clip; "0" makes one clip.
    QString Segmentation = QStringLiteral("0");
    // "Images", "Folders" or "Seconds".
    QString SegmentBy = QStringLiteral("Images");
    // The clip name suffix, or "[FOLDER_NAME]" when cutting by folders.
    QString Naming;
    QString Range;
    // "Yes" or "No": wrap JPEG and PNG pictures without re-encoding where the container allows.
    QString Wrap = QStringLiteral("Yes");

    // Reads the fields by position: the text is split at every ":" and each field loses every
    // occurrence of its key. Fields the text does not reach become empty.
    void Parse(const QString& text);
    // The ten keys and values joined by ":".
    QString AsString() const;
};
