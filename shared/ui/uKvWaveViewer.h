#pragma once
// A strip that draws interleaved PCM audio (8, 16, 24 or 32 bits, one or more channels) as a
// waveform, with an optional header of time labels, a base line and a cursor line. It reads the
// samples it draws one by one from a stream, so long recordings are never loaded whole.

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>

class TStream;

enum TBaseLineStyle { blsCustom, blsTop, blsBottom, blsMid };
enum TChannelType { chntStereo, chntLeft, chntRight };

class KvWaveViewer : public QWidget {
public:
    explicit KvWaveViewer(QWidget* owner = nullptr);

    // Stores the format of the samples; draws nothing. Formats that cannot be drawn (a bit depth
    // other than 8, 16, 24 or 32, no channels, no sample rate) are kept but every drawing refuses them.
    void SetAudioProperties(int channels, int sampleRate, int bitDepth);

    // Draws size bytes of samples that begin at offset (size 0: to the stream's end) into a new
    // drawing of the viewer's size and shows it. False, with the background shown, for a viewer of
    // no size, no stream, an offset past the stream's end or a format that cannot be drawn.
    bool DrawWave(TStream* stream, int32_t offset, int64_t size);
    // DrawWave on a file read from offset to its end; False when it cannot be opened.
    bool DrawFile(const QString& fileName, int32_t offset);
    // Draws sampleSize bytes from the stream's start into the caller's bitmap, with the given
    // format for the scale and step but the viewer's own bit depth for reading; leaves the viewer's
    // drawing alone.
    bool RenderWave2Bitmap(QImage* bitmap, TStream* stream, int64_t sampleSize, int bitDepth, int channels,
                           int sampleRate);
    // Makes the drawing black with a lime line across the middle, without repainting.
    void Blank();
    // Moves the cursor to the column of a byte of the last drawing and draws it there, without
    // repainting or erasing the previous one.
    void SetCursorPosition(int64_t bytePosition);

    // "hh:mm:ss" of a number of seconds, rounded half to even.
    static QString FormatTime(double seconds);
    // The byte step between drawn samples for pixel2Sample interleaved samples per pixel: about 15
    // samples a pixel column on long recordings, always whole frames of frameBytes.
    static int64_t DecimationStep(double pixel2Sample, int frameBytes);

    TBaseLineStyle BaseLineStyle() const { return FBaseLineStyle; }
    void SetBaseLineStyle(TBaseLineStyle value);
    QColor BackColor() const { return FBackColor; }
    void SetBackColor(const QColor& value);
    QColor BorderColor() const { return FBorderColor; }
    void SetBorderColor(const QColor& value);
    int BorderSize() const { return FBorderSize; }
    void SetBorderSize(int value);
    QColor BaseLineColor() const { return FBaseLineColor; }
    void SetBaseLineColor(const QColor& value);
    QColor ZeroLineColor() const { return FZeroLineColor; }
    void SetZeroLineColor(const QColor& value);
    QColor WaveColor() const { return FWaveColor; }
    void SetWaveColor(const QColor& value);
    QColor TextColor() const { return FTextColor; }
    void SetTextColor(const QColor& value);
    QColor CursorColor() const { return FCursorColor; }
    void SetCursorColor(const QColor& value);
    bool ShowCursor() const { return FShowCursor; }
    void SetShowCursor(bool value) { FShowCursor = value; }
    bool Header() const { return FShowHeader; }
    void SetHeader(bool value);
    TChannelType Channel() const { return FShowChannel; }
    void SetChannel(TChannelType value) { FShowChannel = value; }
    int Channels() const { return FChannels; }
    void SetChannels(int value) { FChannels = value; }
    int SampleRate() const { return FSampleRate; }
    void SetSampleRate(int value) { FSampleRate = value; }
    int BitDepth() const { return FBitDepth; }
    void SetBitDepth(int value) { FBitDepth = value; }

    // The last drawing as a 24-bit bitmap (it is drawn in 32 bits, which the cursor's raster
    // operation needs).
    QImage Bitmap() const { return FBitmap.convertToFormat(QImage::Format_BGR888); }
    bool GotBitmap() const { return FGotBitmap; }
    int64_t SampleCount() const { return FTotalSamples; }
    int64_t SampleDataSize() const { return FSampleDataSize; }
    double Pixel2Sample() const { return FPixel2Sample; }
    int64_t Duration() const { return FDuration; }  // microseconds
    // "hh:mm:ss:cc" (hundredths) of the last drawing's length.
    QString DurationString() const;
    double Pixel2Duration() const { return FPixel2Duration; }
    int64_t LowDB() const { return FLowDB; }
    int64_t HighDB() const { return FHighDB; }
    int CursorX() const { return FCursorX; }
    int BaseLineEndX() const { return XBase; }
    int BaseLineY() const { return YBase; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Forget();
    void DrawBackground(QImage& bmp) const;
    void DrawBaseLine(QImage& bmp);
    void DrawCursor(QImage& bmp) const;
    void DrawHeader(QImage& bmp, double seconds) const;

    QImage FBitmap;  // Format_RGB32
    bool FGotBitmap = false;
    int64_t FLowDB = 0;
    int64_t FHighDB = 0;
    int64_t FSampleDataSize = 0;
    int64_t FTotalSamples = 0;
    double FPixel2Sample = 0;
    TChannelType FShowChannel = chntStereo;
    int FChannels = 2;
    int FSampleRate = 44100;
    int FBitDepth = 16;
    int64_t FDuration = 0;
    double FPixel2Duration = 0;
    QColor FWaveColor{0, 255, 0};
    QColor FTextColor{255, 255, 0};
    QColor FBackColor{0, 0, 0};
    QColor FBorderColor{0, 0, 0};
    QColor FBaseLineColor{128, 128, 128};
    QColor FZeroLineColor{255, 0, 0};
    QColor FCursorColor{255, 0, 0};
    int FCursorX = 0;
    int FBorderSize = 1;
    bool FShowHeader = false;
    bool FShowCursor = true;
    TBaseLineStyle FBaseLineStyle = blsMid;
    int XBase = 0;
    int YBase = 0;
};
