#pragma once
// TdlgSingleView: the preview player of one source, a borderless child of the main window's video
// pane. It plays a media source through its filter chain with the player core, showing each
// picture in a picture view and the current audio in a wave strip, or steps through the pictures
// of an image-folder source, saves PNG snapshots of what it shows, and records what it shows (the
// view at its zoom and scroll position, with the wave strip and the played sound unless muted) to
// an MP4, MKV or MOV file.
//
// Threads: the core's video and audio threads convert and copy on their side and hand the results
// to the main thread synchronously through the core's cancellable hand-over, so the view and the
// wave strip are touched on the main thread only. Closing cancels the hand-over before the core's
// threads are joined. A recording's pictures are captured on the main thread and written by the
// recorder's own thread (TPreviewRecorder); its sound is appended on the core's audio thread.

#include "TStream.h"
#include "uCommonVars.h"
#include "uMediaPlayer.h"
#include "uPreviewRecorder.h"
#include "uSourceFile.h"
#include "uYUVHandler.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

class KvWaveViewer;
class QEventLoop;
class QLabel;
class QMenu;
class QSlider;
class QSplitter;
class QToolButton;
class TPictureView;

// Bits per sample of an FFmpeg sample format as the source stores it: 8 for u8 and u8p; 32 for
// s32, flt, s32p and fltp; 64 for dbl, dblp and s64; 16 for all others.
int BitDepthOfSampleFormat(int sampleFormat);
// "hh:mm:ss.zzz" of microseconds, rounded to the millisecond by adding 5 ms first as the player
// always showed it; "N/A" for an absent time stamp or -1.
QString FormatPlayTime(int64_t us);
// Groups of three digits, every group with three: 5 -> "005", 1234 -> "001,234".
QString FormatByteCount(int64_t bytes);

class TdlgSingleView : public QWidget {
    Q_OBJECT
public:
    // Tool-button glyph numbers (the buttons carry theirs in the property "glyphIndex").
    enum { glyphPlay = 2, glyphPause = 7, glyphSound = 8, glyphMuted = 9, glyphRecordBlink = 10, glyphRecordIdle = 11 };

    explicit TdlgSingleView(QWidget* owner = nullptr);
    ~TdlgSingleView() override;

    // Opens the source paused at its start and plays it through the chain when it is a filter
    // description. False when a media source does not open.
    bool OpenFile(TSourceFile* oSource, const QString& VideoFilters);
    // Pauses when playing.
    void StopPlayback();
    // The chain to preview: texts with "-c copy" and the current chain are ignored; otherwise the
    // source is opened again, paused at its start, through it (unfiltered when the text is no
    // filter description or libavfilter refuses it).
    void SetVideoFilters(const QString& text);
    const QString& VideoFilters() const { return m_VideoFilters; }
    // Asks the player to close: every handler returns at once from now on and the core stops.
    void FormCloseQuery();

    bool IsBusy() const { return tmrBlnk.isActive(); }
    bool IsPlaying() const { return m_IsPlaying; }
    TSourceFile* oSource() const { return m_oSource; }
    TParentVars* parentVars() const { return m_parentVars; }
    void SetParentVars(TParentVars* vars) { m_parentVars = vars; }
    TMediaPlayer* Player() const { return FFPlayer1; }
    bool AutoSize() const { return m_AutoSize; }
    bool IsBytes() const { return FIsBytes; }
    int64_t Duration() const { return FDuration; }
    int AudioBitDepth() const { return m_audioBitDepth; }
    bool Mute() const { return m_Mute; }
    // The picture shown; null before the first.
    const QImage& ShownPicture() const { return m_shown; }
    // Pictures shown since the last open.
    int FramesShown() const { return m_framesShown; }
    // The file the last snapshot was saved to ('' when none was).
    const QString& LastSnapshot() const { return m_lastSnapshot; }

    bool IsRecording() const { return m_IsRecording; }
    // The running or last recording: its files, counts and outcome.
    const TPreviewRecorder& Recorder() const { return *m_Recorder; }
    // The finished file of the last recording ('' when none was made).
    const QString& OutputVideoFile() const { return m_OutputVideoFile; }
    // The bytes of pictures a recording may queue, also while one runs; 0 (the default) takes
    // DefaultRecordingByteBudget at the start.
    void SetRecordingByteBudget(int64_t bytes);
    // The first picture of the last recording, as it was queued.
    const QImage& FirstRecordedPicture() const { return m_firstRecorded; }
    // Time the main thread spent on the last recording's pictures (capture, composing, queueing).
    struct TCaptureTimes {
        int64_t Count = 0;
        int64_t TotalNs = 0;
        int64_t MaxNs = 0;
    };
    const TCaptureTimes& CaptureTimes() const { return m_captureTimes; }

    // Controls.
    TPictureView* ImageEnView1;
    KvWaveViewer* WaveViewer;
    QSplitter* Splitter1;
    QToolButton* tbVolume;
    QToolButton* tbCamera;
    QToolButton* tbRecord;
    QToolButton* tbbPlay;
    QSlider* trkVolume;
    QSlider* trkVideo;
    QLabel* lblCurrentTime;
    QLabel* lblDuration;
    QLabel* lblFrameRate;
    QLabel* lblSpeed;
    QLabel* pnlZoom;
    QMenu* mnuSpeed;
    QMenu* mnuZoom;
    QTimer tmrShowFPS, tmrPlayImages, tmrVideoPlaybackStatus, tmrBlnk;

public slots:
    void tbbPlayClick();
    void tbVolumeClick();
    void tbCameraClick();
    // Starts a recording, or stops the running one.
    void tbRecordClick();
    void trkVolumeChange(int value);
    void trkVideoChange(int value);
    void trkVideoMouseDown();
    void trkVideoMouseUp();
    // Menu entries by their texts.
    void SetSpeed(const QString& entry);
    void SetZoomEntry(const QString& entry);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool OpenVideo();
    bool OpenImages();
    void FFPlayer1FileOpen(qint64 durationUs);
    void FFPlayer1Position2(qint64 pts, qint64 bytes);
    void OnPlayerRefreshAndFreeFrame(const QImage& picture);
    void OnPlayerRefreshAudio(const QByteArray& block);
    void tmrPlayImagesTimer();
    void tmrVideoPlaybackStatusTimer();
    void tmrShowFPSTimer();
    void ShowImageFile(int index);
    void ShowZoom();
    void FitPicture();
    void SetGlyph(QToolButton* button, int glyph);
    void SetWaveHeight(int height);
    void RedrawWave();
    void PauseNow();
    void ImageEnView1ZoomChanged(double zoom, bool fromWheel);
    void SetTrackPosition(int value);
    bool SaveSnapshot(QString& error);
    void StartRecording();
    void StopRecording();
    // The shown picture (and the wave strip) as the next record of the running recording.
    void CaptureRecordedFrame();
    void tmrBlnkTimer();
    void ShowRecordingMessage(const QString& text);

    TParentVars* m_parentVars = nullptr;
    TSourceFile* m_oSource = nullptr;
    std::unique_ptr<TYUVHandler> m_YUVHandler;
    TMemoryStream m_msAudio;
    // The newest sound block waiting for the wave strip, and whether a drawing is posted for it.
    std::mutex m_waveMutex;
    QByteArray m_pendingWave;
    bool m_wavePosted = false;
    TMediaPlayer* FFPlayer1;

    bool m_AutoSize = true;
    std::atomic<bool> m_bClosing{false};
    bool m_bResizing = false;
    bool m_Mute = false;
    bool m_IsPlaying = false;
    bool m_SeekMouseDown = false;
    bool m_LoadedFirstFrame = false;
    bool m_gotFrame = false;
    bool m_isImages = false;

    int m_audioBitDepth = 0;
    int m_audioSampleFormat = 0;
    int m_audioChannel = 0;
    int64_t m_audioSampleRate = 0;

    // Written by the video thread, read for display.
    int64_t m_CurrentTime = 0, m_PreviousTime = 0, m_ElapsedTime = 0;
    std::atomic<double> m_FrameRate{0};
    int m_iFrameRateIndex = 0;

    int64_t FDuration = 0;
    bool FIsBytes = false;
    bool FTrackChanging = false;
    QString m_VideoFilters;
    std::atomic<int> m_waveHeight{0};
    QImage m_shown;
    QString m_lastSnapshot;
    int m_framesShown = 0;

    // Recording. The flags are read by the core's audio thread.
    std::unique_ptr<TPreviewRecorder> m_Recorder;
    std::atomic<bool> m_IsRecording{false};
    std::atomic<bool> m_IsStopping{false};
    bool m_KeepRecorded = true;
    QString m_OutputFileType;
    QString m_OutputVideoFile;
    int64_t m_CurrentRecordedVideoCount = 0;
    int64_t m_recordingByteBudget = 0;
    QSize m_recordSize;  // every record of a recording has the first one's size
    QImage m_firstRecorded;
    TCaptureTimes m_captureTimes;
    QEventLoop* m_recorderWait = nullptr;  // the stop's wait for the recorder thread
};
