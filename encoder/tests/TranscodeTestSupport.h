#pragma once
// Items served to the whole-recording transcodes through their pull callback, and the raw
// pictures and samples the tests feed them.

#include "uKvEncoder.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace ttest {

struct TItem {
    QString media;             // "video", "audio", or anything else
    QByteArray data;
    int64_t pts = AV_NOPTS_VALUE;
    int64_t dts = AV_NOPTS_VALUE;
    int tbNum = 0, tbDen = 0;  // 0: leave the job's preset
};

// Serves the items in order, then the end of input; records what the job told it.
class TFeeder {
public:
    std::vector<TItem> items;
    std::vector<int64_t> totalWritten;  // TotalWritten at each call
    std::vector<int64_t> capacities;    // ptrSize on entry at each call

    TGetPacketData Callback()
    {
        return [this](void* ptr, void*, int64_t& ptrSize, int64_t& pts, int64_t& dts, QString& media, int32_t& tbNum,
                      int32_t& tbDen, int64_t total) {
            totalWritten.push_back(total);
            capacities.push_back(ptrSize);
            if (m_Next >= items.size()) {
                ptrSize = 0;
                return;
            }
            const TItem& item = items[m_Next++];
            if (item.data.size() > ptrSize)
                throw std::runtime_error("item larger than the pull buffer");
            std::memcpy(ptr, item.data.constData(), size_t(item.data.size()));
            ptrSize = item.data.size();
            pts = item.pts;
            dts = item.dts;
            media = item.media;
            if (item.tbDen != 0) {
                tbNum = item.tbNum;
                tbDen = item.tbDen;
            }
        };
    }

private:
    size_t m_Next = 0;
};

// A bottom-up BGR24 bitmap (rows padded to 4 bytes) from top-down packed BGR24 rows.
inline QByteArray BottomUpBGR(const QByteArray& topDown, int width, int height)
{
    const int stride = (width * 3 + 3) & ~3;
    QByteArray result(qsizetype(stride) * height, '\0');
    for (int y = 0; y < height; ++y)
        std::memcpy(result.data() + qsizetype(height - 1 - y) * stride, topDown.constData() + qsizetype(y) * width * 3,
                    size_t(width) * 3);
    return result;
}

// Interleaved s16 samples: a tone per channel, different per channel, continuing from `start`.
inline QByteArray ToneS16(int samples, int channels, int rate, int64_t start = 0, double amplitude = 0.5)
{
    QByteArray data(qsizetype(samples) * channels * 2, '\0');
    auto* out = reinterpret_cast<int16_t*>(data.data());
    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * channels + c] = int16_t(
                std::lround(amplitude * 32767 * std::sin(2 * M_PI * (440.0 + 110 * c) * double(start + i) / rate)));
    return data;
}

// Decoded by the ffmpeg command line to interleaved s16 at the given rate (0: the stream's own).
inline QByteArray DecodedS16(const QString& path, int rate = 0)
{
    QStringList args = {"-v", "error", "-i", path, "-map", "0:a:0", "-f", "s16le"};
    if (rate > 0)
        args << "-ar" << QString::number(rate);
    return vtest::RunFFmpeg(args << "-").standardOutput;
}

}  // namespace ttest
