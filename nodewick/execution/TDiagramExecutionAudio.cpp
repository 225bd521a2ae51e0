// The audio visualisation renderer: the source's picture on a larger canvas beside or over a
// picture of its sound, either the stored picture of the whole recording with a moving cursor,
// drawn by the encoder's picture hook ("Stream" scope), or the waveform or scrolling spectrum of
// the moment drawn by the encoder's graph, with frequency labels from the hook ("Frame" scope).
#include "TDiagramExecution.h"

#include "uCommonLibs.h"
#include "uMagnifyPixels.h"
#include "uNumberText.h"
#include "uSourceFile.h"

#include <QFileInfo>
#include <QFont>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>

namespace {

// Builds the ffmpeg options for the enlarged canvas and draws into the encoded frames what the
// options alone cannot. RenderAudioVisualisation parses the layout into m_AudioParam2, remembers
// the filter in m_oFilter, has the option text built and starts the job. While the job runs, the
// hook reads those two members for each frame it gets, so they must be filled before the start,
// and both sides take FLock for them. The option and label builders keep no state of their own.
QString Num(int64_t value)
{
    return QString::number(value);
}

const QString kFrameScope = QStringLiteral("Frame");

// The labels' font: 8 points at 96 dots per inch in DejaVu Sans, which every Debian desktop has.
QFont LabelFont()
{
    QFont font(QStringLiteral("DejaVu Sans"));
    // Comes to 10.67 and so to 11 pixels; a pixel size keeps the labels independent of the
    // screen's resolution.
    font.setPixelSize(int(RoundHalfEven(8 * 96.0 / 72.0)));
    return font;
}

}  // namespace

// Replaces the audio part of the output's options by a stream copy where the container allows it.
// "-c:v libx264 -crf 20 -c:a aac -b:a 128k" becomes "-c:v libx264 -crf 20 -c:a copy": whatever
// follows "-c:a" is dropped, so video options have to stand before it.
QString VisualisationAudioOptions(const TSourceFile& source, const TOutputInfo& output)
{
    // By the container's extension: the file's name carries the source's name, whose own
    // extension ("clip_mkv_Magnify.mp4") must not decide.
    const QString extension = QFileInfo(output.FilePath).suffix().toLower();
    // An mkv target takes the copy whatever the codec is; mov and mp4 take it only for AAC.
    const bool copy = ((extension == QLatin1String("mov") || extension == QLatin1String("mp4"))
                       && source.AudioCodec().contains(QLatin1String("aac")))
                      || extension == QLatin1String("mkv");
    if (!copy)
        return output.Params;
    // Options without any "-c:a" keep all of themselves: everything before it is video's.
    const qsizetype audio = output.Params.indexOf(QLatin1String("-c:a"));
    return (audio < 0 ? output.Params : output.Params.left(audio)).trimmed() + " -c:a copy";
}

// Returns one of two forms: a plain "-vf" chain that leaves room for the hook's picture, or, for
// the "Frame" scope, a "-filter_complex" graph that draws the sound itself.
QString AudioVisualisationOptions(const TSourceFile& source, const TFilterInfo& filter, const TAudioParam2& layout,
                                  const QString& audioOptions)
{
    const TRect& v = layout.rVideo;
    const TRect& a = layout.rAudio;
    const QString cW = Num(layout.iCanvasWidth), cH = Num(layout.iCanvasHeight);
    const QString B = ColorToHex(layout.iCanvasColor);
    const QString& I = layout.Interpolation;
    const QString R = source.GetFrameRate();
    const bool waveform = filter.ListName.contains(QLatin1String("Waveform"));
    const bool frameScope = layout.Scope == kFrameScope;
    const QSize sourceSize = waveform && !frameScope ? source.GetFirstFrame().size()
                                                     : QSize(source.Width(), source.Height());
    // A video rectangle of exactly the source's size needs no scale step, only padding to the
    // canvas.
    const bool keepsSize = v.Width() == sourceSize.width() && v.Height() == sourceSize.height();
    const QString vW = Num(v.Width()), vH = Num(v.Height()), vX = Num(v.Left), vY = Num(v.Top);
    const QString rate = " -r " + R + " -s " + cW + "x" + cH;

    if (!frameScope) {
        const QString vf = keepsSize ? "-vf \"pad=width=" + cW + ":height=" + cH + ":x=" + vX + ":y=" + vY
                                           + ":color=" + B + "\" "
                                     : "-vf \"scale=" + vW + ":" + vH + ":flags=" + I + ",pad=" + cW + ":" + cH + ":"
                                           + vX + ":" + vY + ":" + B + "\" ";
        // The pad step already yields a picture of the canvas size, so the waveform's output keeps
        // that size without "-s".
        return waveform ? vf + audioOptions : vf + audioOptions + rate;
    }

    const QString complex = keepsSize ? "-filter_complex \"[0:v]pad=" + cW + ":" + cH + ":" + vX + ":" + vY + ":" + B
                                            + "[bg_with_video];"
                                      : "-filter_complex \"[0:v]scale=" + vW + ":" + vH + ",pad=" + cW + ":" + cH + ":"
                                            + vX + ":" + vY + ":" + B + "[bg_with_video];";
    const QString aW = Num(a.Width()), aH = Num(a.Height());
    QString wave;
    if (waveform) {
        // This text is put directly behind ":colors" in the graph, so it has to bring its own "=".
        const QString K = ExtractParamValue(filter.Params, QStringLiteral(":colors"), QStringLiteral("-")).trimmed();
        // For a single channel, pan first reduces the sound to mono from c0 or c1; otherwise
        // showwaves draws the channels apart.
        if (filter.Params.contains(QLatin1String("=FL")))
            wave = "[0:a]pan=1c|c0=c0[left];[left]showwaves=s=" + aW + "x" + aH + ":mode=p2p:colors" + K + "[vwave];";
        else if (filter.Params.contains(QLatin1String("=FR")))
            wave = "[0:a]pan=1c|c0=c1[right];[right]showwaves=s=" + aW + "x" + aH + ":mode=p2p:colors" + K + "[vwave];";
        else
            wave = "[0:a]showwaves=s=" + aW + "x" + aH + ":mode=p2p:split_channels=1:colors" + K + "[vwave];";
    } else {
        // showspectrumpic yields one picture for the whole sound, showspectrum a video. The
        // replacement works on a copy, so the filter's own text stays as it is; the slide option
        // is appended, so that text must end inside the filter's options.
        wave = QString(filter.Params).replace(QLatin1String("showspectrumpic"), QLatin1String("showspectrum"))
               + ":slide=rscroll[vwave];";
    }
    // An explicit "-map" switches off ffmpeg's own choice of streams, so the sound must be mapped
    // beside the drawn picture.
    return complex + wave + "[bg_with_video][vwave]overlay=" + Num(a.Left) + ":" + Num(a.Top)
           + "[out]\" -map \"[out]\" -map 0:a " + audioOptions + rate;
}

// Scales the time to a column; both times must be in the same unit. With a width of 800, 15 of 60
// seconds give column 200. The end of the recording gives 800, one past the last column, which the
// caller clips away; -1 means no cursor.
int CursorColumn(int width, int64_t t, int64_t duration)
{
    if (duration <= 0)
        return -1;
    return int(RoundHalfEven(double(width) * double(t) / double(duration)));
}

// Places a label every 40 rows upwards from the bottom row U, leaving out T itself; q is hertz per
// row. T = 0, U = 100 and q = 200 give "00.0kHz" at 100, "08.0kHz" at 60 and "16.0kHz" at 20, with
// the locale's decimal point.
std::vector<TFrequencyLabel> FrequencyLabels(int T, int U, double q)
{
    std::vector<TFrequencyLabel> labels;
    const QString point = QLocale().decimalPoint();
    for (int y = U; y > T; y -= 40) {
        const double kHz = RoundHalfEven((U - y) * q / 1000.0, 1);
        QString text = QString::number(kHz, 'f', 1);
        // Pads to two digits before the point. The loop needs the "." to be there, so the locale's
        // point is put in only afterwards.
        while (text.indexOf('.') < 2)
            text.prepend('0');
        labels.push_back({y, text.replace('.', point) + "kHz"});
    }
    return labels;
}

void TDiagramExecution::DrawFrequencyAxis(QImage& bitmap, int X, int T, int U, double q)
{
    const TAudioParam2& p = m_AudioParam2;
    const int aX = p.rAudio.Left, aY = p.rAudio.Top, aW = p.rAudio.Width(), aH = p.rAudio.Height();
    // Only the axis that starts at the picture's top blackens the strip, over the full height.
    // With two axes the upper one must therefore be drawn first, and the lower one leaves its
    // labels alone.
    if (T == aY)
        FillPicture(bitmap, QRect(aX, aY, 35, aH), Qt::black);
    QPainter painter(&bitmap);
    const QFont font = LabelFont();
    const QFontMetrics metrics(font);
    painter.setFont(font);
    for (const TFrequencyLabel& label : FrequencyLabels(T, U, q)) {
        const bool first = label.Y == U;
        // The first line lies on the picture's last row, not below it.
        const int row = first ? label.Y - 1 : label.Y;
        painter.setPen(QPen(QColor(128, 128, 128), 1, Qt::DotLine));
        painter.drawLine(X + 25, row, X + aW + 25, row);
        const int height = metrics.height();
        painter.setPen(Qt::white);
        // drawText wants the baseline, hence the ascent. With a text height of 14, the label for
        // row 60 starts at 53, centred on its line, while the bottom label for row 100 starts at
        // 86 and stays inside the picture.
        painter.drawText(QPoint(X + 2, (first ? label.Y - height : label.Y - height / 2) + metrics.ascent()),
                         label.Text);
    }
}

void TDiagramExecution::FFEncoderAudioVideoOutputHook(TVideoHookFrame& hook)
{
    std::lock_guard lock(FLock);
    // A frame in another pixel format passes undrawn, with Update untouched.
    if (!m_oFilter || hook.Bitmap.format() != QImage::Format_BGR888)
        return;
    const TAudioParam2& p = m_AudioParam2;
    QImage& frame = hook.Bitmap;
    if (p.Scope == kFrameScope) {
        if (m_oFilter->ListName != QLatin1String("Spectrum"))
            return;
        const int aX = p.rAudio.Left, aY = p.rAudio.Top, h = p.rAudio.Height();
        // At a height of 1 the halved height below would be 0 and serve as a divisor.
        if (h <= 1)
            return;
        if (m_oFilter->Params.contains(QLatin1String("combine"))) {
            DrawFrequencyAxis(frame, aX, aY, aY + h, double(p.Freq) / h);
        } else {
            // Uncombined channels lie one above the other, each with the full frequency range in
            // half the rows: 20000 Hz over 400 rows is 50 Hz per row combined, but 100 Hz per row
            // here.
            const double q = double(p.Freq) / (h / 2);
            DrawFrequencyAxis(frame, aX, aY, aY + h / 2, q);
            DrawFrequencyAxis(frame, aX, aY + h / 2, aY + h, q);
        }
        hook.Update = true;
        return;
    }
    const QImage& picture = m_oFilter->bmp;
    const QPoint at(p.rAudio.Left, p.rAudio.Top);
    PastePicture(frame, picture, at);
    const int x = CursorColumn(picture.width(), hook.PtsMicroseconds, m_oFilter->Duration);
    if (x >= 0) {
        // The cursor is two columns wide and is cut at the picture's edge: at column 799 of 800
        // one column remains, at 800 nothing.
        const QRect line = QRect(at.x() + x, at.y(), 2, picture.height()).intersected(QRect(at, picture.size()));
        FillPicture(frame, line, ColorOfValue(m_oFilter->CursorColor));
    }
    hook.Update = true;
}

void TDiagramExecution::RenderAudioVisualisation(TSourceFile& source, TFilterInfo& filter, TOutputInfo& output,
                                                 const QString&)
{
    QString options;
    bool hooked = false;
    {
        // The lock ends with this block, before the job starts, because the hook takes it for
        // every frame.
        std::lock_guard lock(FLock);
        // The member still holds the previous run's layout, so it is reset before parsing.
        DefaultAudioParam2(m_AudioParam2);
        // Only the address is kept, so the filter has to outlive the job's last frame.
        m_oFilter = &filter;
        const QSize first = source.GetFirstFrame().size();
        ParseAudioParam2(filter.Params2, first.width(), first.height(), m_AudioParam2);
        options = AudioVisualisationOptions(source, filter, m_AudioParam2, VisualisationAudioOptions(source, output));
        // Mirrors the hook's own early return: a "Frame" waveform is drawn wholly by the graph and
        // needs no hook.
        hooked = m_AudioParam2.Scope != kFrameScope || filter.ListName == QLatin1String("Spectrum");
    }
    TTaskSetup setup;
    if (hooked) {
        setup = [this](TFFTranscoder& encoder, int task) {
            return encoder.SetVideoOutputHook(task, [this](TVideoHookFrame& frame) {
                FFEncoderAudioVideoOutputHook(frame);
            });
        };
    }
    RunSourceJob(source, output, output.FilePath, options, &FFEncoderAudio, setup);
}
