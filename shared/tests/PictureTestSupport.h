#pragma once
// Pictures for the picture-file and picture-view tests: testsrc2 frames made by ffmpeg, ffmpeg's
// own bgr24 decode of a file to compare with, and the PSNR of two 24-bit pictures.

#include "TestMedia.h"
#include "TestSupport.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace picturetest {

// One testsrc2 frame of the given size as a picture file made by ffmpeg (cached); extra are
// output options (a pixel format, an encoder's quality). testsrc2 draws at even sizes; odd sizes
// come from scaling its picture.
inline QString TestPictureFile(int w, int h, const QString& container, const QStringList& extra = {})
{
    QString source = QString("testsrc2=size=%1x%2:rate=25").arg(w + (w & 1)).arg(h + (h & 1));
    if ((w | h) & 1)
        source += QString(",scale=%1:%2").arg(w).arg(h);
    return vtest::MakeMedia(QStringList{"-f", "lavfi", "-i", source, "-frames:v", "1"} + extra
                                + QStringList{"-update", "1"},
                            container);
}

// ffmpeg's decodes of picture files (each of its size, with the options given) as Format_BGR888
// pictures, made by one process: a process start costs more than these small pictures.
struct TFFmpegDecode {
    QString path;
    int w = 0, h = 0;
    QStringList options;
};
inline std::vector<QImage> FFmpegPictures(const std::vector<TFFmpegDecode>& decodes)
{
    QTemporaryDir folder;
    EXPECT_TRUE(folder.isValid());
    QStringList inputs, outputs;
    for (size_t k = 0; k < decodes.size(); ++k) {
        inputs << "-i" << decodes[k].path;
        outputs << "-map" << QString("%1:v").arg(k) << decodes[k].options << "-frames:v" << "1" << "-f" << "rawvideo"
                << "-pix_fmt" << "bgr24" << folder.filePath(QString("%1.raw").arg(k));
    }
    const vtest::ProcessResult run = vtest::RunFFmpeg(QStringList{"-v", "error", "-y"} + inputs + outputs);
    EXPECT_EQ(run.exitCode, 0) << run.standardError.toStdString();
    std::vector<QImage> pictures;
    for (size_t k = 0; k < decodes.size(); ++k) {
        const int w = decodes[k].w, h = decodes[k].h;
        const QByteArray bytes = vtest::ReadFile(folder.filePath(QString("%1.raw").arg(k)));
        pictures.emplace_back();
        if (bytes.size() != qsizetype(w) * h * 3) {
            ADD_FAILURE() << "ffmpeg gave " << bytes.size() << " bytes for " << w << "x" << h;
            continue;
        }
        QImage picture(w, h, QImage::Format_BGR888);
        for (int y = 0; y < h; ++y)
            std::memcpy(picture.scanLine(y), bytes.constData() + qsizetype(y) * w * 3, size_t(w) * 3);
        pictures.back() = picture;
    }
    return pictures;
}

// ffmpeg's decode of a picture file, with the options given, as a Format_BGR888 picture.
inline QImage FFmpegPicture(const QString& path, int w, int h, const QStringList& options = {})
{
    return FFmpegPictures({{path, w, h, options}}).front();
}

// The testsrc2 frame itself, decoded from a PNG by ffmpeg.
inline QImage TestPicture(int w, int h)
{
    return FFmpegPicture(TestPictureFile(w, h, "png"), w, h);
}

// Peak signal-to-noise ratio in dB of two pictures of one size (compared as 24-bit); infinity when
// equal, 0 when the sizes differ.
inline double PSNR(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 0;
    const QImage x = a.convertToFormat(QImage::Format_BGR888), y = b.convertToFormat(QImage::Format_BGR888);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 3; ++i) {
            const double d = double(p[i]) - double(q[i]);
            sum += d * d;
        }
    }
    if (sum == 0)
        return std::numeric_limits<double>::infinity();
    return 10 * std::log10(255.0 * 255.0 / (sum / (double(x.width()) * x.height() * 3)));
}

}  // namespace picturetest
