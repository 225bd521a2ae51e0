#include "uKvWaveViewer.h"

#include "TStream.h"
#include "uCommonLibs.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace {

bool Drawable(int channels, int sampleRate, int bitDepth)
{
    const bool depth = bitDepth == 8 || bitDepth == 16 || bitDepth == 24 || bitDepth == 32;
    return depth && channels >= 1 && sampleRate >= 1;
}

// Full scale of a sample: the value that reaches the edge of its band.
double Divisor(int bitDepth)
{
    switch (bitDepth) {
    case 8: return 127.0;
    case 24: return 8388608.0;
    case 32: return 2147483648.0;
    default: return 32767.0;
    }
}

QString TwoDigits(int64_t n)
{
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

// Little-endian samples of bytes bytes from a stream. Samples are read through a small window:
// closely spaced samples come from one read, far apart ones from a seek and a read of just the
// frame; the stream is never read whole.
class SampleReader {
public:
    SampleReader(TStream& stream, int bytes, int64_t endLimit, int64_t window)
        : m_stream(stream), m_file(dynamic_cast<TFileStream*>(&stream)), m_bytes(bytes), m_endLimit(endLimit),
          m_window(size_t(window)) {}
    int Bytes() const { return m_bytes; }

    // Nothing once the read would pass the end limit or the stream gives less: the data ends there.
    std::optional<int32_t> At(int64_t position)
    {
        if (position + m_bytes > m_endLimit)
            return std::nullopt;
        if (position < m_windowStart || position + m_bytes > m_windowStart + m_windowLength) {
            m_windowStart = position;
            m_windowLength = 0;
            const int64_t want = std::min<int64_t>(int64_t(m_window.size()), m_endLimit - position);
            m_windowLength = std::max<int64_t>(0, ReadAt(position, want));
            if (m_windowLength < m_bytes)
                return std::nullopt;
        }
        const uint8_t* b = m_window.data() + (position - m_windowStart);
        switch (m_bytes) {
        case 1: return int32_t(b[0]) - 128;
        case 2: return int16_t(uint16_t(b[0] | b[1] << 8));
        case 3: return int32_t(uint32_t(b[0] << 8 | b[1] << 16 | uint32_t(b[2]) << 24)) >> 8;
        default: return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
        }
    }

private:
    // A file is read with one positioned read instead of a seek and a read: on long recordings the
    // system calls are most of the drawing's time.
    int64_t ReadAt(int64_t position, int64_t count)
    {
        if (m_file)
            return m_file->ReadAt(position, m_window.data(), count);
        if (m_stream.Seek(position, TSeekOrigin::soBeginning) != position)
            return 0;
        return m_stream.Read(m_window.data(), count);
    }

    TStream& m_stream;
    TFileStream* m_file;
    int m_bytes;
    int64_t m_endLimit;
    std::vector<uint8_t> m_window;
    int64_t m_windowStart = 0;
    int64_t m_windowLength = 0;
};

struct Band {
    int channel;  // 0 first, 1 second
    int base;     // y of the channel's zero
};

// One waveform drawing: which samples are read, how they map to pixels, and which channels show.
struct WavePass {
    int64_t start = 0;    // byte of the first frame
    int64_t xOrigin = 0;  // byte that x counts from
    int64_t endLimit = 0; // bytes from here on are not drawn
    int64_t step = 1;     // bytes between drawn frames
    double pixel2Sample = 0;
    double scale = 0;     // pixels per sample unit
    int width = 0;
    std::vector<Band> bands;
};

// Draws each band's channel as a line through one sample per step, the first band before the
// second. Both bands read the same frames, so each frame is fetched once for both.
void DrawSamples(QPainter& canvas, TStream& stream, int bytes, const WavePass& pass)
{
    constexpr int64_t kWindow = 64 * 1024;
    const int64_t frameSpan = int64_t(bytes) * 2;
    // Closely spaced frames share one window read; beyond 8 frames a window, each is read alone.
    SampleReader reader(stream, bytes, pass.endLimit, pass.step <= kWindow / 8 ? kWindow : frameSpan);

    struct Trace {
        QPoint last;
        QList<QLine> lines;  // drawn as lines: a polyline rasterises its ends a pixel differently
        bool running = true;
        bool dataEnded = false;
    };
    std::vector<Trace> traces(pass.bands.size());
    const int64_t frames = std::clamp<int64_t>((pass.endLimit - pass.start) / pass.step + 1, 1, 1 << 20);
    for (size_t i = 0; i < traces.size(); ++i) {
        traces[i].lines.reserve(qsizetype(frames));
        traces[i].last = QPoint(0, pass.bands[i].base);
        traces[i].running = pass.pixel2Sample > 0;
        traces[i].dataEnded = !traces[i].running;
    }
    const auto anyRunning = [&] {
        return std::any_of(traces.begin(), traces.end(), [](const Trace& t) { return t.running; });
    };
    for (int64_t frame = pass.start; anyRunning(); frame += pass.step) {
        const double sampleIndex = double((frame - pass.xOrigin) / bytes);
        // Rounded half to even; clamped only to keep a runaway column inside int.
        const int x = int(std::clamp(std::nearbyint(sampleIndex / pass.pixel2Sample), -1e7, 1e7));
        for (size_t i = 0; i < traces.size(); ++i) {
            Trace& t = traces[i];
            if (!t.running)
                continue;
            const std::optional<int32_t> value = reader.At(frame + pass.bands[i].channel * bytes);
            if (!value) {
                t.running = false;
                t.dataEnded = true;
                continue;
            }
            const QPoint next(x, int(std::trunc(pass.bands[i].base - *value * pass.scale)));
            t.lines << QLine(t.last, next);
            t.last = next;
            t.running = x < pass.width;
        }
    }

    std::optional<int> firstLastX;
    for (size_t i = 0; i < traces.size(); ++i) {
        const Trace& t = traces[i];
        canvas.drawLines(t.lines);
        const int lastX = t.last.x();
        if (!firstLastX)
            firstLastX = lastX;
        // 16-bit data that ends early runs on flat at its base to the right edge; the second
        // channel's line starts where the first channel's data ended.
        if (bytes == 2 && t.dataEnded && lastX < pass.width)
            canvas.drawLine(QPoint(*firstLastX, pass.bands[i].base), QPoint(pass.width, pass.bands[i].base));
    }
}

std::vector<Band> ChannelsShown(int channels, TChannelType shown, int base1, int base2)
{
    if (channels == 1)
        return {{0, base1}};
    if (channels == 2 && shown == chntLeft)
        return {{0, base1}};
    if (channels == 2 && shown == chntRight)
        return {{1, base2}};
    return {{0, base1}, {1, base2}};
}

}  // namespace

KvWaveViewer::KvWaveViewer(QWidget* owner) : QWidget(owner)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void KvWaveViewer::SetAudioProperties(int channels, int sampleRate, int bitDepth)
{
    FChannels = channels;
    FSampleRate = sampleRate;
    FBitDepth = bitDepth;
}

int64_t KvWaveViewer::DecimationStep(double pixel2Sample, int frameBytes)
{
    int64_t s = int64_t(std::floor(pixel2Sample));
    if (s > 15)
        s /= 15;
    if (s < 1)
        s = frameBytes;
    s -= s % frameBytes;
    return s < 1 ? frameBytes : s;
}

void KvWaveViewer::Forget()
{
    FGotBitmap = false;
    update();
}

bool KvWaveViewer::DrawWave(TStream* stream, int32_t offset, int64_t size)
{
    const int W = width();
    const int H = height();
    if (W <= 0 || H <= 0)
        return false;
    Forget();
    FLowDB = 1000;
    FHighDB = -1000;
    if (!stream || !Drawable(FChannels, FSampleRate, FBitDepth))
        return false;

    const int64_t streamSize = stream->Size();
    const int64_t dataSize = size > 0 ? size : offset > 0 ? streamSize - offset : streamSize;
    if (streamSize < offset)
        return false;
    const int64_t start = offset > 0 ? offset : 0;

    QImage bmp(W, H, QImage::Format_RGB32);
    DrawBackground(bmp);

    const int bytes = FBitDepth / 8;
    const int F = bytes * FChannels;
    const double frames = std::nearbyint(double(dataSize) / F);
    FSampleDataSize = dataSize;
    FTotalSamples = int64_t(frames);
    FDuration = int64_t(std::nearbyint(frames / FSampleRate * 1e6));
    FPixel2Duration = FDuration == 0 ? 1.0 : double(FDuration) / W;

    const bool twoBands = FChannels == 2 && FShowChannel == chntStereo;
    const int base1 = twoBands ? H / 4 : H / 2;
    const int base2 = twoBands ? (H / 4) * 3 : H / 2;
    const int range = twoBands ? H / 2 : H;

    WavePass pass;
    pass.pixel2Sample = frames / W * FChannels;
    FPixel2Sample = pass.pixel2Sample;
    pass.scale = range / Divisor(FBitDepth);
    pass.step = DecimationStep(pass.pixel2Sample, F);
    // Every depth counts x from the first byte drawn, so a skipped header never shifts the wave.
    pass.start = pass.xOrigin = start;
    pass.width = W;
    pass.bands = ChannelsShown(FChannels, FShowChannel, base1, base2);
    {
        QPainter canvas(&bmp);
        canvas.setPen(QPen(FWaveColor, 1));
        // A size beyond the data stops at the first short read, as at the data's end.
        pass.endLimit = dataSize + start;
        DrawSamples(canvas, *stream, bytes, pass);
    }
    if (FShowChannel == chntStereo)
        DrawBaseLine(bmp);
    if (FShowCursor)
        DrawCursor(bmp);
    if (dataSize != 0 && FShowHeader)
        DrawHeader(bmp, double(dataSize) / (double(bytes) * FSampleRate * FChannels));

    FBitmap = bmp;
    FGotBitmap = true;
    update();
    return true;
}

bool KvWaveViewer::DrawFile(const QString& fileName, int32_t offset)
{
    if (!RegularFileExists(fileName)) {
        if (width() > 0 && height() > 0)
            Forget();
        return false;
    }
    try {
        TFileStream file(fileName, fmOpenRead);
        return DrawWave(&file, offset, 0);
    } catch (const EStreamError&) {
        if (width() > 0 && height() > 0)
            Forget();
        return false;
    }
}

bool KvWaveViewer::RenderWave2Bitmap(QImage* bitmap, TStream* stream, int64_t sampleSize, int bitDepth,
                                     int channels, int sampleRate)
{
    if (!stream || !bitmap || bitmap->width() == 0 || bitmap->height() == 0 || sampleSize <= 0)
        return false;
    if (!Drawable(channels, sampleRate, bitDepth) || !Drawable(FChannels, FSampleRate, FBitDepth))
        return false;
    if (stream->Size() == 0)
        return false;
    const int W = bitmap->width();
    const int H = bitmap->height();

    bitmap->fill(FBackColor);
    const bool twoBands = channels == 2;
    const int base1 = twoBands ? H / 4 : H / 2;
    const int base2 = twoBands ? H / 2 + H / 4 : H / 2;
    const int range = twoBands ? H / 2 : H;

    // The argument format sets the scale and the step; the viewer's own depth picks the reader.
    WavePass pass;
    pass.pixel2Sample = double(sampleSize) / W * FChannels;
    pass.scale = range / Divisor(bitDepth);
    pass.step = DecimationStep(pass.pixel2Sample, (bitDepth / 8) * channels);
    pass.width = W;
    pass.endLimit = stream->Position() + sampleSize;
    if (FBitDepth == 32)
        pass.bands = ChannelsShown(FChannels, FShowChannel, base1, base2);
    else if (channels != 1)
        pass.bands = {{0, base1}, {1, base2}};
    else
        pass.bands = {{0, base1}};
    {
        QPainter canvas(bitmap);
        canvas.setPen(QPen(FWaveColor, 1));
        DrawSamples(canvas, *stream, FBitDepth / 8, pass);
    }
    if (FShowChannel == chntStereo)
        DrawBaseLine(*bitmap);
    return true;
}

void KvWaveViewer::Blank()
{
    const int W = width();
    const int H = height();
    if (W <= 0 || H <= 0)
        return;
    if (FBitmap.size() != QSize(W, H))
        FBitmap = QImage(W, H, QImage::Format_RGB32);
    FBitmap.fill(Qt::black);
    QPainter canvas(&FBitmap);
    canvas.setPen(QPen(QColor(0, 255, 0), 1));
    canvas.drawLine(0, H / 2, W, H / 2);
    FGotBitmap = true;
}

void KvWaveViewer::SetCursorPosition(int64_t bytePosition)
{
    // The drawn data spread over the width.
    FCursorX = FSampleDataSize > 0
                   ? int(std::clamp(std::nearbyint(double(bytePosition) * width() / FSampleDataSize), -1e7, 1e7))
                   : 0;
    if (FGotBitmap)
        DrawCursor(FBitmap);
}

void KvWaveViewer::DrawBackground(QImage& bmp) const
{
    bmp.fill(FBackColor);
    QPainter canvas(&bmp);
    canvas.setPen(QPen(FBorderColor, FBorderSize));
    canvas.setBrush(Qt::NoBrush);
    canvas.drawRect(0, 0, bmp.width() - 1, bmp.height() - 1);
}

void KvWaveViewer::DrawBaseLine(QImage& bmp)
{
    const int H = bmp.height();
    XBase = bmp.width();
    YBase = FBaseLineStyle == blsBottom ? H : FBaseLineStyle == blsMid ? H / 2 : 0;
    QPainter canvas(&bmp);
    canvas.setPen(QPen(FBaseLineColor, 1));
    canvas.drawLine(0, YBase, XBase, YBase);
}

void KvWaveViewer::DrawCursor(QImage& bmp) const
{
    QPainter canvas(&bmp);
    // The pen merges into what lies beneath (bitwise or), so the wave stays visible under it.
    canvas.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
    canvas.setPen(QPen(FCursorColor, 1));
    canvas.drawLine(FCursorX, 0, FCursorX, height());
}

void KvWaveViewer::DrawHeader(QImage& bmp, double seconds) const
{
    QPainter canvas(&bmp);
    QFont small = font();
    small.setPixelSize(8);  // 6 points at 96 pixels per inch
    canvas.setFont(small);
    canvas.setPen(FTextColor);
    const int ascent = canvas.fontMetrics().ascent();
    const int W = bmp.width();
    // The labels are placed by the widths the viewer's own font gives them.
    const QFontMetrics own = fontMetrics();
    const QString half = FormatTime(seconds / 2);
    const QString whole = FormatTime(seconds);
    canvas.drawText(0, ascent, QStringLiteral("00:00:00"));
    canvas.drawText((W - own.horizontalAdvance(half)) / 2, ascent, half);
    canvas.drawText(W - own.horizontalAdvance(whole), ascent, whole);
}

void KvWaveViewer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (FGotBitmap)
        painter.drawImage(0, 0, FBitmap);
    else
        painter.fillRect(rect(), FBackColor);
}

QString KvWaveViewer::FormatTime(double seconds)
{
    if (seconds == 0)
        return QStringLiteral("00:00:00");
    const double a = std::fabs(seconds);
    int64_t hours, minutes, secs;
    if (a < 60) {
        hours = 0;
        minutes = 0;
        secs = int64_t(std::nearbyint(a));
    } else {
        hours = int64_t(std::trunc(a / 3600));
        const double inHour = a - double(hours) * 3600;
        minutes = int64_t(std::trunc(inHour / 60));
        secs = int64_t(std::nearbyint(inHour - double(minutes) * 60));
    }
    if (secs == 60) {
        secs = 0;
        ++minutes;
    }
    if (minutes == 60) {
        minutes = 0;
        ++hours;
    }
    return TwoDigits(hours) + ':' + TwoDigits(minutes) + ':' + TwoDigits(secs);
}

QString KvWaveViewer::DurationString() const
{
    if (FDuration == 0)
        return QStringLiteral("00:00:00:00");
    const int64_t hundredths = int64_t(std::nearbyint(std::fabs(double(FDuration)) / 10000.0));
    return TwoDigits(hundredths / 360000) + ':' + TwoDigits(hundredths / 6000 % 60) + ':' +
           TwoDigits(hundredths / 100 % 60) + ':' + TwoDigits(hundredths % 100);
}

// Colour, border and header changes show at once; the base line style only when it changes.
void KvWaveViewer::SetBackColor(const QColor& value) { FBackColor = value; update(); }
void KvWaveViewer::SetBorderColor(const QColor& value) { FBorderColor = value; update(); }
void KvWaveViewer::SetBorderSize(int value) { FBorderSize = value; update(); }
void KvWaveViewer::SetBaseLineColor(const QColor& value) { FBaseLineColor = value; update(); }
void KvWaveViewer::SetZeroLineColor(const QColor& value) { FZeroLineColor = value; update(); }
void KvWaveViewer::SetWaveColor(const QColor& value) { FWaveColor = value; update(); }
void KvWaveViewer::SetTextColor(const QColor& value) { FTextColor = value; update(); }
void KvWaveViewer::SetCursorColor(const QColor& value) { FCursorColor = value; update(); }
void KvWaveViewer::SetHeader(bool value) { FShowHeader = value; update(); }

void KvWaveViewer::SetBaseLineStyle(TBaseLineStyle value)
{
    if (FBaseLineStyle == value)
        return;
    FBaseLineStyle = value;
    update();
}
