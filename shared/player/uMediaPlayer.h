#pragma once
// The frame-accurate player core: plays a local media file on its own threads and hands each
// decoded, filtered picture to a video hook and each played audio block to an audio hook. It draws
// nothing; its users do.
//
// Threads: a demux thread reads packets into a video and an audio queue; a video thread decodes,
// filters and presents each picture when the master clock reaches it; an audio thread decodes,
// converts to interleaved s16 at the stream's own rate and channels, calls the audio hook and
// writes the block to the sound server, whose blocking write paces it. The master clock is the
// sound server's (sync type 0) while sound plays, else a monotonic clock scaled by the speed.
// Signals reach the owner's thread queued; the hooks run on the player's threads.

#include "AudioOutput.h"
#include "FFmpegHolders.h"
#include "uFilterGraph.h"
#include "uMainThreadCall.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TMediaPlayer : public QObject {
    Q_OBJECT
public:
    enum class TPlayState { Play, Pause, Resume, Step, Stop, End };
    Q_ENUM(TPlayState)

    // The first audio stream's format as decoded and the video's size and rate; zeros when absent.
    struct TStreamInfo {
        bool HasVideo = false;
        int Width = 0, Height = 0;
        AVRational FrameRate{0, 1};
        bool HasAudio = false;
        AVSampleFormat SampleFormat = AV_SAMPLE_FMT_NONE;
        int SampleRate = 0, Channels = 0;
    };

    // A filtered picture and its time; the frame stays the player's. Runs on the video thread.
    using TVideoHook = std::function<void(const AVFrame* frame, int64_t ptsUs)>;
    // Interleaved signed 16-bit samples at the stream's own rate and channels, with the time of
    // the first sample; the buffer stays the player's. Runs on the audio thread.
    using TAudioHook = std::function<void(const uint8_t* samples, int bytes, int64_t ptsUs)>;

    explicit TMediaPlayer(QObject* parent = nullptr);
    ~TMediaPlayer() override;

    // Main thread, before Open.
    void SetVideoHook(TVideoHook hook) { m_videoHook = std::move(hook); }
    void SetAudioHook(TAudioHook hook) { m_audioHook = std::move(hook); }
    // The demuxers a file may be opened with (FFmpeg's "format_whitelist" form); the local-media
    // opener's list unless set. Main thread, before Open.
    void SetAllowedFormats(const QByteArray& formats) { m_allowedFormats = formats; }
    // A late picture (more than one frame interval behind the clock) is dropped; on by default.
    // Main thread, before Open.
    void SetDropLateFrames(bool drop) { m_dropLateFrames = drop; }
    // Hands every picture and block over as soon as it is ready, with no clock waits and no sound
    // output (throughput figures, whole-file passes). Main thread, before Open.
    void SetFreeRun(bool freeRun) { m_freeRun = freeRun; }

    // Opens the file through the local-media opener (forcedFormat: a demuxer name or ''), with
    // videoFilters as a libavfilter description ('' for none). Paused, it presents the first
    // picture and waits. False with the reason in LastError. Main thread.
    bool Open(const QString& path, const QString& forcedFormat, const QString& videoFilters, bool paused);
    QString LastError() const { return m_lastError; }
    // Stops the threads and closes the file; returns when every thread ended. Main thread.
    void Close();
    // Close with the stop state reported. Main thread.
    void Stop();
    bool IsOpen() const { return m_input != nullptr; }

    // Main thread.
    void Play();
    void Pause();
    void TogglePause();
    // Exact: the picture that shows at that time comes next (presented at once when paused).
    void SeekTime(int64_t us);
    // To the first picture the decoder gives after that byte position.
    void SeekBytes(int64_t pos);
    // Presents the next picture and pauses.
    void StepForward();
    // Exact seek to the last picture before the one presented; stays at the first picture.
    void StepBackward();
    // 0..128, linear on the stream's volume (128 = the server's normal volume).
    void SetVolume(int volume);
    int Volume() const { return m_volume; }
    void SetMute(bool mute);
    bool Mute() const { return m_mute; }
    // Speed 0.5, 1 or 2; sync type 0 takes the sound's clock, 2 the external clock.
    void SetSpeed(double speed, int syncType);
    double Speed() const;
    int SyncType() const;

    // Thread-safe.
    TStreamInfo StreamInfo() const { return m_info; }
    int64_t DurationUs() const { return m_durationUs; }
    int64_t PositionUs() const;
    TPlayState State() const;
    bool IsPaused() const;
    // The clock pictures are presented by, in microseconds of the file's time.
    int64_t MasterClockUs() const;
    // True while sound goes to the sound server (false without audio or without a server).
    bool HasSoundOutput() const { return m_output.IsOpen(); }
    int64_t SinkInputIndex() const { return m_output.SinkInputIndex(); }
    int DroppedFrames() const;
    // The hand-over that Close cancels: hooks that wait for the main thread go through it.
    std::shared_ptr<TMainThreadCall> MainThreadCall() const { return m_mainThreadCall; }

signals:
    void fileOpened(qint64 durationUs);
    void position(qint64 ptsUs, qint64 bytePos);
    void stateChanged(TMediaPlayer::TPlayState state);

private:
    struct TPacketQueue {
        std::deque<std::pair<ff::Packet, int>> Packets;  // with the serial they were read in
        int64_t Bytes = 0;
        int64_t DurationUs = 0;
    };
    struct TVideoFrame {
        ff::Frame Frame;
        int64_t PtsUs = 0;
        int64_t DurationUs = 0;
        int64_t BytePos = -1;
    };
    // Everything the threads share, under m_mutex; m_changed wakes every waiter on a change.
    struct TShared {
        bool Closing = false;
        bool Paused = false;
        bool Ended = false;
        int Serial = 0;  // bumps on every seek; packets and pictures of an older one are dropped
        bool SeekPending = false;
        bool SeekByBytes = false;
        int64_t SeekValue = 0;
        int64_t TrimBeforeUs = INT64_MIN;  // pictures and samples before it are dropped (exact seek)
        bool PresentPending = false;       // present the next picture even while paused
        bool StepPending = false;
        bool DemuxEnded = false;
        bool VideoEnded = false, AudioEnded = false;
        TPacketQueue Video, Audio;
        double Speed = 1.0;
        int SyncType = 0;
        // The external clock: Base at BaseTime, running unless paused.
        int64_t ClockBaseUs = 0;
        std::chrono::steady_clock::time_point ClockBaseTime{};
        // The sound clock: the end of the last block written and the server's latency then.
        bool AudioClockValid = false;
        int64_t AudioEndUs = 0;
        bool SoundLost = false;
        int64_t PositionUs = AV_NOPTS_VALUE;
        TPlayState State = TPlayState::Stop;
        int Dropped = 0;
    };

    void DemuxThread();
    void VideoThread();
    void AudioThread();

    // m_mutex held.
    int64_t ExternalClockLocked() const;
    void SetExternalClockLocked(int64_t us);
    int64_t ClockLocked(int64_t latencyUs) const;
    bool QueuesFullLocked() const;
    void RequestSeekLocked(bool byBytes, int64_t value, int64_t trimBeforeUs);
    void SetPausedLocked(bool paused);
    // Waits for the next packet of a queue; false when closing or the stream ended (empty and
    // the demuxer done). m_mutex held by lock.
    // Waits for the next packet of the serial passed in; false at the end, on close or on a newer serial.
    bool TakePacketLocked(std::unique_lock<std::mutex>& lock, TPacketQueue& queue, ff::Packet& packet, int& serial);
    void CheckEndedLocked();
    // Queued to the owner's thread; dropped when a later file was opened meanwhile.
    void Report(std::function<void()> emitter);
    void ReportState(TPlayState state);

    TVideoHook m_videoHook;
    TAudioHook m_audioHook;
    QByteArray m_allowedFormats;
    bool m_dropLateFrames = true;
    bool m_freeRun = false;
    QString m_lastError;
    QString m_videoFilters;
    int m_volume = 128;
    bool m_mute = false;

    // Set by Open before the threads start, read-only while they run.
    ff::InputFormat m_input;
    ff::CodecContext m_videoDecoder, m_audioDecoder;
    int m_videoStream = -1, m_audioStream = -1;
    TStreamInfo m_info;
    int64_t m_durationUs = -1;
    int64_t m_frameIntervalUs = 40000;
    int m_generation = 0;

    AudioOutput m_output;
    std::shared_ptr<TMainThreadCall> m_mainThreadCall;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    TShared m_shared;
    std::thread m_demux, m_video, m_audio;
};
