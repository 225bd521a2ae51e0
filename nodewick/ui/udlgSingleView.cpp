/*
 * Plays one source, a video through the FFmpeg-based player or a list of picture files through a
 * timer, with seeking, zoom, a wave strip and snapshots. OpenFile stores the source and resets the
 * state, then branches to OpenImages or OpenVideo; later handlers choose their path by m_isImages.
 * For video, hooks on the player's threads convert frames and copy sound, then pass the result to
 * the main thread, where the widgets are touched. FTrackChanging marks slider moves made by the
 * program and m_SeekMouseDown those made by the user, so playback progress is not mistaken for a
 * seek. Once m_bClosing is set, hooks, timers and handlers return early.
 */
#include "udlgSingleView.h"

#include "uCommandText.h"
#include "uCommonLibs.h"
#include "uKvWaveViewer.h"
#include "uPictureFiles.h"
#include "uPictureView.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <chrono>
#include <cmath>

// Gives the bits one stored sample takes, so FLT counts as 32 and DBL as 64. AV_SAMPLE_FMT_S16,
// its planar form and AV_SAMPLE_FMT_NONE end in the default.
int BitDepthOfSampleFormat(int sampleFormat)
{
    switch (AVSampleFormat(sampleFormat)) {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_U8P:
        return 8;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_S32P:
    case AV_SAMPLE_FMT_FLTP:
        return 32;
    case AV_SAMPLE_FMT_DBL:
    case AV_SAMPLE_FMT_DBLP:
    case AV_SAMPLE_FMT_S64:
        return 64;
    default:
        return 16;
    }
}

// Takes microseconds. INT64_MIN is libav's "no timestamp" value and gives "N/A", as does -1. Each
// larger unit is subtracted before the next is split off; hours are not wrapped at 24, so a
// 25-hour time starts with "25:".
QString FormatPlayTime(int64_t us)
{
    if (us == INT64_MIN || us == -1)
        return "N/A";
    int64_t ms = (us + 5000) / 1000;
    const int64_t h = ms / 3600000;
    ms -= h * 3600000;
    const int64_t m = ms / 60000;
    ms -= m * 60000;
    const int64_t s = ms / 1000;
    ms -= s * 1000;
    return QString::asprintf("%.2d:%.2d:%.2d.%.3d", int(h), int(m), int(s), int(ms));
}

// Builds the text from the right in groups of three digits, each padded with zeros, the leading
// one too: 1234567 gives "567", then "234,567", then "001,234,567". Zero skips the loop and gives
// "000".
QString FormatByteCount(int64_t bytes)
{
    QString text = QString::asprintf("%.3d", int(bytes % 1000));
    bytes /= 1000;
    while (bytes > 0) {
        text = QString::asprintf("%.3d,", int(bytes % 1000)) + text;
        bytes /= 1000;
    }
    return text;
}

namespace {

// The steady clock does not jump when the system time is set, so the difference between two ticks
// is usable as a frame interval. The value itself is no time of day.
int64_t TickMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The tool buttons' pictures, drawn rather than loaded.
QIcon GlyphIcon(int glyph)
{
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 220, 220));
    switch (glyph) {
    case TdlgSingleView::glyphPlay: {
        QPainterPath path;
        path.moveTo(5, 3);
        path.lineTo(17, 10);
        path.lineTo(5, 17);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case TdlgSingleView::glyphPause:
        p.drawRect(5, 3, 4, 14);
        p.drawRect(11, 3, 4, 14);
        break;
    case TdlgSingleView::glyphSound:
    case TdlgSingleView::glyphMuted: {
        QPainterPath path;
        path.moveTo(2, 7);
        path.lineTo(6, 7);
        path.lineTo(11, 2);
        path.lineTo(11, 18);
        path.lineTo(6, 13);
        path.lineTo(2, 13);
        path.closeSubpath();
        p.drawPath(path);
        p.setBrush(Qt::NoBrush);
        if (glyph == TdlgSingleView::glyphSound) {
            p.setPen(QPen(QColor(220, 220, 220), 1.5));
            // Qt counts arc angles in sixteenths of a degree: from -60 degrees over a span of 120,
            // which opens the sound wave to the right of the loudspeaker.
            p.drawArc(QRectF(8, 5, 8, 10), -60 * 16, 120 * 16);
        } else {
            p.setPen(QPen(QColor(230, 80, 80), 2));
            p.drawLine(13, 6, 19, 14);
            p.drawLine(19, 6, 13, 14);
        }
        break;
    }
    case TdlgSingleView::glyphRecordBlink:
    case TdlgSingleView::glyphRecordIdle:
        p.setBrush(glyph == TdlgSingleView::glyphRecordBlink ? QColor(230, 40, 40) : QColor(140, 60, 60));
        p.drawEllipse(QPointF(10, 10), 6, 6);
        break;
    default:  // the camera
        p.drawRoundedRect(2, 6, 16, 11, 2, 2);
        p.drawRect(7, 3, 6, 4);
        p.setBrush(QColor(60, 60, 60));
        p.drawEllipse(QPointF(10, 11.5), 3.5, 3.5);
        break;
    }
    return QIcon(pixmap);
}

// Drawn by the default branch of GlyphIcon, so this number must differ from the glyph values that
// have a case of their own there.
const int kCameraGlyph = 1;

}  // namespace

// Builds the widgets first and connects the signals last, so the starting ranges and values set on
// the sliders do not run the change handlers. Child widgets belong to their Qt parents; the
// recorder is held by a unique_ptr.
TdlgSingleView::TdlgSingleView(QWidget* owner) : QWidget(owner)
{
    // FormCreate.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    FFPlayer1 = new TMediaPlayer(this);
    m_Recorder = std::make_unique<TPreviewRecorder>();
    FFPlayer1->SetAllowedFormats(SourceDemuxers());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Splitter1 = new QSplitter(Qt::Vertical, this);
    Splitter1->setObjectName("Splitter1");
    ImageEnView1 = new TPictureView(Splitter1);
    ImageEnView1->setObjectName("ImageEnView1");
    ImageEnView1->SetMouseModes(TPictureView::mmScroll);
    ImageEnView1->SetBackgroundColor(Qt::black);
    WaveViewer = new KvWaveViewer(Splitter1);
    WaveViewer->setObjectName("WaveViewer");
    WaveViewer->SetWaveColor(QColor(0, 255, 0));
    WaveViewer->SetHeader(false);
    WaveViewer->SetShowCursor(false);
    WaveViewer->SetChannel(chntStereo);
    WaveViewer->SetAudioProperties(2, 44100, 16);
    // Together with the ban on collapsing children below, this lets the strip shrink to one pixel
    // but not vanish, so the splitter keeps two visible parts and SetWaveHeight can rely on both
    // sizes.
    WaveViewer->setMinimumHeight(1);
    Splitter1->addWidget(ImageEnView1);
    Splitter1->addWidget(WaveViewer);
    Splitter1->setStretchFactor(0, 1);
    Splitter1->setStretchFactor(1, 0);
    Splitter1->setChildrenCollapsible(false);
    Splitter1->setSizes({400, 60});
    layout->addWidget(Splitter1, 1);

    auto* bar = new QWidget(this);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(4, 2, 4, 2);
    auto makeButton = [&](const char* name, int glyph) {
        auto* button = new QToolButton(bar);
        button->setObjectName(name);
        button->setAutoRaise(true);
        SetGlyph(button, glyph);
        barLayout->addWidget(button);
        return button;
    };
    // The seek bar has a row of its own, the whole player wide.
    trkVideo = new QSlider(Qt::Horizontal, this);
    trkVideo->setObjectName("trkVideo");
    trkVideo->setRange(0, 0);
    layout->addWidget(trkVideo);
    tbbPlay = makeButton("tbbPlay", glyphPlay);
    lblCurrentTime = new QLabel("00:00", bar);
    lblCurrentTime->setObjectName("lblCurrentTime");
    barLayout->addWidget(lblCurrentTime);
    barLayout->addWidget(new QLabel("/", bar));
    lblDuration = new QLabel("00:00", bar);
    lblDuration->setObjectName("lblDuration");
    barLayout->addWidget(lblDuration);
    lblFrameRate = new QLabel("0 FPS", bar);
    lblFrameRate->setObjectName("lblFrameRate");
    barLayout->addWidget(lblFrameRate);
    lblSpeed = new QLabel("1x", bar);
    lblSpeed->setObjectName("lblSpeed");
    lblSpeed->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal; eventFilter catches the mouse press and opens the menu, here
    // and for the zoom label.
    lblSpeed->installEventFilter(this);
    barLayout->addWidget(lblSpeed);
    pnlZoom = new QLabel("100%", bar);
    pnlZoom->setObjectName("pnlZoom");
    pnlZoom->setCursor(Qt::PointingHandCursor);
    pnlZoom->installEventFilter(this);
    barLayout->addWidget(pnlZoom);
    tbCamera = makeButton("tbCamera", kCameraGlyph);
    tbRecord = makeButton("tbRecord", glyphRecordIdle);
    tbVolume = makeButton("tbVolume", glyphSound);
    trkVolume = new QSlider(Qt::Horizontal, bar);
    trkVolume->setObjectName("trkVolume");
    trkVolume->setRange(0, 128);
    trkVolume->setValue(128);
    trkVolume->setMaximumWidth(90);
    barLayout->addWidget(trkVolume);
    // The stretch goes in front of the frame rate label, so play button and times stay at the left
    // while frame rate, speed, zoom and the tool buttons move to the right edge.
    barLayout->insertStretch(barLayout->indexOf(lblFrameRate), 1);
    layout->addWidget(bar);

    mnuSpeed = new QMenu(this);
    // The lambdas keep the bare pointer, which is valid because the entries are string literals.
    // SetSpeed and SetZoomEntry recognise an entry by its text, so a changed wording here must be
    // changed there too.
    for (const char* entry : {"Half speed (50%)", "Full speed (100%)", "Twice speed (200%)"})
        mnuSpeed->addAction(entry, this, [this, entry] { SetSpeed(entry); });
    mnuZoom = new QMenu(this);
    for (const char* entry : {"Auto", "100%", "200%", "300%", "400%", "Custom"})
        mnuZoom->addAction(entry, this, [this, entry] { SetZoomEntry(entry); });

    tmrShowFPS.setInterval(40);
    // One picture every 40 ms, so an image list plays at about 25 pictures a second.
    tmrPlayImages.setInterval(40);
    tmrVideoPlaybackStatus.setInterval(100);
    tmrBlnk.setInterval(200);
    connect(&tmrShowFPS, &QTimer::timeout, this, &TdlgSingleView::tmrShowFPSTimer);
    connect(&tmrPlayImages, &QTimer::timeout, this, &TdlgSingleView::tmrPlayImagesTimer);
    connect(&tmrVideoPlaybackStatus, &QTimer::timeout, this, &TdlgSingleView::tmrVideoPlaybackStatusTimer);
    connect(&tmrBlnk, &QTimer::timeout, this, &TdlgSingleView::tmrBlnkTimer);

    connect(tbbPlay, &QToolButton::clicked, this, &TdlgSingleView::tbbPlayClick);
    connect(tbVolume, &QToolButton::clicked, this, &TdlgSingleView::tbVolumeClick);
    connect(tbCamera, &QToolButton::clicked, this, &TdlgSingleView::tbCameraClick);
    connect(tbRecord, &QToolButton::clicked, this, &TdlgSingleView::tbRecordClick);
    connect(trkVolume, &QSlider::valueChanged, this, &TdlgSingleView::trkVolumeChange);
    connect(trkVideo, &QSlider::valueChanged, this, &TdlgSingleView::trkVideoChange);
    connect(trkVideo, &QSlider::sliderPressed, this, &TdlgSingleView::trkVideoMouseDown);
    connect(trkVideo, &QSlider::sliderReleased, this, &TdlgSingleView::trkVideoMouseUp);
    trkVideo->installEventFilter(this);
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] {
        // The sound hook reads m_waveHeight instead of asking the widget from another thread, so
        // the copy must follow every change of the strip. While playing, the next sound block
        // redraws the strip; when paused, it has to be redrawn here.
        m_waveHeight = WaveViewer->height();
        if (!m_IsPlaying && tbVolume->isEnabled())
            RedrawWave();
    });
    connect(ImageEnView1, &TPictureView::zoomChanged, this, &TdlgSingleView::ImageEnView1ZoomChanged);
    connect(FFPlayer1, &TMediaPlayer::position, this, &TdlgSingleView::FFPlayer1Position2);
}

TdlgSingleView::~TdlgSingleView()
{
    // FormDestroy: the core's threads end before anything they hand over to goes.
    FormCloseQuery();
    FFPlayer1->SetVolume(0);
    FFPlayer1->Close();
    // A recording still running writes nothing more; its temporary files go unless a failed
    // conversion kept them for the user.
    m_Recorder->Close();
}

// Sets the flag before stopping the timers and cancelling the handed-over calls, so a hook that is
// running meanwhile already sees it. Nothing here clears the flag again: after a close, OpenFile
// returns false. Calling it twice, from closeEvent and then the destructor, does no harm.
void TdlgSingleView::FormCloseQuery()
{
    m_bClosing = true;
    tmrShowFPS.stop();
    tmrPlayImages.stop();
    tmrVideoPlaybackStatus.stop();
    tmrBlnk.stop();
    FFPlayer1->MainThreadCall()->Cancel();
}

void TdlgSingleView::closeEvent(QCloseEvent* event)
{
    FormCloseQuery();
    FFPlayer1->Close();
    event->accept();
}

void TdlgSingleView::SetGlyph(QToolButton* button, int glyph)
{
    // Keeps the glyph number on the button, since the icon itself cannot tell which picture it
    // shows.
    button->setProperty("glyphIndex", glyph);
    button->setIcon(GlyphIcon(glyph));
}

// Divides the splitter's present total between picture and strip: with 400 and 60, a height of 1
// gives 459 and 1.
void TdlgSingleView::SetWaveHeight(int height)
{
    QList<int> sizes = Splitter1->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    // Must come before setSizes, which respects the maximum. A height of 1 or less pins the strip
    // so it cannot grow; any other height lifts that limit again.
    WaveViewer->setMaximumHeight(height <= 1 ? 1 : QWIDGETSIZE_MAX);
    // The lower bound of 1 keeps the picture's size positive when the total is smaller than the
    // wanted strip, as before the first layout.
    Splitter1->setSizes({std::max(total - height, 1), height});
    m_waveHeight = height;
}

// Keeps the pointer without taking ownership, so the source must stay alive while the view uses
// it. Returns false for a null source, after closing, or when the player cannot open the file; an
// image list counts as opened even when it is empty.
bool TdlgSingleView::OpenFile(TSourceFile* oSource, const QString& VideoFilters)
{
    if (m_bClosing || !oSource)
        return false;
    m_oSource = oSource;
    m_VideoFilters = VideoFilters;
    m_LoadedFirstFrame = false;
    m_gotFrame = false;
    m_IsPlaying = false;
    m_framesShown = 0;
    SetGlyph(tbbPlay, glyphPlay);
    m_isImages = oSource->m_SourceType == TSourceType::Image;
    return m_isImages ? OpenImages() : OpenVideo();
}

// Closes the player, turns off the sound and recording controls and shows the first picture.
// OpenVideo turns the controls on again as far as its source allows.
bool TdlgSingleView::OpenImages()
{
    FFPlayer1->Close();
    const int count = m_oSource->Files().Count();
    tbRecord->setEnabled(false);
    tbVolume->setEnabled(false);
    trkVolume->setEnabled(false);
    Splitter1->handle(1)->setEnabled(false);
    SetWaveHeight(1);
    FTrackChanging = true;
    // The range runs from 0 to count, one position more than there are files: 0 is the opened
    // state and p from 1 on stands for file p - 1. Both 0 and 1 therefore show the first file.
    trkVideo->setRange(0, count);
    trkVideo->setValue(0);
    FTrackChanging = false;
    lblDuration->setText(QString::number(count));
    lblCurrentTime->setText("0");
    if (count > 0)
        ShowImageFile(0);
    FitPicture();
    m_LoadedFirstFrame = true;
    return true;
}

// An index out of range or a file that cannot be read leaves the former picture on display and in
// m_shown.
void TdlgSingleView::ShowImageFile(int index)
{
    if (index < 0 || index >= m_oSource->Files().Count())
        return;
    QImage picture;
    if (!LoadPictureFile(m_oSource->Files().GetByNameEx(index)->FileName, picture))
        return;
    m_shown = picture;
    ImageEnView1->SetPicture(picture);
    if (m_AutoSize)
        FitPicture();
    m_gotFrame = true;
}

// Closes the old file before replacing the converter and the hooks that use it. Reset readies the
// hand-over to the main thread for the new file, and the hooks are in place before Open, so a
// frame delivered while opening already finds them.
bool TdlgSingleView::OpenVideo()
{
    FFPlayer1->Close();
    FFPlayer1->MainThreadCall()->Reset();
    m_YUVHandler = std::make_unique<TYUVHandler>(-1);
    FFPlayer1->SetVideoHook([this](const AVFrame* frame, int64_t) {
        if (m_bClosing)
            return;
        TAVPicture picture;
        for (int i = 0; i < 8; ++i) {
            picture.data[i] = frame->data[i];
            picture.linesize[i] = frame->linesize[i];
        }
        QImage bitmap;
        // The conversion is done in the hook, on the player's side, so the main thread gets a
        // finished picture. The lambda holds the QImage by value, which keeps it alive until the
        // main thread has run the call.
        if (m_YUVHandler->Picture2Bitmap(picture, AVPixelFormat(frame->format), frame->width, frame->height,
                                         bitmap))
            TMainThreadCall::Invoke(this, [this, bitmap] { OnPlayerRefreshAndFreeFrame(bitmap); },
                                    FFPlayer1->MainThreadCall());
        m_CurrentTime = TickMs();
        // Zero means that no frame has been timed yet, so the first one only sets the starting
        // point.
        if (m_PreviousTime != 0) {
            m_ElapsedTime = m_CurrentTime - m_PreviousTime;
            // Frames per second rounded to two decimals: 40 ms gives 2500 / 100 = 25, 33 ms gives
            // 3030 / 100 = 30.3. Two frames in the same millisecond give 0 instead of a division
            // by zero, and tmrShowFPSTimer does not display 0.
            m_FrameRate = m_ElapsedTime == 0 ? 0.0 : std::round(100000.0 / double(m_ElapsedTime)) / 100.0;
        }
        m_PreviousTime = m_CurrentTime;
    });
    FFPlayer1->SetAudioHook([this](const uint8_t* samples, int bytes, int64_t) {
        if (m_bClosing)
            return;
        // Recorded whatever the wave strip's height, so the sound has no gaps.
        if (m_IsRecording && !m_IsStopping) {
            const TMediaPlayer::TStreamInfo info = FFPlayer1->StreamInfo();
            m_Recorder->AppendAudio(samples, bytes, info.SampleRate, info.Channels);
        }
        // RedrawWave draws nothing at this height either, so the block need not be copied.
        if (m_waveHeight <= 9)
            return;
        // The sound thread never waits for the window: a busy main thread would starve the sound
        // output and the recording. The strip draws the newest block; older undrawn ones are let go.
        {
            std::lock_guard lock(m_waveMutex);
            m_pendingWave = QByteArray(reinterpret_cast<const char*>(samples), bytes);
            // At most one call waits in the main thread's queue. If three blocks arrive before it
            // runs, the first posts the call, the next two replace the pending bytes, and only the
            // third is drawn.
            if (m_wavePosted)
                return;
            m_wavePosted = true;
        }
        QMetaObject::invokeMethod(
            this,
            [this] {
                QByteArray block;
                {
                    // The lock covers the swap and the flag together, so a block that arrives
                    // afterwards posts a new call. Drawing happens after the lock is released and
                    // does not hold up the sound thread.
                    std::lock_guard lock(m_waveMutex);
                    block.swap(m_pendingWave);
                    m_wavePosted = false;
                }
                if (!m_bClosing && !FFPlayer1->MainThreadCall()->IsCancelled())
                    OnPlayerRefreshAudio(block);
            },
            Qt::QueuedConnection);
    });
    trkVolume->setValue(FFPlayer1->Volume());

    // Text that cannot be turned into a filter graph is no error: the graph stays empty and the
    // file opens unfiltered.
    QString graph;
    if (!VideoFiltersToGraph(m_VideoFilters, graph))
        graph.clear();
    bool opened = FFPlayer1->Open(m_oSource->FilePath(), m_oSource->ForceFormat(), graph, true);
    if (!opened && !graph.isEmpty())  // a chain libavfilter refuses: the source as it is
        opened = FFPlayer1->Open(m_oSource->FilePath(), m_oSource->ForceFormat(), QString(), true);
    if (!opened)
        return false;

    const TMediaPlayer::TStreamInfo info = FFPlayer1->StreamInfo();
    tbRecord->setEnabled(true);
    if (!info.HasAudio) {
        SetWaveHeight(1);
        m_Mute = true;
        FFPlayer1->SetMute(true);
        trkVolume->setValue(0);
        SetGlyph(tbVolume, glyphMuted);
        m_audioBitDepth = m_audioSampleFormat = m_audioChannel = 0;
        m_audioSampleRate = 0;
        Splitter1->handle(1)->setEnabled(false);
        trkVolume->setEnabled(false);
        tbVolume->setEnabled(false);
    } else {
        m_audioSampleFormat = info.SampleFormat;
        m_audioBitDepth = BitDepthOfSampleFormat(info.SampleFormat);
        m_audioChannel = info.Channels;
        m_audioSampleRate = info.SampleRate;
        // The hook hands interleaved 16-bit samples whatever the source stores.
        WaveViewer->SetAudioProperties(info.Channels, info.SampleRate, 16);
        WaveViewer->SetChannel(info.Channels == 1 ? chntStereo : chntLeft);
        Splitter1->handle(1)->setEnabled(true);
        trkVolume->setEnabled(true);
        tbVolume->setEnabled(true);
        // Gives the strip 60 pixels only when it was closed, as after a source without sound; a
        // height the user has dragged is kept.
        if (WaveViewer->height() <= 1)
            SetWaveHeight(60);
        // Needed even when SetWaveHeight was not called, because the sound hook decides by this
        // copy whether to pass on blocks.
        m_waveHeight = WaveViewer->height();
    }
    // The core opens synchronously: the opened file's facts are known now, before any click.
    FFPlayer1FileOpen(FFPlayer1->DurationUs());
    return true;
}

// Opens the current video again with the new filters, paused and back at the start. Text with "-c
// copy" is ignored, since FFmpeg filters nothing in a stream copy; unchanged text is ignored to
// avoid a needless reopening. For an image list the text is stored and nothing else happens.
void TdlgSingleView::SetVideoFilters(const QString& text)
{
    if (m_bClosing || text.contains("-c copy") || text == m_VideoFilters)
        return;
    // Kept even when it is no filter description, so the same text is ignored next time.
    m_VideoFilters = text;
    if (!m_oSource || m_isImages)
        return;
    tmrVideoPlaybackStatus.stop();
    m_IsPlaying = false;
    SetGlyph(tbbPlay, glyphPlay);
    m_LoadedFirstFrame = false;
    OpenVideo();
}

// Sets the scale of the seek bar. FDuration is in microseconds, or in bytes when FIsBytes is set,
// and the label, the slider and the seeking must all follow the same unit.
void TdlgSingleView::FFPlayer1FileOpen(qint64 durationUs)
{
    if (m_bClosing)
        return;
    FDuration = durationUs;
    FIsBytes = false;
    // A negative duration means an unknown one; the file size then takes its place, and position
    // and seeking work by bytes. If the size is not known either, FDuration stays negative and
    // both leave the slider alone.
    if (FDuration < 0 && m_oSource && m_oSource->FileSize() > 0) {
        FIsBytes = true;
        FDuration = m_oSource->FileSize();
    }
    if (m_oSource)
        lblDuration->setText(m_oSource->m_SourceType == TSourceType::Video
                                 ? m_oSource->DurationString()
                                 : QString::number(m_oSource->FrameCount()));
    SetTrackPosition(0);
    if (layout())
        layout()->activate();  // the bar's true width, also while the player is hidden
    FTrackChanging = true;
    // One slider step per pixel, at least 1 so the seek never divides by zero. Lowering a maximum
    // can move the value and emit valueChanged, hence the flag around it.
    trkVideo->setMaximum(std::max(trkVideo->width(), 1));
    FTrackChanging = false;
    m_IsPlaying = false;
}

// Moves the slider without causing a seek: setValue emits valueChanged at once, and trkVideoChange
// returns while the flag is set.
void TdlgSingleView::SetTrackPosition(int value)
{
    FTrackChanging = true;
    trkVideo->setValue(value);
    FTrackChanging = false;
}

// Runs in the main thread. The picture is kept in m_shown so that PauseNow can give it to the
// source. The first frame after opening is fitted even when automatic zoom is off; later frames
// keep the zoom.
void TdlgSingleView::OnPlayerRefreshAndFreeFrame(const QImage& picture)
{
    if (m_bClosing || m_bResizing)
        return;
    m_shown = picture;
    ImageEnView1->SetPicture(picture);
    m_gotFrame = true;
    ++m_framesShown;
    if (!m_LoadedFirstFrame) {
        FitPicture();
        m_LoadedFirstFrame = true;
    }
    ImageEnView1->update();
    if (m_IsRecording && !m_IsStopping)
        CaptureRecordedFrame();
}

void TdlgSingleView::OnPlayerRefreshAudio(const QByteArray& block)
{
    if (m_bClosing || m_bResizing)
        return;
    // Holds just the newest block and keeps it after drawing, so the strip can be redrawn after a
    // resize or a splitter move while no sound arrives.
    m_msAudio.Clear();
    m_msAudio.Write(block.constData(), block.size());
    RedrawWave();
}

void TdlgSingleView::RedrawWave()
{
    if (m_msAudio.Size() > 0 && WaveViewer->height() > 9)
        WaveViewer->DrawWave(&m_msAudio, 0, 0);
}

void TdlgSingleView::FitPicture()
{
    ImageEnView1->Fit();
    ShowZoom();
}

void TdlgSingleView::ShowZoom()
{
    pnlZoom->setText(QString::number(int(std::lround(ImageEnView1->Zoom()))) + "%");
}

void TdlgSingleView::ImageEnView1ZoomChanged(double zoom, bool fromWheel)
{
    // Changes of zoom made by the program, such as a fit, are left out here; otherwise fitting the
    // picture would switch off the automatic zoom it belongs to.
    if (!fromWheel)
        return;
    ShowZoom();
    if (zoom < 5000 && zoom > 2)
        m_AutoSize = false;
}

// Toggles between playing and paused. With the slider at its end, or with an empty range, the
// click does nothing; the user has to seek back first.
void TdlgSingleView::tbbPlayClick()
{
    if (m_bClosing || !m_oSource || trkVideo->value() >= trkVideo->maximum())
        return;
    if (m_IsPlaying) {
        PauseNow();
        return;
    }
    m_IsPlaying = true;
    SetGlyph(tbbPlay, glyphPause);
    if (m_isImages) {
        tmrPlayImages.start();
    } else {
        tmrVideoPlaybackStatus.start();
        FFPlayer1->Play();
    }
}

// Stops both timers whatever the kind of source, then pauses the player for video only, since an
// image list runs on its timer alone.
void TdlgSingleView::PauseNow()
{
    tmrVideoPlaybackStatus.stop();
    tmrPlayImages.stop();
    if (!m_isImages)
        FFPlayer1->Pause();
    m_IsPlaying = false;
    SetGlyph(tbbPlay, glyphPlay);
    // The dialogs work on the paused picture; the first frame stays as probed.
    if (m_oSource && m_gotFrame && !m_shown.isNull())
        m_oSource->SetCurrentFrame(m_shown);
}

void TdlgSingleView::StopPlayback()
{
    if (m_IsPlaying)
        PauseNow();
}

// Polled every 100 ms during playback to notice an end or a pause that did not come from the
// button, so that the button shows the play glyph again.
void TdlgSingleView::tmrVideoPlaybackStatusTimer()
{
    if (m_bClosing)
        return;
    const auto state = FFPlayer1->State();
    if (FFPlayer1->IsPaused() || state == TMediaPlayer::TPlayState::Stop ||
        state == TMediaPlayer::TPlayState::End || trkVideo->value() >= trkVideo->maximum()) {
        m_IsPlaying = false;
        SetGlyph(tbbPlay, glyphPlay);
        FFPlayer1->Pause();
        tmrVideoPlaybackStatus.stop();
    }
}

void TdlgSingleView::tmrPlayImagesTimer()
{
    if (m_bClosing)
        return;
    // Position p shows file p - 1 (position 0 the first, as opened).
    const int next = trkVideo->value() + 1;
    if (next > trkVideo->maximum()) {
        PauseNow();
        return;
    }
    SetTrackPosition(next);
    ShowImageFile(next - 1);
    lblCurrentTime->setText(QString::number(next));
    if (next >= trkVideo->maximum())
        PauseNow();
}

// Shows the player's progress in the label and on the slider; a hidden view is not updated.
void TdlgSingleView::FFPlayer1Position2(qint64 pts, qint64 bytes)
{
    if (m_bClosing || !isVisible())
        return;
    const QString text = FIsBytes ? FormatByteCount(bytes) : FormatPlayTime(pts);
    // While the user seeks, only the label follows the player. Moving the slider as well would
    // pull the handle away from the mouse.
    if (m_SeekMouseDown) {
        lblCurrentTime->setText(text);
        tmrShowFPS.stop();
        m_iFrameRateIndex = 0;
        return;
    }
    if (!tmrShowFPS.isActive())
        tmrShowFPS.start();
    lblCurrentTime->setText(text);
    const int64_t at = FIsBytes ? bytes : pts;
    // Multiplies in 64 bits before dividing: at 10 of 40 seconds with a maximum of 800, the slider
    // goes to 200. A position beyond the stated duration is held at the maximum.
    if (FDuration > 0 && at >= 0 && at != INT64_MIN)
        SetTrackPosition(int(std::min<int64_t>(int64_t(trkVideo->maximum()) * at / FDuration, trkVideo->maximum())));
}

void TdlgSingleView::tmrShowFPSTimer()
{
    // Read once, because the video hook can change it meanwhile; test and label then use the same
    // value.
    const double rate = m_FrameRate;
    if (rate == 0)
        return;
    if (m_IsPlaying) {
        lblFrameRate->setText(QString::number(rate) + " fps");
        m_iFrameRateIndex = (m_iFrameRateIndex + 1) % 100;
    } else {
        tmrShowFPS.stop();
    }
}

void TdlgSingleView::trkVideoMouseDown()
{
    m_SeekMouseDown = true;
}

void TdlgSingleView::trkVideoMouseUp()
{
    m_SeekMouseDown = false;
}

// Seeks only for moves the user makes by mouse or wheel. An image list shows the file at once,
// while a video asks the player for a new position.
void TdlgSingleView::trkVideoChange(int value)
{
    if (m_bClosing || FTrackChanging || !m_SeekMouseDown || !m_oSource)
        return;
    if (m_isImages) {
        if (value >= 1 && value <= m_oSource->Files().Count())
            ShowImageFile(value - 1);
        else if (value == 0)
            ShowImageFile(0);
        lblCurrentTime->setText(QString::number(value));
        return;
    }
    if (trkVideo->maximum() <= 0 || FDuration <= 0)
        return;
    // The reverse of the sum in FFPlayer1Position2: value 200 of 800 in a 40-second video gives
    // 10,000,000 microseconds. The cast keeps the product from overflowing an int.
    const int64_t target = int64_t(value) * FDuration / trkVideo->maximum();
    if (FIsBytes)
        FFPlayer1->SeekBytes(target);
    else
        FFPlayer1->SeekTime(target);
}

// Muting is kept apart from the volume: the slider stays where it is, so the former loudness
// returns when muting ends.
void TdlgSingleView::tbVolumeClick()
{
    if (m_bClosing)
        return;
    m_Mute = !m_Mute;
    FFPlayer1->SetMute(m_Mute);
    SetGlyph(tbVolume, m_Mute ? glyphMuted : glyphSound);
}

void TdlgSingleView::trkVolumeChange(int value)
{
    if (m_bClosing)
        return;
    FFPlayer1->SetVolume(value);
}

void TdlgSingleView::SetSpeed(const QString& entry)
{
    if (entry.startsWith("Half")) {
        FFPlayer1->SetSpeed(0.5, 2);
        lblSpeed->setText(".5x");
    } else if (entry.startsWith("Full")) {
        FFPlayer1->SetSpeed(1, 0);
        lblSpeed->setText("1x");
    } else if (entry.startsWith("Twice")) {
        FFPlayer1->SetSpeed(2, 2);
        lblSpeed->setText("2x");
    }
}

void TdlgSingleView::SetZoomEntry(const QString& entry)
{
    if (entry == "Auto") {
        // Fits at once; the flag then makes showEvent, resizeEvent and ShowImageFile fit again.
        // Every fixed zoom below clears it, or the next resize would undo the user's choice.
        FitPicture();
        m_AutoSize = true;
        return;
    }
    if (entry == "Custom") {
        bool ok = false;
        const QString text = QInputDialog::getText(this, "Custom Zoom", "Please enter a zoom amount",
                                                   QLineEdit::Normal, "100", &ok);
        if (!ok)
            return;
        bool isNumber = false;
        const int zoom = text.trimmed().toInt(&isNumber);
        // Takes whole numbers from 2 to 4999 and silently ignores other input, "150%" included,
        // because the sign is not removed here as it is for the menu entries.
        if (!isNumber || zoom < 2 || zoom > 4999)
            return;
        ImageEnView1->SetZoom(zoom);
        m_AutoSize = false;
        ShowZoom();
        return;
    }
    bool isNumber = false;
    const int zoom = QString(entry).remove('%').toInt(&isNumber);
    if (!isNumber)
        return;
    ImageEnView1->SetZoom(zoom);
    m_AutoSize = false;
    ShowZoom();
}

bool TdlgSingleView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        if (watched == lblSpeed && !m_bClosing) {
            mnuSpeed->popup(QCursor::pos());
            return true;
        }
        if (watched == pnlZoom && !m_bClosing) {
            mnuZoom->popup(QCursor::pos());
            return true;
        }
    }
    if (watched == trkVideo && event->type() == QEvent::Wheel && !m_bClosing) {
        // A wheel step seeks as a drag would.
        m_SeekMouseDown = true;
        const bool handled = QWidget::eventFilter(watched, event);
        // The base filter returns false, so the slider handles the wheel only after this function
        // has returned. The flag must still be set then for trkVideoChange to seek; the queued
        // call clears it once the event is done.
        QMetaObject::invokeMethod(this, [this] { m_SeekMouseDown = false; }, Qt::QueuedConnection);
        return handled;
    }
    return QWidget::eventFilter(watched, event);
}

void TdlgSingleView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A fit made while the view was hidden may have used a size that the layout has since changed.
    if (!m_bClosing && m_AutoSize)
        FitPicture();
}

void TdlgSingleView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_bClosing)
        return;
    m_waveHeight = WaveViewer->height();
    if (m_AutoSize) {
        FitPicture();
        RedrawWave();
    }
}

// Pauses during the snapshot so picture and wave stay still, then clicks play again if it was
// playing. The checks here also cover SaveSnapshot, which uses m_parentVars and m_oSource without
// testing them.
void TdlgSingleView::tbCameraClick()
{
    if (m_bClosing || !m_oSource || !m_parentVars || !m_gotFrame)
        return;
    const bool wasPlaying = m_IsPlaying;
    if (wasPlaying)
        tbbPlayClick();
    QString error;
    if (!SaveSnapshot(error))
        QMessageBox::warning(this, "Snapshot", error);
    if (wasPlaying)
        tbbPlayClick();
}

bool TdlgSingleView::SaveSnapshot(QString& error)
{
    // Cleared first, so after a failure the path is empty and does not name an earlier snapshot.
    m_lastSnapshot.clear();
    if (m_parentVars->OutputFolder.isEmpty() || !FolderExists(m_parentVars->OutputFolder)) {
        error = "Output folder does not exist!";
        return false;
    }
    const QImage view = ImageEnView1->Capture(Qt::black);
    QImage picture = view;
    // A strip of 10 pixels or more is drawn below the picture, which makes the image taller by the
    // strip's height: 400 and 60 give 460 rows.
    if (WaveViewer->height() >= 10) {
        const QImage wave = WaveViewer->Bitmap();
        picture = QImage(view.width(), view.height() + WaveViewer->height(), QImage::Format_BGR888);
        picture.fill(Qt::black);
        QPainter painter(&picture);
        painter.drawImage(0, 0, view);
        painter.drawImage(0, view.height(), wave);
    }
    const QString folder = m_parentVars->OutputPath + "/Snapshots";
    if (!ForceFolder(folder)) {
        error = "The folder could not be created:\n" + folder;
        return false;
    }
    const QLocale locale;
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    // Short time formats mostly have no seconds; "HH:mm" becomes "HH:mm:ss", which keeps snapshots
    // taken within one minute apart.
    if (!timeFormat.contains('s'))
        timeFormat.replace("mm", "mm:ss");
    const QDateTime now = QDateTime::currentDateTime();
    const QString stamp = locale.toString(now.date(), QLocale::ShortFormat) + " " + locale.toString(now.time(), timeFormat);
    // The dots of the file name become underscores, so "clip.mp4" starts the name as "clip_mp4".
    // The stamp is stripped because a locale's date and time can hold "/" and ":", which do not
    // belong in a file name.
    const QString base = folder + "/" + StripInvalidFileNameChars(QString(m_oSource->FileName()).replace('.', '_')) +
                         StripInvalidFileNameChars(stamp);
    QString path = base + ".png";
    // Names carry seconds at most: a second snapshot in the same second gets a number.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = base + QString(" (%1).png").arg(n);
    if (!picture.save(path, "PNG")) {
        error = "The snapshot could not be saved:\n" + path;
        return false;
    }
    m_lastSnapshot = path;
    return true;
}
