/*
 * Lets the user choose a new sound track for a video, showing the old and the new one as wave
 * pictures and playing either. LoadFile comes first and has the source's picture made;
 * LoadReplacement then sizes the new picture on the scale of that one. A single job makes both:
 * its end starts a timer, whose tick runs DrawWaves, and m_GetWave tells which picture has
 * arrived. The two players are started and paused together, and SetVolumes decides which is heard.
 * When the dialog closes, done first ends the job and stops the players.
 */
#include "udlgReplaceAudio.h"

#include "FFmpegHolders.h"
#include "uAudioPictureJob.h"
#include "uLocalMediaInput.h"
#include "uMediaPlayer.h"
#include "uPictureView.h"
#include "uSourceFile.h"

#include <QCheckBox>
#include <QDebug>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int kFullVolume = 128;

// Lanczos resampling of a 24-bit picture to w x h through swscale; the picture itself when the
// size already fits or swscale refuses.
QImage Resampled(const QImage& picture, int w, int h)
{
    if (picture.isNull() || w <= 0 || h <= 0 || picture.size() == QSize(w, h))
        return picture;
    // This format has the same byte order as swscale's BGR24, so the pixels can be passed without
    // another copy.
    const QImage source = picture.convertToFormat(QImage::Format_BGR888);
    ff::Sws sws(sws_getContext(source.width(), source.height(), AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_BGR24,
                               SWS_LANCZOS, nullptr, nullptr, nullptr));
    if (!sws)
        return picture;
    QImage result(w, h, QImage::Format_BGR888);
    const uint8_t* srcData[4] = {source.constBits(), nullptr, nullptr, nullptr};
    // The row length is passed separately because QImage pads rows to 4 bytes: 5 pixels take 15
    // bytes but a row takes 16.
    const int srcStride[4] = {int(source.bytesPerLine()), 0, 0, 0};
    uint8_t* dstData[4] = {result.bits(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(result.bytesPerLine()), 0, 0, 0};
    // swscale returns the number of rows written. Any other count than h would leave undefined
    // rows in the result, so the unscaled picture is returned.
    if (sws_scale(sws.get(), srcData, srcStride, 0, source.height(), dstData, dstStride) != h)
        return picture;
    return result;
}

// The text in white on black at the picture's top left corner.
void WriteText(QImage& picture, const QString& text)
{
    QPainter painter(&picture);
    // Fills the ground behind the letters, which keeps them readable over the wave.
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::black);
    painter.setPen(Qt::white);
    const QFontMetrics metrics(painter.font());
    // The y given to drawText is the baseline; at 0 the letters would lie above the picture.
    painter.drawText(QPoint(0, metrics.ascent()), text);
}

// Seconds with a point, as FFmpeg's duration options read them.
QString SecondsText(int64_t us)
{
    // QString::number writes a point whatever the locale is: 1500000 gives "1.500000".
    return QString::number(double(us) / 1e6, 'f', 6);
}

}  // namespace

TdlgReplaceAudio::TdlgReplaceAudio(QWidget* parent)
    : QDialog(parent), m_Job(std::make_unique<TAudioPictureJob>()), m_FFPlayer(std::make_unique<TMediaPlayer>()),
      m_FFPlayer1(std::make_unique<TMediaPlayer>())
{
    // Must come first, as the connections below use the timer and the views it creates.
    BuildForm();
    connect(m_Job.get(), &TAudioPictureJob::ended, this, &TdlgReplaceAudio::JobEnded);
    connect(tmrDrawWaves, &QTimer::timeout, this, &TdlgReplaceAudio::DrawWaves);
    // Silent from the start, since the form opens with "Original" checked.
    m_FFPlayer1->SetVolume(0);
    connect(m_FFPlayer.get(), &TMediaPlayer::fileOpened, this, [this](qint64 duration) { Wave1_Duration = duration; });
    connect(m_FFPlayer1.get(), &TMediaPlayer::fileOpened, this, [this](qint64 duration) {
        Wave2_Duration = duration;
        // Pixels for each microsecond: a view 640 wide and a sound of 10 seconds give 0.000064.
        // Zero stands for no scale, and SeekTo then does nothing.
        m_pixel2duration = duration > 0 ? double(Wave2->width()) / double(duration) : 0;
    });
    connect(m_FFPlayer.get(), &TMediaPlayer::stateChanged, this,
            [this](TMediaPlayer::TPlayState state) { PlayerState(false, int(state)); });
    connect(m_FFPlayer1.get(), &TMediaPlayer::stateChanged, this,
            [this](TMediaPlayer::TPlayState state) { PlayerState(true, int(state)); });
    connect(m_FFPlayer1.get(), &TMediaPlayer::position, this, [this](qint64 ptsUs, qint64) { MoveCursor(ptsUs); });
    // The player reports positions with pictures only; a sound file's position is read from its
    // clock while it plays.
    m_tmrPosition = new QTimer(this);
    // Moves the cursor about 25 times a second.
    m_tmrPosition->setInterval(40);
    connect(m_tmrPosition, &QTimer::timeout, this, [this] {
        if (m_FFPlayer1->IsOpen() && !m_FFPlayer1->IsPaused() && !m_FFPlayer1->StreamInfo().HasVideo)
            MoveCursor(m_FFPlayer1->MasterClockUs());
    });
}

TdlgReplaceAudio::~TdlgReplaceAudio()
{
    // The players' threads and the job's worker end before the dialog's parts go.
    m_FFPlayer->SetVolume(0);
    m_FFPlayer1->SetVolume(0);
    m_FFPlayer->Close();
    m_FFPlayer1->Close();
    m_Job.reset();
}

void TdlgReplaceAudio::BuildForm()
{
    setWindowTitle(QStringLiteral("Replace audio"));
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint);
    resize(640, 309);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    lblCaption = new QLabel(QStringLiteral("Replace existing audio stream data with new audio data."), this);
    lblCaption->setContentsMargins(6, 4, 6, 4);
    layout->addWidget(lblCaption);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setMinimumHeight(60);
    layout->addWidget(Panel1, 1);
    // Both views pass their events to this dialog's eventFilter, which does the seeking and the
    // dropping in place of the views' own mouse modes.
    for (TPictureView** view : {&Wave1, &Wave2}) {
        *view = new TPictureView(Panel1);
        (*view)->SetBackgroundColor(Qt::black);
        (*view)->SetMouseModes({});
        (*view)->installEventFilter(this);
    }
    Wave1->setObjectName(QStringLiteral("Wave1"));
    Wave2->setObjectName(QStringLiteral("Wave2"));
    // Drops are for the replacement, so just the lower view takes them.
    Wave2->setAcceptDrops(true);
    // In no layout: PlaceWaves sets its size and MoveCursor its place.
    pnlCursor = new QWidget(Panel1);
    pnlCursor->setObjectName(QStringLiteral("pnlCursor"));
    pnlCursor->setAutoFillBackground(true);
    QPalette red = pnlCursor->palette();
    red.setColor(QPalette::Window, Qt::red);
    pnlCursor->setPalette(red);
    // Without this the cursor would catch the mouse where it covers a view, and a drag across it
    // would break off.
    pnlCursor->setAttribute(Qt::WA_TransparentForMouseEvents);
    pnlCursor->move(0, 0);
    // Installed once the views and the cursor exist, because a resize of the panel runs
    // PlaceWaves, which uses all three.
    Panel1->installEventFilter(this);

    Panel2 = new QWidget(this);
    auto* bottom = new QHBoxLayout(Panel2);
    bottom->setContentsMargins(6, 4, 6, 6);
    auto* toolBar = new QToolBar(Panel2);
    tbbPlay = new QToolButton(toolBar);
    tbbPlay->setToolTip(QStringLiteral("Play"));
    toolBar->addWidget(tbbPlay);
    SetPlaySymbol(false);
    bottom->addWidget(toolBar);
    bottom->addWidget(new QLabel(QStringLiteral("Playing audio:"), Panel2));
    optOriginal = new QRadioButton(QStringLiteral("Original"), Panel2);
    optReplaced = new QRadioButton(QStringLiteral("Replaced"), Panel2);
    optOriginal->setChecked(true);
    bottom->addWidget(optOriginal);
    bottom->addWidget(optReplaced);
    m_chkSilence = new QCheckBox(QStringLiteral("Silence"), Panel2);
    bottom->addWidget(m_chkSilence);
    bottom->addStretch(1);
    btnBrowse = new QPushButton(QStringLiteral("Browse..."), Panel2);
    // Stays off until LoadFile finds no sound or the source's picture job has ended.
    btnBrowse->setEnabled(false);
    btnOK = new QPushButton(QStringLiteral("OK"), Panel2);
    btnClose = new QPushButton(QStringLiteral("Close"), Panel2);
    // With this off for all three buttons, Enter does not press one of them by chance.
    btnOK->setAutoDefault(false);
    btnClose->setAutoDefault(false);
    btnBrowse->setAutoDefault(false);
    bottom->addWidget(btnBrowse);
    bottom->addWidget(btnOK);
    bottom->addWidget(btnClose);
    layout->addWidget(Panel2);

    // DrawWaves stops this timer on its first tick, so each start gives one call.
    tmrDrawWaves = new QTimer(this);
    tmrDrawWaves->setInterval(50);

    // One click toggles both players, which keeps them in step.
    connect(tbbPlay, &QToolButton::clicked, this, [this] {
        m_FFPlayer->TogglePause();
        m_FFPlayer1->TogglePause();
    });
    // The clicked signal does not come from setChecked, so code that checks a button has to call
    // SetVolumes itself, as LoadFile does.
    connect(optOriginal, &QRadioButton::clicked, this, &TdlgReplaceAudio::SetVolumes);
    connect(optReplaced, &QRadioButton::clicked, this, &TdlgReplaceAudio::SetVolumes);
    connect(m_chkSilence, &QCheckBox::clicked, this, &TdlgReplaceAudio::chkSilenceClick);
    connect(btnBrowse, &QPushButton::clicked, this, &TdlgReplaceAudio::btnBrowseClick);
    connect(btnOK, &QPushButton::clicked, this, &TdlgReplaceAudio::btnOKClick);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::reject);
}

// Gives each wave half of the panel with a gap between them. A height of 200 gives two views of 99
// rows, at 0 and 101. The minimum of 1 keeps a very low panel from producing an empty or negative
// size.
void TdlgReplaceAudio::PlaceWaves()
{
    const int a = int(std::lround(Panel1->height() * 0.5));
    Wave1->setGeometry(0, 0, Panel1->width(), std::max(a - 1, 1));
    Wave2->setGeometry(0, a + 1, Panel1->width(), std::max(a - 1, 1));
    pnlCursor->resize(2, Panel1->height());
    // Keeps the cursor above the two views.
    pnlCursor->raise();
    // The pictures are stretched to the views.
    if (!m_Wave1Made.isNull())
        ShowWave1();
    else if (m_Wave1NoAudio)
        ShowNoAudio();
    // Both pictures are stretched again from the ones kept after the job, not from what the views
    // show, so repeated resizing adds no blur.
    if (!m_Wave2Prepared.isNull())
        ShowWave2();
    // The scale depends on the view's width and has to follow it.
    if (Wave2_Duration > 0)
        m_pixel2duration = double(Wave2->width()) / double(Wave2_Duration);
}

// Options for FFmpeg with the video as input 0 and the new sound as input 1: the first video
// stream is copied without encoding, the first audio stream comes from the second file, and the
// output ends with the shorter one.
QString TdlgReplaceAudio::GetParams()
{
    return QStringLiteral("-c:v copy -map 0:v:0 -map 1:a:0 -shortest");
}

// Builds the filter followed by the output option for a single frame. Two channels are drawn as
// two lanes, one above the other; any other number is drawn as one lane. DrawWaves relies on this
// when it places its zero lines.
QString TdlgReplaceAudio::WaveFilterText(int w, int h, int channels)
{
    const QString size = QString::number(w) + "x" + QString::number(h);
    if (channels == 2)
        return "aformat=channel_layouts=stereo,compand=gain=1,showwavespic=s=" + size +
               ":split_channels=1:colors=0x15FF15|0x15FF15 -frames:v 1";
    return "compand=gain=1,showwavespic=s=" + size + ":colors=0x15FF15 -frames:v 1";
}

// Returns false when the file cannot be opened or probed. A file without sound returns true with
// AudioStreamIndex at -1, so callers have to test that as well.
bool TdlgReplaceAudio::ReadAudioValues(const QString& file, TAudioValues& values)
{
    ff::InputFormat input;
    if (OpenLocalMediaInput(file, input) < 0 || avformat_find_stream_info(input.get(), nullptr) < 0)
        return false;
    AVFormatContext* ctx = input.get();
    values.VideoStreamIndex = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    // A missing stream is reported as a negative error code, which is turned into the plain -1.
    if (values.VideoStreamIndex < 0)
        values.VideoStreamIndex = -1;
    values.AudioStreamIndex = -1;
    // Takes the first audio stream, not the one FFmpeg rates best, in line with the first audio
    // stream that GetParams maps.
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            values.AudioStreamIndex = int(i);
            break;
        }
    if (values.AudioStreamIndex < 0)
        return true;
    const AVStream* stream = ctx->streams[values.AudioStreamIndex];
    // Converts from the stream's time base to microseconds: 441000 ticks of 1/44100 second give
    // 10000000. The container's duration, used when the stream has none, is in microseconds
    // already.
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        values.DurationUs = av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q);
    else if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0)
        values.DurationUs = ctx->duration;
    values.Channels = stream->codecpar->ch_layout.nb_channels;
    values.BitRate = stream->codecpar->bit_rate;
    values.SampleRate = stream->codecpar->sample_rate;
    return true;
}

// Shows the source. With sound it opens the player and starts the picture job, and DrawWaves
// brings the buttons back. Without sound no job runs, so the buttons are set here.
void TdlgReplaceAudio::LoadFile(TSourceFile* oSource, TFilterInfo* oFilter)
{
    m_oSource = oSource;
    m_oFilter = oFilter;
    if (!m_oSource)
        return;
    Wave1_Duration = 0;
    Wave1_Channels = 0;
    Wave1_BitDepth = 0;
    Wave1_SampleRate = 0;
    const QString file = m_oSource->FilePath();
    TAudioValues values;
    if (!ReadAudioValues(file, values))
        return;
    Wave1_VideoStreamIndex = values.VideoStreamIndex;
    if (values.AudioStreamIndex < 0) {
        m_Wave1NoAudio = true;
        ShowNoAudio();
        // OK stays off until a replacement's picture job has ended or Silence is clicked.
        btnOK->setEnabled(false);
        tbbPlay->setEnabled(false);
        // SeekTo also reads this state and leaves the source's player alone.
        optOriginal->setEnabled(false);
        btnClose->setEnabled(true);
        btnBrowse->setEnabled(true);
        optReplaced->setChecked(true);
        SetVolumes();
        return;
    }
    Wave1_ShortDur = values.DurationUs;
    Wave1_Channels = values.Channels;
    // This field receives the stream's bit rate, not a sample depth.
    Wave1_BitDepth = values.BitRate;
    Wave1_SampleRate = values.SampleRate;
    Wave1_AudioStreamIndex = values.AudioStreamIndex;
    // If the player cannot open the file, the duration stays 0 and the wave picture is still made.
    if (m_FFPlayer->Open(file, QString(), QString(), true) && m_FFPlayer->DurationUs() > 0)
        Wave1_Duration = m_FFPlayer->DurationUs();
    SetVolumes();
    // 0 marks the coming picture as the source's. It is set before the job starts, because
    // DrawWaves reads it when the job has ended.
    m_GetWave = 0;
    // The width asked for here sets the time scale that LoadReplacement measures against.
    MakeWavePicture(file, QStringLiteral("-vn"), Wave1->width(), Wave1->height(), Wave1_Channels);
}

// Takes a new sound file, from the file dialog or a drop. Since one job serves both pictures, a
// call is ignored while a picture is being made or drawn, and also while the dialog closes.
void TdlgReplaceAudio::LoadReplacement(const QString& file)
{
    if (m_bBusy || m_Job->IsRunning() || m_bDrawingWave || m_Closing)
        return;
    Wave2_Duration = 0;
    Wave2_Channels = 0;
    Wave2_BitDepth = 0;
    Wave2_SampleRate = 0;
    TAudioValues values;
    if (!ReadAudioValues(file, values) || values.AudioStreamIndex < 0)
        return;
    m_ReplaceFile = file;
    Wave2_ShortDur = values.DurationUs;
    Wave2_Channels = values.Channels;
    Wave2_BitDepth = values.BitRate;
    Wave2_SampleRate = values.SampleRate;
    Wave2_AudioStreamIndex = values.AudioStreamIndex;

    // The replacement is drawn on the source track's time scale. A longer one is read only as far
    // as the source track goes: the part that shows, without a picture as wide as its length.
    int width = Wave2->width();
    QString inputOptions = QStringLiteral("-vn");
    // Without the source track's picture (none made, or no sound) the view's width.
    if (Wave1_ShortDur > 0 && Wave1_Width > 0) {
        // With a source of 60 seconds drawn 600 pixels wide, a replacement of 30 seconds gets 300
        // pixels. One of 90 seconds gets 600, of which just the first 60 seconds are read.
        if (Wave2_ShortDur > Wave1_ShortDur) {
            width = Wave1_Width;
            // DrawWaves recognises a shortened replacement by finding " -t " in the options, so
            // the spaces around it matter.
            inputOptions += " -t " + SecondsText(Wave1_ShortDur);
        } else {
            width = int(std::lround(double(Wave1_Width) * double(Wave2_ShortDur) / double(Wave1_ShortDur)));
        }
    }
    // The earlier replacement is closed and its scale cleared, so that SeekTo ignores the mouse
    // until the new duration is known.
    m_FFPlayer1->Close();
    m_pixel2duration = 0;
    if (m_FFPlayer1->Open(file, QString(), QString(), true) && m_FFPlayer1->DurationUs() > 0) {
        Wave2_Duration = m_FFPlayer1->DurationUs();
        m_pixel2duration = double(Wave2->width()) / double(Wave2_Duration);
    }
    SetVolumes();
    // 1 marks the coming picture as the replacement's.
    m_GetWave = 1;
    // A replacement shorter than a pixel of the source's picture still gets one column.
    MakeWavePicture(file, inputOptions, std::max(width, 1), Wave1->height(), Wave2_Channels);
}

// Starts the job and returns at once; the picture arrives later through JobEnded and DrawWaves. If
// the job does not start, the result is false and the buttons keep their state.
bool TdlgReplaceAudio::MakeWavePicture(const QString& file, const QString& inputOptions, int w, int h, int channels)
{
    // Kept because DrawWaves reads the options back after the job has ended.
    m_LastInputOptions = inputOptions;
    m_LastFilterText = WaveFilterText(w, h, channels);
    if (!m_Job->Start(file, inputOptions, m_LastFilterText)) {
        qDebug() << m_Job->ErrorText();
        return false;
    }
    SetJobButtonsEnabled(false);
    return true;
}

// Turns the buttons off for the time of a job and on after it. Even then Browse stays off while
// Silence is ticked, and Play needs at least one open player.
void TdlgReplaceAudio::SetJobButtonsEnabled(bool enabled)
{
    btnOK->setEnabled(enabled);
    btnClose->setEnabled(enabled);
    btnBrowse->setEnabled(enabled && !m_chkSilence->isChecked());
    tbbPlay->setEnabled(enabled && (m_FFPlayer->IsOpen() || m_FFPlayer1->IsOpen()));
}

// Leaves the reading to the timer's tick instead of doing it inside the job's signal. While
// closing nothing is started, because done has already stopped the timer.
void TdlgReplaceAudio::JobEnded(bool /*failed*/)
{
    // A failed job is found in the tick, where the buttons come back.
    if (!m_Closing)
        tmrDrawWaves->start();
}

// Takes the finished picture and fits it to the source's width, so that equal distances in both
// views mean equal times. When no picture can be read, the views stay as they are and just the
// buttons come back.
void TdlgReplaceAudio::DrawWaves()
{
    tmrDrawWaves->stop();
    if (m_bDrawingWave || m_Closing)
        return;
    m_bDrawingWave = true;
    QImage picture;
    if (m_Job->ReadPicture(picture)) {
        if (m_GetWave == 0) {
            Wave1_Width = picture.width();
            Wave1_Height = picture.height();
            m_Wave1Made = picture;
            m_Wave1NoAudio = false;
            ShowWave1();
        } else {
            Wave2_Width = picture.width();
            Wave2_Height = picture.height();
            m_Wave2Made = picture;
            QString suffix;
            if (Wave1_Width == 0) {
                // Without a source picture there is no width to compare with, so the new one is
                // kept whole.
                suffix = QStringLiteral(" is longer");
            } else if (Wave2_Width > Wave1_Width || m_LastInputOptions.contains(QLatin1String(" -t "))) {
                // A replacement read with the time limit is about as wide as the source's picture,
                // so its width alone would not show that it is longer. The option tells it.
                suffix = QStringLiteral(" is longer");
                picture = picture.copy(0, 0, std::min(Wave1_Width, picture.width()), picture.height());
            } else if (Wave2_Width < Wave1_Width) {
                suffix = QStringLiteral(" is shorter");
                // The missing time is filled with black and a green zero line, so it looks like
                // silence. With a height of 100, two channels get lines at 25 and 75, one lane
                // gets 50.
                const int H = Wave2_Height;
                QImage padded(Wave1_Width, Wave2->height(), QImage::Format_BGR888);
                padded.fill(Qt::black);
                QPainter painter(&padded);
                painter.drawImage(0, 0, picture);
                painter.setPen(QColor(0, 255, 0));
                const QList<int> zeroLines = Wave2_Channels == 2 ? QList<int>{H / 4, H / 2 + H / 4} : QList<int>{H / 2};
                for (int y : zeroLines)
                    painter.drawLine(0, y, Wave1_Width - 1, y);
                // The painter has to let go of the image before picture shares it.
                painter.end();
                picture = padded;
            }
            // Kept in its cropped or padded form, so PlaceWaves can stretch it again without
            // repeating these steps.
            m_Wave2Prepared = picture;
            m_Wave2Text = "New Audio" + suffix;
            ShowWave2();
        }
    }
    // Reached after a failed job too; without it the buttons would stay off.
    SetJobButtonsEnabled(true);
    m_bDrawingWave = false;
    SetPlaySymbol(false);
}

void TdlgReplaceAudio::ShowWave1()
{
    // When the size already fits, this shares its pixels with the kept picture. Painting the text
    // detaches the copy, so the kept picture stays without text and can be stretched again.
    QImage shown = Resampled(m_Wave1Made, Wave1->width(), Wave1->height());
    m_Wave1Text = QStringLiteral("Original Audio");
    WriteText(shown, m_Wave1Text);
    Wave1->SetPicture(shown);
    // The picture already has the view's size, so it is shown pixel for pixel.
    Wave1->SetZoom(100);
    Wave1->Update();
}

void TdlgReplaceAudio::ShowWave2()
{
    QImage shown = Resampled(m_Wave2Prepared, Wave2->width(), Wave2->height());
    WriteText(shown, m_Wave2Text);
    Wave2->SetPicture(shown);
    Wave2->SetZoom(100);
    Wave2->Update();
}

void TdlgReplaceAudio::ShowNoAudio()
{
    // At least 1 by 1, because an image without size could not be painted on.
    QImage picture(std::max(Wave1->width(), 1), std::max(Wave1->height(), 1), QImage::Format_BGR888);
    picture.fill(Qt::black);
    m_Wave1Text = QStringLiteral("No Audio");
    WriteText(picture, m_Wave1Text);
    Wave1->SetPicture(picture);
    Wave1->SetZoom(100);
    Wave1->Update();
}

void TdlgReplaceAudio::SetPlaySymbol(bool pause)
{
    m_PlayShowsPause = pause;
    // BuildForm calls this before the position timer is created, hence the first test. The second
    // starts or stops the timer just when the state changes.
    if (m_tmrPosition && pause != m_tmrPosition->isActive())
        pause ? m_tmrPosition->start() : m_tmrPosition->stop();
    tbbPlay->setIcon(style()->standardIcon(pause ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
}

void TdlgReplaceAudio::SetVolumes()
{
    // Both players keep playing in step; the one not listened to is silent.
    const bool original = optOriginal->isChecked();
    m_FFPlayer->SetVolume(original ? kFullVolume : 0);
    m_FFPlayer1->SetVolume(original ? 0 : kFullVolume);
}

// With a replacement open, only events of its player pass; with none open, only those of the
// source's player. This way the button never follows two players at once.
void TdlgReplaceAudio::PlayerState(bool replacement, int state)
{
    // The replacement's player drives the button; the source's only while there is none.
    if (replacement != m_FFPlayer1->IsOpen())
        return;
    switch (TMediaPlayer::TPlayState(state)) {
    case TMediaPlayer::TPlayState::Play:
    case TMediaPlayer::TPlayState::Resume: SetPlaySymbol(true); break;
    case TMediaPlayer::TPlayState::Pause:
    case TMediaPlayer::TPlayState::Step:
    case TMediaPlayer::TPlayState::Stop: SetPlaySymbol(false); break;
    // The end sends both open players back to 0, so the next Play starts them together from the
    // left edge.
    case TMediaPlayer::TPlayState::End:
        SetPlaySymbol(false);
        for (TMediaPlayer* player : {m_FFPlayer.get(), m_FFPlayer1.get()})
            if (player->IsOpen()) {
                player->Pause();
                player->SeekTime(0);
            }
        pnlCursor->move(0, 0);
        break;
    }
}

// The panel's full width stands for the replacement's duration: at 640 pixels and 10 seconds, the
// position 2.5 seconds lies at 160. Without a duration there is nothing to divide by, and the
// cursor stays.
void TdlgReplaceAudio::MoveCursor(int64_t positionUs)
{
    if (Wave2_Duration <= 0)
        return;
    pnlCursor->move(int(std::lround(double(Panel1->width()) * double(positionUs) / double(Wave2_Duration))), 0);
}

void TdlgReplaceAudio::SeekTo(int x)
{
    // No scale before the replacement's player has opened its file.
    if (m_pixel2duration <= 0 || Wave2_Duration <= 0)
        return;
    // The way back from pixels to microseconds: at 0.000064 pixels each, 160 gives 2500000. A drag
    // past the left edge counts as 0.
    const int64_t t = std::llround(std::max(x, 0) / m_pixel2duration);
    // Each player is moved only to a time within its own length, so a drag beyond the end of the
    // shorter one moves the longer alone.
    if (optOriginal->isEnabled() && m_FFPlayer->IsOpen() && t <= Wave1_Duration)
        m_FFPlayer->SeekTime(t);
    if (t <= Wave2_Duration)
        m_FFPlayer1->SeekTime(t);
}

// Returning true keeps an event from the view, false lets the view have it. The panel's resize is
// passed on after the waves have been placed.
bool TdlgReplaceAudio::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Panel1) {
        if (event->type() == QEvent::Resize)
            PlaceWaves();
        return false;
    }
    if (watched != Wave1 && watched != Wave2)
        return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Wheel: return true;  // no zoom
    case QEvent::MouseButtonPress:
    // Pressing just sets the flag; the seeking happens while the mouse moves with the button held.
    case QEvent::MouseButtonDblClick: m_mouseDown = true; return true;
    case QEvent::MouseButtonRelease: m_mouseDown = false; return true;
    case QEvent::MouseMove:
        if (m_mouseDown)
            SeekTo(int(static_cast<QMouseEvent*>(event)->position().x()));
        return true;
    case QEvent::DragEnter:
    case QEvent::DragMove:
        if (watched == Wave2) {
            // Drag enter and drag move events both derive from QDropEvent, so one cast serves
            // both. A drop is allowed exactly when Browse is.
            auto* drag = static_cast<QDropEvent*>(event);
            if (drag->mimeData()->hasUrls() && btnBrowse->isEnabled())
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        return false;
    case QEvent::Drop:
        if (watched == Wave2) {
            auto* drop = static_cast<QDropEvent*>(event);
            // Links that are not local files are left out; the order of the rest is kept, since
            // the first one is loaded.
            QStringList files;
            for (const QUrl& url : drop->mimeData()->urls())
                if (url.isLocalFile())
                    files << url.toLocalFile();
            drop->acceptProposedAction();
            // Loaded after the drag has ended, so the source of the drag is not held meanwhile.
            QTimer::singleShot(0, this, [this, files] { Wave2DragDrop(files); });
            return true;
        }
        return false;
    default: return false;
    }
}

void TdlgReplaceAudio::Wave2DragDrop(const QStringList& files)
{
    // Tested again because this runs after the drop, and a job or Silence may have turned Browse
    // off in between.
    if (files.isEmpty() || !btnBrowse->isEnabled())
        return;
    LoadReplacement(files.first());
}

void TdlgReplaceAudio::btnBrowseClick()
{
    QFileDialog open(this);
    open.setFileMode(QFileDialog::ExistingFile);
    // Keeps the dialog from creating, renaming or deleting files while the user looks for one.
    open.setOption(QFileDialog::ReadOnly, true);
    const QStringList filters = {QStringLiteral("WAV (*.wav)"),
                                 QStringLiteral("MP3 (*.mp3)"),
                                 QStringLiteral("FLAC (*.flac)"),
                                 QStringLiteral("AVI (*.avi)"),
                                 QStringLiteral("MP4 (*.mp4)"),
                                 QStringLiteral("WMV (*.wmv)"),
                                 QStringLiteral("WMA (*.wma)"),
                                 QStringLiteral("WEBM (*.webm)"),
                                 QStringLiteral("OGG (*.ogg)"),
                                 QStringLiteral("Media Files (*.wav *.mp3 *.flac *.avi *.mp4 *.wmv *.wma *.webm *.ogg)")};
    open.setNameFilters(filters);
    open.selectNameFilter(filters[8]);
    if (open.exec() != QDialog::Accepted || open.selectedFiles().isEmpty())
        return;
    LoadReplacement(open.selectedFiles().first());
}

// Silence needs no file, so it turns Browse off. Clearing it brings Browse back unless a job is
// running, in which case DrawWaves does that at the job's end.
void TdlgReplaceAudio::chkSilenceClick()
{
    btnBrowse->setEnabled(!m_chkSilence->isChecked() && !m_Job->IsRunning());
    // On in both states, as btnOKClick tests for itself that there is a file or Silence.
    btnOK->setEnabled(true);
}

void TdlgReplaceAudio::btnOKClick()
{
    if (m_ReplaceFile.isEmpty() && !m_chkSilence->isChecked()) {
        QMessageBox::information(this, windowTitle(), QStringLiteral("You must select a replacement audio!"));
        return;
    }
    accept();
}

// Accept and reject both end here, and so do Escape and the window's close button, which work even
// while a job has the Close button turned off.
void TdlgReplaceAudio::done(int result)
{
    // A picture still being made is stopped, and its end waited for, before anything goes.
    m_Closing = true;
    tmrDrawWaves->stop();
    m_tmrPosition->stop();
    if (m_Job->IsRunning()) {
        QEventLoop loop;
        // Connected before the abort, so the signal cannot be missed. If the job ends within Abort
        // itself, the test below skips the loop, which would otherwise wait for a signal that has
        // already passed.
        connect(m_Job.get(), &TAudioPictureJob::ended, &loop, &QEventLoop::quit);
        m_Job->Abort();
        if (m_Job->IsRunning())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    m_FFPlayer->SetVolume(0);
    m_FFPlayer1->SetVolume(0);
    m_FFPlayer->Stop();
    m_FFPlayer1->Stop();
    // Comes last because it hides the dialog and lets the caller go on.
    QDialog::done(result);
}
