/*
 * Plays a local media file with up to three worker threads: one reads packets into two bounded
 * queues, one decodes, filters and presents pictures, one decodes, converts and plays sound. They
 * share m_shared under m_mutex and wake one another through m_changed; control calls change that
 * state and notify. A seek raises Serial, and work that carries an older serial is thrown away
 * wherever it is noticed. Pictures are timed against the sound's clock or an external one. Open
 * fills the members before it starts the threads and Close joins them before it frees anything, so
 * the threads read those members without the lock.
 */
#include "uMediaPlayer.h"

#include "FFmpegLog.h"
#include "uLocalMediaInput.h"

#include <QCoreApplication>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Queue bounds: the demuxer reads ahead until both queues hold enough, and never past the total.
constexpr int64_t kVideoQueueBytes = 8 << 20;
// With the 8 MiB for video this makes a total of 9 MiB, the hard limit QueuesFullLocked checks
// first.
constexpr int64_t kAudioQueueBytes = 1 << 20;
// Two seconds by packet duration also count as enough, so a low bit rate does not make the demuxer
// read far ahead just to fill the byte bounds.
constexpr int64_t kQueueDurationUs = 2000000;
// Decoding ahead stops at this many filtered pictures. One packet can yield several, so the deque
// may end up a little longer.
constexpr size_t kFrameQueue = 4;
// Sound that strays further from the external clock is dropped or padded with silence.
constexpr int64_t kAudioStrayUs = 100000;

// Rescales a stream time stamp to microseconds, keeping "no time stamp" as it is so that callers
// can still test for it. For example, 45000 in a 1/90000 time base gives 500000.
int64_t ToUs(int64_t ts, AVRational timeBase)
{
    return ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q(ts, timeBase, AV_TIME_BASE_Q);
}

// Returns an opened decoder, or an empty pointer with the reason in error. The stream's parameters
// have to be in the context before avcodec_open2, because the codec sets itself up from them.
ff::CodecContext OpenDecoder(const AVStream* stream, int threads, QString* error)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    // An unknown codec gives a null context, so a missing decoder and a failed allocation share
    // the branch below.
    ff::CodecContext decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!decoder) {
        *error = QString("No decoder for %1").arg(avcodec_get_name(stream->codecpar->codec_id));
        return {};
    }
    int code = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (code >= 0) {
        decoder->pkt_timebase = stream->time_base;
        // Zero lets FFmpeg choose the number of threads; Open asks for that for video and for a
        // single thread for sound.
        decoder->thread_count = threads;
        code = avcodec_open2(decoder.get(), codec, nullptr);
    }
    if (code < 0) {
        *error = QString("avcodec_open2 failed: %1").arg(QString::fromStdString(ff::ErrorText(code)));
        return {};
    }
    return decoder;
}

// The atempo chain for speeds other than 1: s16 in, s16 out, same rate and channels.
struct TTempo {
    ff::FilterGraph Graph;
    // Source and Sink belong to Graph and dangle once it is reset, so a non-null Graph is the test
    // for whether they may be used.
    AVFilterContext* Source = nullptr;
    AVFilterContext* Sink = nullptr;
    // The speed the graph was built for, unrounded; AudioThread compares it with the wanted speed
    // to decide on a rebuild.
    double Speed = 1.0;

    // Replaces the graph with abuffer, atempo and abuffersink in a row. A failure at any step
    // leaves Graph null, which makes the next sound block try again.
    bool Build(double speed, int rate, const AVChannelLayout& layout)
    {
        Graph.reset(avfilter_graph_alloc());
        Speed = speed;
        char layoutText[64] = {};
        av_channel_layout_describe(&layout, layoutText, sizeof layoutText);
        // The time base of 1/rate means that time stamps in this graph count samples. At 48000 Hz,
        // one second is a pts of 48000.
        const QString args = QString("sample_rate=%1:sample_fmt=s16:channel_layout=%2:time_base=1/%1")
                                 .arg(rate).arg(QString::fromLatin1(layoutText));
        if (!Graph
            || avfilter_graph_create_filter(&Source, avfilter_get_by_name("abuffer"), "in",
                                            args.toLatin1().constData(), nullptr, Graph.get()) < 0
            || avfilter_graph_create_filter(&Sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr,
                                            Graph.get()) < 0) {
            Graph.reset();
            return false;
        }
        const AVSampleFormat formats[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
        // Pins the output to interleaved s16, since deliver takes the bytes straight from the
        // first data plane.
        av_opt_set_int_list(Sink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
        AVFilterContext* tempo = nullptr;
        // Three decimals with a point, whatever the locale: a speed of 1.25 becomes "tempo=1.250".
        const QString tempoArgs = QString("tempo=%1").arg(speed, 0, 'f', 3);
        if (avfilter_graph_create_filter(&tempo, avfilter_get_by_name("atempo"), "tempo",
                                         tempoArgs.toLatin1().constData(), nullptr, Graph.get()) < 0
            || avfilter_link(Source, 0, tempo, 0) < 0 || avfilter_link(tempo, 0, Sink, 0) < 0
            || avfilter_graph_config(Graph.get(), nullptr) < 0) {
            Graph.reset();
            return false;
        }
        return true;
    }
};

}  // namespace

TMediaPlayer::TMediaPlayer(QObject* parent)
    : QObject(parent), m_allowedFormats(kLocalMediaFormats), m_mainThreadCall(std::make_shared<TMainThreadCall>())
{
}

// The threads have to be joined before the members go: destroying a std::thread that is still
// joinable ends the process.
TMediaPlayer::~TMediaPlayer()
{
    Close();
}

// Sets everything up on the calling thread and starts the workers last. Returns false with the
// reason in m_lastError and the player closed again. A paused open still shows the first picture.
bool TMediaPlayer::Open(const QString& path, const QString& forcedFormat, const QString& videoFilters, bool paused)
{
    Close();
    m_lastError.clear();
    // Close leaves m_lastError alone, so the text outlives the cleanup. Each failure below goes
    // through here and releases whatever had been opened so far.
    const auto fail = [&](const QString& why) {
        m_lastError = why;
        Close();
        return false;
    };
    const AVInputFormat* forced = nullptr;
    if (!forcedFormat.isEmpty()) {
        forced = av_find_input_format(forcedFormat.toLatin1().constData());
        if (!forced)
            return fail(QString("Unknown input format \"%1\"").arg(forcedFormat));
    }
    const int opened = OpenLocalMediaInput(path, m_input, forced, m_allowedFormats);
    if (opened < 0)
        return fail(LocalMediaOpenError(path, opened));
    const int found = avformat_find_stream_info(m_input.get(), nullptr);
    if (found < 0)
        return fail(QString("avformat_find_stream_info failed: %1").arg(QString::fromStdString(ff::ErrorText(found))));

    // A negative result means there is no usable video stream. For sound, the loop below takes the
    // first audio stream in file order rather than FFmpeg's best match.
    m_videoStream = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    for (unsigned i = 0; i < m_input->nb_streams; ++i)
        if (m_input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            m_audioStream = int(i);
            break;
        }
    if (m_videoStream < 0 && m_audioStream < 0)
        return fail("The file has neither video nor audio");
    // Discarded streams are skipped by the demuxer, which saves reading packets that DemuxThread
    // would throw away.
    for (unsigned i = 0; i < m_input->nb_streams; ++i)
        if (int(i) != m_videoStream && int(i) != m_audioStream)
            m_input->streams[i]->discard = AVDISCARD_ALL;

    m_info = {};
    m_videoFilters = videoFilters;
    if (m_videoStream >= 0) {
        AVStream* stream = m_input->streams[m_videoStream];
        m_videoDecoder = OpenDecoder(stream, 0, &m_lastError);
        if (!m_videoDecoder)
            return fail(m_lastError);
        m_info.HasVideo = true;
        m_info.Width = stream->codecpar->width;
        m_info.Height = stream->codecpar->height;
        // May come back as 0/1 when the rate is unknown. The interval then stays at the 40000 us
        // that Close has set; a rate of 30000/1001 gives 33367 us.
        m_info.FrameRate = av_guess_frame_rate(m_input.get(), stream, nullptr);
        if (m_info.FrameRate.num > 0 && m_info.FrameRate.den > 0)
            m_frameIntervalUs = av_rescale(AV_TIME_BASE, m_info.FrameRate.den, m_info.FrameRate.num);
        // A refused description fails here, not on the first picture.
        TVideoFilterGraph probe;
        QString why;
        const auto format = AVPixelFormat(stream->codecpar->format);
        if (!probe.Configure(videoFilters, std::max(m_info.Width, 1), std::max(m_info.Height, 1),
                             format == AV_PIX_FMT_NONE ? AV_PIX_FMT_YUV420P : format, stream->time_base,
                             stream->codecpar->sample_aspect_ratio, m_info.FrameRate, &why))
            return fail(why);
    }
    if (m_audioStream >= 0) {
        AVStream* stream = m_input->streams[m_audioStream];
        m_audioDecoder = OpenDecoder(stream, 1, &m_lastError);
        if (!m_audioDecoder)
            return fail(m_lastError);
        m_info.HasAudio = true;
        // Taken from the opened decoder, as opening it can settle the sample format. AudioThread
        // sizes its buffers from this rate and channel count.
        m_info.SampleFormat = m_audioDecoder->sample_fmt;
        m_info.SampleRate = m_audioDecoder->sample_rate;
        m_info.Channels = m_audioDecoder->ch_layout.nb_channels;
        // No server is no error: the external clock runs and the audio hook still gets its blocks.
        QString why;
        m_output.SetVolume(m_volume);
        m_output.SetMute(m_mute);
        // In free run no sound stream is opened, so nothing paces the threads and blocks go to the
        // audio hook as fast as they are decoded.
        if (!m_freeRun
            && !m_output.Open(QCoreApplication::applicationName(), m_info.SampleRate, m_info.Channels, paused, &why))
            qInfo("Playing without sound: %s", qPrintable(why));
    }
    // Raw streams carry no time stamps: their length is only a guess from the bit rate.
    const bool timeless = m_input->iformat->flags & AVFMT_NOTIMESTAMPS;
    // -1 stands for an unknown length.
    m_durationUs = m_input->duration == AV_NOPTS_VALUE || m_input->duration <= 0 || timeless ? -1 : m_input->duration;

    m_mainThreadCall->Reset();
    // Has to come before the first Report below, which captures the new number. Reports still
    // queued from the file before no longer match it and are dropped.
    ++m_generation;
    {
        std::lock_guard lock(m_mutex);
        // Speed and SyncType live in here too, so they return to their defaults with each open and
        // have to be set again afterwards.
        m_shared = {};
        m_shared.Paused = paused;
        // Makes the video thread show its first picture at once, without waiting for the clock and
        // even while paused.
        m_shared.PresentPending = true;
        // A missing stream counts as ended from the start, so that CheckEndedLocked waits just for
        // the streams that exist.
        m_shared.VideoEnded = m_videoStream < 0;
        m_shared.AudioEnded = m_audioStream < 0;
        m_shared.State = paused ? TPlayState::Pause : TPlayState::Play;
        const int64_t start = m_input->start_time == AV_NOPTS_VALUE ? 0 : m_input->start_time;
        // Files may start at a time other than zero; the clock begins there so that the first
        // pictures are neither late nor far ahead.
        m_shared.ClockBaseUs = start;
        m_shared.ClockBaseTime = Clock::now();
    }
    const qint64 duration = m_durationUs;
    // Queued before the threads exist, so receivers learn of the open file before its first
    // position.
    Report([this, duration] { emit fileOpened(duration); });
    ReportState(paused ? TPlayState::Pause : TPlayState::Play);
    m_demux = std::thread(&TMediaPlayer::DemuxThread, this);
    if (m_videoStream >= 0)
        m_video = std::thread(&TMediaPlayer::VideoThread, this);
    if (m_audioStream >= 0)
        m_audio = std::thread(&TMediaPlayer::AudioThread, this);
    return true;
}

// Works on a player that is half open or not open at all, which Open relies on. It joins the
// workers, so it must not be called on one of them, for instance from inside the video or audio
// hook.
void TMediaPlayer::Close()
{
    {
        // Taking the lock to set the flag keeps a thread from missing the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard lock(m_mutex);
        m_shared.Closing = true;
    }
    m_changed.notify_all();
    m_mainThreadCall->Cancel();
    // Has to precede the joins: the audio thread may be blocked in a write to a full or corked
    // buffer and would not look at Closing until it returns.
    m_output.Abort();
    for (std::thread* thread : {&m_demux, &m_video, &m_audio})
        if (thread->joinable())
            thread->join();
    m_output.Close();
    // Goes with the Abort above, as it does in AudioThread after a seek, so that the output can be
    // written to after the next Open.
    m_output.Resume();
    m_videoDecoder.reset();
    m_audioDecoder.reset();
    m_input.reset();
    m_videoStream = m_audioStream = -1;
    m_durationUs = -1;
    // The picture interval used when a file states no frame rate, equal to 25 pictures a second.
    m_frameIntervalUs = 40000;
    std::lock_guard lock(m_mutex);
    m_shared = {};
}

void TMediaPlayer::Stop()
{
    // Asked before Close, which drops the input. Stopping a closed player thus reports nothing.
    const bool wasOpen = IsOpen();
    Close();
    if (wasOpen)
        ReportState(TPlayState::Stop);
}

// Lets worker threads emit signals: the emitter is queued and runs in the thread this object lives
// in. The generation is compared when it runs, so a report from a file that has since been
// replaced by another Open is swallowed. Since delivery is queued, it is fine to call this with
// m_mutex held.
void TMediaPlayer::Report(std::function<void()> emitter)
{
    const int generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, emitter = std::move(emitter)] {
            if (generation == m_generation)
                emitter();
        },
        Qt::QueuedConnection);
}

void TMediaPlayer::ReportState(TPlayState state)
{
    Report([this, state] { emit stateChanged(state); });
}

// ---- control (main thread) ----

void TMediaPlayer::SetPausedLocked(bool paused)
{
    if (paused == m_shared.Paused)
        return;
    // The external clock stands still while paused and goes on from where it stood.
    const int64_t now = ExternalClockLocked();
    m_shared.Paused = paused;
    SetExternalClockLocked(now);
}

// Does nothing while already playing. After the end it seeks back to the start first, which also
// clears Ended.
void TMediaPlayer::Play()
{
    if (!IsOpen())
        return;
    TPlayState state;
    {
        std::lock_guard lock(m_mutex);
        if (!m_shared.Paused && !m_shared.Ended)
            return;
        // INT64_MIN as the trim point means that nothing is cut from the start.
        if (m_shared.Ended)
            RequestSeekLocked(false, m_input->start_time == AV_NOPTS_VALUE ? 0 : m_input->start_time, INT64_MIN);
        state = m_shared.State == TPlayState::Stop || m_shared.Ended ? TPlayState::Play : TPlayState::Resume;
        SetPausedLocked(false);
        m_shared.State = state;
    }
    m_changed.notify_all();
    m_output.Cork(false);
    ReportState(state);
}

// The external clock stops under the lock; the sound stream is corked afterwards, so what the
// server holds waits there for Play.
void TMediaPlayer::Pause()
{
    if (!IsOpen())
        return;
    {
        std::lock_guard lock(m_mutex);
        if (m_shared.Paused)
            return;
        SetPausedLocked(true);
        m_shared.State = TPlayState::Pause;
    }
    m_changed.notify_all();
    m_output.Cork(true);
    ReportState(TPlayState::Pause);
}

void TMediaPlayer::TogglePause()
{
    if (IsPaused())
        Play();
    else
        Pause();
}

// The core of each seek; the caller holds m_mutex and notifies m_changed after releasing it.
// Raising Serial makes queued packets, decoded pictures and sound in flight stale, and each
// decoding thread flushes its decoder when it sees the change. The paused state is kept, yet
// PresentPending still brings up the picture at the new position.
void TMediaPlayer::RequestSeekLocked(bool byBytes, int64_t value, int64_t trimBeforeUs)
{
    // Comes with emptying both queues below under the same lock, so a packet found in a queue
    // carries the current serial.
    ++m_shared.Serial;
    m_shared.SeekPending = true;
    m_shared.SeekByBytes = byBytes;
    m_shared.SeekValue = value;
    m_shared.TrimBeforeUs = trimBeforeUs;
    m_shared.PresentPending = true;
    m_shared.StepPending = false;
    // Seeking after the end has to wake the demuxer and both decoding threads, which wait for a
    // new serial once they are drained.
    m_shared.DemuxEnded = false;
    m_shared.Ended = false;
    m_shared.VideoEnded = m_videoStream < 0;
    m_shared.AudioEnded = m_audioStream < 0;
    m_shared.AudioClockValid = false;
    m_shared.Video = {};
    m_shared.Audio = {};
    // The time behind a byte position is unknown, so the clock stays as it is until the first
    // picture sets it.
    if (!byBytes)
        SetExternalClockLocked(value);
    // A write waiting on a full (or corked) buffer holds stale sound: wake it, the audio thread
    // flushes the stream and resumes writing once it sees the new serial (after this lock).
    m_output.Abort();
}

// An exact seek: the same time serves as the demuxer's target and as the trim point, so decoding
// starts at an earlier key frame and what ends before the target is dropped. Times before the
// file's start are raised to it.
void TMediaPlayer::SeekTime(int64_t us)
{
    if (!IsOpen())
        return;
    {
        std::lock_guard lock(m_mutex);
        const int64_t start = m_input->start_time == AV_NOPTS_VALUE ? 0 : m_input->start_time;
        us = std::max(us, start);
        RequestSeekLocked(false, us, us);
    }
    m_changed.notify_all();
}

// Goes to a byte offset, with negative ones taken as zero. There is no time to trim to, so playing
// begins with whatever decodes first.
void TMediaPlayer::SeekBytes(int64_t pos)
{
    if (!IsOpen())
        return;
    {
        std::lock_guard lock(m_mutex);
        RequestSeekLocked(true, std::max<int64_t>(pos, 0), INT64_MIN);
    }
    m_changed.notify_all();
}

// Pauses, then asks the video thread for one more picture through PresentPending, which overrides
// the pause once. The picture comes from those decoded ahead when there is one.
void TMediaPlayer::StepForward()
{
    if (!IsOpen() || m_videoStream < 0)
        return;
    Pause();
    {
        std::lock_guard lock(m_mutex);
        m_shared.StepPending = true;
        m_shared.PresentPending = true;
        m_shared.State = TPlayState::Step;
    }
    m_changed.notify_all();
    ReportState(TPlayState::Step);
}

// Decoders run forwards only, so this is an exact seek to just before the current picture. With
// 40000 us pictures and the current one at 2000000, the target is 1999999: the picture at 1960000
// ends at 2000000 and is kept, while the one at 1920000 ends at 1960000 and is dropped.
void TMediaPlayer::StepBackward()
{
    if (!IsOpen() || m_videoStream < 0)
        return;
    Pause();
    int64_t current;
    {
        std::lock_guard lock(m_mutex);
        current = m_shared.PositionUs;
        m_shared.State = TPlayState::Step;
    }
    if (current == AV_NOPTS_VALUE)
        return;
    // The picture that shows one microsecond before the current one is the one before it.
    SeekTime(current - 1);
    ReportState(TPlayState::Step);
}

// The value is clamped to 0..128 and also kept in the member, from which Open applies it to the
// next stream. Mute works the same way.
void TMediaPlayer::SetVolume(int volume)
{
    m_volume = std::clamp(volume, 0, 128);
    m_output.SetVolume(m_volume);
}

void TMediaPlayer::SetMute(bool mute)
{
    m_mute = mute;
    m_output.SetMute(mute);
}

// The clock is read at the old speed and rebased before the new one counts. Otherwise, ten seconds
// played at speed 1 would turn into twenty on a switch to 2. A speed of zero or less becomes 1,
// which keeps the divisions by speed in the threads valid.
void TMediaPlayer::SetSpeed(double speed, int syncType)
{
    {
        std::lock_guard lock(m_mutex);
        const int64_t now = ExternalClockLocked();
        m_shared.Speed = speed > 0 ? speed : 1.0;
        m_shared.SyncType = syncType;
        SetExternalClockLocked(now);
    }
    m_changed.notify_all();
}

double TMediaPlayer::Speed() const
{
    std::lock_guard lock(m_mutex);
    return m_shared.Speed;
}

int TMediaPlayer::SyncType() const
{
    std::lock_guard lock(m_mutex);
    return m_shared.SyncType;
}

// ---- state and clocks ----

int64_t TMediaPlayer::PositionUs() const
{
    std::lock_guard lock(m_mutex);
    return m_shared.PositionUs;
}

TMediaPlayer::TPlayState TMediaPlayer::State() const
{
    std::lock_guard lock(m_mutex);
    return m_shared.State;
}

// The end counts as paused too, so that TogglePause starts the file over instead of pausing it.
bool TMediaPlayer::IsPaused() const
{
    std::lock_guard lock(m_mutex);
    return m_shared.Paused || m_shared.Ended;
}

int TMediaPlayer::DroppedFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_shared.Dropped;
}

// Media time from the wall clock: the base plus the time since it was set, scaled by the speed.
// With a base of 2000000, 500000 us elapsed and speed 1.5, it gives 2750000. The caller holds
// m_mutex.
int64_t TMediaPlayer::ExternalClockLocked() const
{
    if (m_shared.Paused || m_shared.Ended)
        return m_shared.ClockBaseUs;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_shared.ClockBaseTime);
    return m_shared.ClockBaseUs + int64_t(double(elapsed.count()) * m_shared.Speed);
}

void TMediaPlayer::SetExternalClockLocked(int64_t us)
{
    m_shared.ClockBaseUs = us;
    m_shared.ClockBaseTime = Clock::now();
}

// Picks the master clock for the caller, who holds m_mutex. Latency is playing time, so it is
// scaled to media time: sound written up to 5000000 with 200000 us still held at speed 2 puts the
// clock at 4600000. With another sync type, no valid sound clock or a negative latency, the
// external clock decides.
int64_t TMediaPlayer::ClockLocked(int64_t latencyUs) const
{
    // The sound's clock: the end of the last block written, less what the server still holds.
    if (m_shared.SyncType == 0 && m_shared.AudioClockValid && !m_shared.AudioEnded && !m_shared.SoundLost
        && latencyUs >= 0)
        return m_shared.AudioEndUs - int64_t(double(latencyUs) * m_shared.Speed);
    return ExternalClockLocked();
}

int64_t TMediaPlayer::MasterClockUs() const
{
    const int64_t latency = m_output.LatencyUs();
    std::lock_guard lock(m_mutex);
    return ClockLocked(latency);
}

// Called with m_mutex held by whichever thread runs dry. The second of the two to finish gets past
// the test, and Ended keeps the end from being reported again until a seek clears it.
void TMediaPlayer::CheckEndedLocked()
{
    if (m_shared.Ended || !m_shared.VideoEnded || !m_shared.AudioEnded)
        return;
    m_shared.Ended = true;
    m_shared.ClockBaseUs = ExternalClockLocked();
    m_shared.State = TPlayState::End;
    ReportState(TPlayState::End);
}

// ---- demux thread ----

bool TMediaPlayer::QueuesFullLocked() const
{
    const TPacketQueue& v = m_shared.Video;
    const TPacketQueue& a = m_shared.Audio;
    if (v.Bytes + a.Bytes >= kVideoQueueBytes + kAudioQueueBytes)
        return true;
    const bool videoEnough = m_videoStream < 0 || v.Bytes >= kVideoQueueBytes || v.DurationUs >= kQueueDurationUs;
    const bool audioEnough = m_audioStream < 0 || a.Bytes >= kAudioQueueBytes || a.DurationUs >= kQueueDurationUs;
    return videoEnough && audioEnough;
}

// The one thread that reads or seeks m_input. It holds the lock except around those two slow
// calls, and compares the serial after a read because a seek may have come in between.
void TMediaPlayer::DemuxThread()
{
    ff::Packet packet = ff::MakePacket();
    std::unique_lock lock(m_mutex);
    while (true) {
        m_changed.wait(lock, [&] {
            return m_shared.Closing || m_shared.SeekPending || (!m_shared.DemuxEnded && !QueuesFullLocked());
        });
        if (m_shared.Closing)
            return;
        const int serial = m_shared.Serial;
        if (m_shared.SeekPending) {
            // Cleared before the lock is released, so a second seek arriving during this one sets
            // it again and is carried out on the next pass.
            m_shared.SeekPending = false;
            const bool byBytes = m_shared.SeekByBytes;
            const int64_t value = m_shared.SeekValue;
            lock.unlock();
            int code;
            if (byBytes)
                code = av_seek_frame(m_input.get(), -1, value, AVSEEK_FLAG_BYTE);
            else
                // The last key frame at or before the target; what lies between is decoded and dropped.
                code = avformat_seek_file(m_input.get(), -1, INT64_MIN, value, value, 0);
            // A failed seek is not undone: reading goes on from wherever the demuxer stands, under
            // the new serial.
            if (code < 0)
                qWarning("Seek to %lld failed: %s", static_cast<long long>(value), ff::ErrorText(code).c_str());
            lock.lock();
            continue;
        }
        lock.unlock();
        const int code = av_read_frame(m_input.get(), packet.get());
        lock.lock();
        if (m_shared.Serial != serial) {
            // A seek came while reading: this packet belongs to the old position.
            av_packet_unref(packet.get());
            continue;
        }
        // Read errors end the stream just like the end of the file. The serial was checked first,
        // so an end reached at the old position cannot mark the new one as ended.
        if (code < 0) {
            m_shared.DemuxEnded = true;
            m_changed.notify_all();
            continue;
        }
        TPacketQueue* queue = packet->stream_index == m_videoStream ? &m_shared.Video
                              : packet->stream_index == m_audioStream ? &m_shared.Audio
                                                                       : nullptr;
        if (!queue) {
            av_packet_unref(packet.get());
            continue;
        }
        queue->Bytes += packet->size;
        // Packets without a duration add nothing here; for such streams the byte bounds alone
        // limit the queue.
        queue->DurationUs += std::max<int64_t>(0, ToUs(packet->duration, m_input->streams[packet->stream_index]->time_base));
        ff::Packet queued = ff::MakePacket();
        // Moves the data into the queued packet and leaves packet blank for the next read.
        av_packet_move_ref(queued.get(), packet.get());
        queue->Packets.emplace_back(std::move(queued), serial);
        m_changed.notify_all();
    }
}

// Waits for a packet of the serial passed in and takes it off the queue. False means closing, a
// seek, or an empty queue after the demuxer has ended; callers test the first two themselves, so
// what remains tells them to drain the decoder.
bool TMediaPlayer::TakePacketLocked(std::unique_lock<std::mutex>& lock, TPacketQueue& queue, ff::Packet& packet,
                                    int& serial)
{
    // The caller works for one serial: a seek while waiting leaves the new position's packets (its
    // key frame first) for the caller to take once it has flushed its decoder.
    const int expected = serial;
    m_changed.wait(lock, [&] {
        return m_shared.Closing || m_shared.Serial != expected || !queue.Packets.empty() || m_shared.DemuxEnded;
    });
    if (m_shared.Closing || m_shared.Serial != expected || queue.Packets.empty())
        return false;
    packet = std::move(queue.Packets.front().first);
    serial = queue.Packets.front().second;
    queue.Packets.pop_front();
    queue.Bytes -= packet->size;
    const AVRational timeBase = m_input->streams[packet->stream_index]->time_base;
    queue.DurationUs = std::max<int64_t>(0, queue.DurationUs - std::max<int64_t>(0, ToUs(packet->duration, timeBase)));
    // Room has been made, which the demuxer may be waiting for.
    m_changed.notify_all();
    return true;
}

// ---- video thread ----

void TMediaPlayer::VideoThread()
{
    const AVStream* stream = m_input->streams[m_videoStream];
    AVCodecContext* decoder = m_videoDecoder.get();
    TVideoFilterGraph graph;
    // Local to this thread, so it is used without the lock while decoding.
    std::deque<TVideoFrame> frames;
    int decoderSerial = -1;
    bool drained = false;
    bool graphFailed = false;
    // Raw streams carry no times: pictures without one follow the one before.
    int64_t nextPtsUs = AV_NOPTS_VALUE;
    ff::Frame decoded = ff::MakeFrame();
    ff::Packet packet;

    // Decodes one packet (null: the end) into filtered pictures at the back of frames.
    const auto decode = [&](const AVPacket* input, int64_t trimBeforeUs) {
        // A null packet puts the decoder into draining, and the loop below then collects the
        // pictures it still holds. Taking out what is ready after each packet also leaves room for
        // the next one.
        int code = avcodec_send_packet(decoder, input);
        if (code < 0 && code != AVERROR_EOF && code != AVERROR(EAGAIN))
            qWarning("Video decoding failed: %s", ff::ErrorText(code).c_str());
        while (avcodec_receive_frame(decoder, decoded.get()) >= 0) {
            int64_t ptsUs = ToUs(decoded->best_effort_timestamp, stream->time_base);
            const int64_t durationUs = decoded->pkt_duration > 0 ? ToUs(decoded->pkt_duration, stream->time_base)
                                                                 : m_frameIntervalUs;
            // Without a time stamp the first picture takes the seek target, or zero when there is
            // none, and later ones follow by their duration.
            if (ptsUs == AV_NOPTS_VALUE)
                ptsUs = nextPtsUs != AV_NOPTS_VALUE ? nextPtsUs : std::max<int64_t>(trimBeforeUs, 0);
            nextPtsUs = ptsUs + durationUs;
            // An exact seek: what ends before the target was only decoded to reach it.
            if (trimBeforeUs != INT64_MIN && ptsUs + durationUs <= trimBeforeUs) {
                av_frame_unref(decoded.get());
                continue;
            }
            const int64_t bytePos = decoded->pkt_pos;
            // The graph is set up from the first decoded frame, and again when Accepts turns one
            // down.
            if (!graph.Accepts(decoded.get())) {
                QString why;
                graphFailed = !graph.Configure(m_videoFilters, decoded->width, decoded->height,
                                               AVPixelFormat(decoded->format), stream->time_base,
                                               decoded->sample_aspect_ratio, m_info.FrameRate, &why);
                if (graphFailed)
                    qWarning("%s", qPrintable(why));
            }
            if (graphFailed || graph.Send(decoded.get()) < 0) {
                av_frame_unref(decoded.get());
                continue;
            }
            ff::Frame filtered = ff::MakeFrame();
            while (graph.Receive(filtered.get()) >= 0) {
                // Filters may change the time base, so the time is converted from the graph's
                // output and not from the stream's.
                int64_t pts = ToUs(filtered->pts, graph.OutputTimeBase());
                if (pts == AV_NOPTS_VALUE)
                    pts = ptsUs;
                frames.push_back({std::move(filtered), pts, durationUs, bytePos});
                // The last frame was moved into the deque, so the next Receive needs a new one.
                filtered = ff::MakeFrame();
            }
        }
        // At the end the filters may still hold pictures as well. These belong to no packet at
        // hand, hence the usual interval and -1 for the byte position.
        if (!input && graph.IsConfigured()) {
            graph.Send(nullptr);
            ff::Frame filtered = ff::MakeFrame();
            while (graph.Receive(filtered.get()) >= 0) {
                int64_t pts = ToUs(filtered->pts, graph.OutputTimeBase());
                if (pts == AV_NOPTS_VALUE)
                    pts = nextPtsUs == AV_NOPTS_VALUE ? 0 : nextPtsUs;
                frames.push_back({std::move(filtered), pts, m_frameIntervalUs, -1});
                filtered = ff::MakeFrame();
            }
        }
    };

    std::unique_lock lock(m_mutex);
    while (!m_shared.Closing) {
        const int serial = m_shared.Serial;
        if (decoderSerial != serial) {
            // Pictures, decoder references and filter state from before the seek must not mix with
            // the new position.
            frames.clear();
            lock.unlock();
            avcodec_flush_buffers(decoder);
            graph = TVideoFilterGraph();
            graphFailed = false;
            nextPtsUs = AV_NOPTS_VALUE;
            lock.lock();
            // Takes the serial read before unlocking: if another seek came during the flush, the
            // next pass sees a difference and flushes again.
            decoderSerial = serial;
            drained = false;
            continue;
        }
        const bool playing = !m_shared.Paused && !m_shared.Ended;
        int64_t delayUs = 0;
        // A pending picture is shown whatever the clock says, and free run does not look at the
        // clock, so both leave delayUs at zero.
        if (!frames.empty() && !m_shared.PresentPending && playing && !m_freeRun) {
            lock.unlock();
            const int64_t latency = m_output.LatencyUs();
            lock.lock();
            if (m_shared.Closing || m_shared.Serial != serial || m_shared.Paused || m_shared.PresentPending)
                continue;
            const int64_t clock = ClockLocked(latency);
            // The external clock follows the sound, so losing the sound (its end) keeps the pace.
            if (m_shared.SyncType == 0 && m_shared.AudioClockValid && !m_shared.AudioEnded)
                SetExternalClockLocked(clock);
            delayUs = frames.front().PtsUs - clock;
            // Late by more than one interval: at 40000 us, a picture 50000 behind the clock is
            // dropped, while one 30000 behind is still shown.
            if (delayUs < -m_frameIntervalUs && m_dropLateFrames) {
                frames.pop_front();
                ++m_shared.Dropped;
                continue;
            }
        }
        if (!frames.empty() && (m_shared.PresentPending || (playing && delayUs <= 0))) {
            TVideoFrame frame = std::move(frames.front());
            frames.pop_front();
            // The first picture after an open or a seek sets the external clock: a byte seek
            // (and a raw stream's made-up times) say nothing about the time before it.
            if (m_shared.PresentPending)
                SetExternalClockLocked(frame.PtsUs);
            m_shared.PresentPending = false;
            // A step ends paused. The clock was just set to this picture, so the flag can be set
            // without going through SetPausedLocked.
            if (m_shared.StepPending) {
                m_shared.StepPending = false;
                m_shared.Paused = true;
            }
            m_shared.PositionUs = frame.PtsUs;
            // The hook runs on this thread without the lock, because the mutex is not recursive
            // and a hook asking for the position or state would block itself. The frame is freed
            // at the end of this pass unless the hook takes its own reference.
            lock.unlock();
            if (m_videoHook)
                m_videoHook(frame.Frame.get(), frame.PtsUs);
            const qint64 pts = frame.PtsUs, pos = frame.BytePos;
            Report([this, pts, pos] { emit position(pts, pos); });
            lock.lock();
            continue;
        }
        // Decode ahead while there is room; wait for packets only when nothing is left to show.
        const bool packetReady = !m_shared.Video.Packets.empty() || m_shared.DemuxEnded;
        // With pictures in hand, this is entered only if a packet or the end is ready, so that
        // TakePacketLocked cannot block past the next picture's due time.
        if (!drained && frames.size() < kFrameQueue && (frames.empty() || packetReady)) {
            int packetSerial = serial;
            const bool got = TakePacketLocked(lock, m_shared.Video, packet, packetSerial);
            if (m_shared.Closing)
                break;
            if (m_shared.Serial != serial || (got && packetSerial != serial))
                continue;
            // Read under the lock right after the serial check, so the trim point belongs to this
            // packet's seek.
            const int64_t trim = m_shared.TrimBeforeUs;
            lock.unlock();
            decode(got ? packet.get() : nullptr, trim);
            packet.reset();
            lock.lock();
            // Having got nothing without a seek or closing means the end: decode has just been
            // given the null packet.
            drained = !got;
            continue;
        }
        if (frames.empty() && drained) {
            m_shared.VideoEnded = true;
            // A paused seek past the last picture presents nothing more.
            m_shared.PresentPending = false;
            CheckEndedLocked();
            m_changed.notify_all();
            // The thread stays alive after the last picture, since a seek can start it again.
            m_changed.wait(lock, [&] { return m_shared.Closing || m_shared.Serial != serial; });
            continue;
        }
        if (playing && !frames.empty()) {
            const double speed = m_shared.Speed;
            // Media time divided by speed gives the time to sleep: 12000 us ahead at speed 2 waits
            // 6000. The cap of 10 ms makes the thread look at the clock again soon, as the sound's
            // clock can shift without a notification.
            const auto wait = std::chrono::microseconds(std::clamp<int64_t>(int64_t(double(delayUs) / speed), 1, 10000));
            m_changed.wait_for(lock, wait);
        } else {
            // Also wakes for packets while there is room, so the pictures are filled up during a
            // pause and resuming starts at once.
            m_changed.wait(lock, [&] {
                return m_shared.Closing || m_shared.Serial != serial || m_shared.PresentPending
                       || (!m_shared.Paused && !m_shared.Ended)
                       || (frames.size() < kFrameQueue && !drained
                           && (!m_shared.Video.Packets.empty() || m_shared.DemuxEnded));
            });
        }
    }
}

// ---- audio thread ----

void TMediaPlayer::AudioThread()
{
    const AVStream* stream = m_input->streams[m_audioStream];
    AVCodecContext* decoder = m_audioDecoder.get();
    const int rate = m_info.SampleRate;
    const int channels = m_info.Channels;
    // One s16 sample is 2 bytes for each channel, so a stereo sample frame is 4.
    const int frameBytes = 2 * channels;
    ff::Swr resampler;
    TTempo tempo;
    int decoderSerial = -1;
    bool drained = false;
    int64_t nextPtsUs = AV_NOPTS_VALUE;
    ff::Frame decoded = ff::MakeFrame();
    ff::Frame tempoIn = ff::MakeFrame(), tempoOut = ff::MakeFrame();
    ff::Packet packet;
    std::vector<uint8_t> block, silence;

    // Paces, hands over and plays one block of mediaUs media time; false once it is stale.
    const auto deliver = [&](const uint8_t* data, int bytes, int64_t ptsUs, int64_t mediaUs, int serial) {
        std::unique_lock lock(m_mutex);
        const bool sound = m_output.IsOpen() && !m_shared.SoundLost;
        if (!sound) {
            // No sound server: the block is due when the external clock reaches it.
            while (true) {
                if (m_shared.Closing || m_shared.Serial != serial)
                    return false;
                const int64_t ahead = m_freeRun ? 0 : ptsUs - ExternalClockLocked();
                if (!m_shared.Paused && ahead <= 0)
                    break;
                // Sleeps in short slices, since the clock may be moved or the speed changed
                // meanwhile. During a pause the loop keeps polling here.
                m_changed.wait_for(lock, std::chrono::microseconds(std::clamp<int64_t>(ahead, 1000, 10000)));
            }
        } else if (m_shared.SyncType == 2) {
            const double speed = m_shared.Speed;
            const int64_t clock = ExternalClockLocked();
            lock.unlock();
            const int64_t latency = std::max<int64_t>(0, m_output.LatencyUs());
            // Where this block will be heard, against the clock.
            const int64_t strayUs = ptsUs - (clock + int64_t(double(latency) * speed));
            if (strayUs < -kAudioStrayUs)
                return true;
            if (strayUs > kAudioStrayUs) {
                const int64_t padUs = int64_t(double(strayUs) / speed);
                silence.assign(size_t(av_rescale(padUs, rate, AV_TIME_BASE)) * frameBytes, 0);
                m_output.Write(silence.data(), silence.size());
            }
            lock.lock();
            if (m_shared.Closing || m_shared.Serial != serial)
                return false;
        }
        lock.unlock();
        // Called on this thread without the lock, and before the write, which may block for a
        // while.
        if (m_audioHook)
            m_audioHook(data, bytes, ptsUs);
        // A write also fails when a seek or Close aborts it. Just when neither has happened is the
        // stream taken as lost; the external clock then goes on from this block so that the
        // pictures keep their pace.
        if (sound && !m_output.Write(data, size_t(bytes))) {
            lock.lock();
            if (!m_shared.Closing && m_shared.Serial == serial) {
                qWarning("The sound stream failed; playing on without sound");
                m_shared.SoundLost = true;
                SetExternalClockLocked(ptsUs);
            }
            return false;
        }
        lock.lock();
        if (m_shared.Serial != serial)
            return false;
        // Without sound this stays false and ClockLocked uses the external clock. The end is in
        // media time, which is why mediaUs is passed in and not worked out from the byte count.
        m_shared.AudioClockValid = sound;
        m_shared.AudioEndUs = ptsUs + mediaUs;
        return true;
    };

    // Converts one decoded frame to s16, trims it to an exact seek's target and delivers it.
    const auto convert = [&](int64_t trimBeforeUs, double speed, int serial) {
        // Made from the first frame after each reset. Rate and channels stay the same; it turns
        // the decoder's sample format into interleaved s16.
        if (!resampler) {
            SwrContext* raw = nullptr;
            swr_alloc_set_opts2(&raw, &decoded->ch_layout, AV_SAMPLE_FMT_S16, decoded->sample_rate,
                                &decoded->ch_layout, AVSampleFormat(decoded->format), decoded->sample_rate, 0,
                                nullptr);
            resampler.reset(raw);
            if (!resampler || swr_init(resampler.get()) < 0) {
                qWarning("Cannot convert the sound to 16-bit samples");
                resampler.reset();
                return;
            }
        }
        int64_t ptsUs = ToUs(decoded->best_effort_timestamp, stream->time_base);
        if (ptsUs == AV_NOPTS_VALUE)
            ptsUs = nextPtsUs == AV_NOPTS_VALUE ? 0 : nextPtsUs;
        const int capacity = swr_get_out_samples(resampler.get(), decoded->nb_samples);
        block.resize(size_t(std::max(capacity, 0)) * frameBytes);
        uint8_t* out = block.data();
        int samples = swr_convert(resampler.get(), &out, capacity, const_cast<const uint8_t**>(decoded->extended_data),
                                  decoded->nb_samples);
        if (samples <= 0)
            return;
        // Counted from the full block, before trimming, so that the next unstamped block lands
        // correctly. 1024 samples at 48000 Hz advance it by 21333 us.
        nextPtsUs = ptsUs + av_rescale(samples, AV_TIME_BASE, rate);
        int skip = 0;
        // Sound is cut to the sample, not to whole blocks. With 1024 samples at 48000 Hz starting
        // at 990000 and a target of 1000000, 480 are skipped and the other 544 start exactly at
        // the target.
        if (trimBeforeUs != INT64_MIN && ptsUs < trimBeforeUs)
            skip = int(std::min<int64_t>(samples, av_rescale(trimBeforeUs - ptsUs, rate, AV_TIME_BASE)));
        if (skip >= samples)
            return;
        const uint8_t* data = block.data() + size_t(skip) * frameBytes;
        samples -= skip;
        ptsUs += av_rescale(skip, AV_TIME_BASE, rate);
        if (speed == 1.0) {
            deliver(data, samples * frameBytes, ptsUs, av_rescale(samples, AV_TIME_BASE, rate), serial);
            return;
        }
        if (!tempo.Graph || tempo.Speed != speed) {
            if (!tempo.Build(speed, rate, decoded->ch_layout)) {
                qWarning("Cannot build the tempo filter for speed %g", speed);
                return;
            }
        }
        av_frame_unref(tempoIn.get());
        // Format, layout and sample count have to be set before av_frame_get_buffer, which works
        // out the buffer size from them.
        tempoIn->format = AV_SAMPLE_FMT_S16;
        tempoIn->sample_rate = rate;
        av_channel_layout_copy(&tempoIn->ch_layout, &decoded->ch_layout);
        tempoIn->nb_samples = samples;
        tempoIn->pts = av_rescale(ptsUs, rate, AV_TIME_BASE);
        if (av_frame_get_buffer(tempoIn.get(), 0) < 0)
            return;
        std::memcpy(tempoIn->data[0], data, size_t(samples) * frameBytes);
        if (av_buffersrc_add_frame(tempo.Source, tempoIn.get()) < 0)
            return;
        // The filter buffers sound, so one block in may give none or several out.
        while (av_buffersink_get_frame(tempo.Sink, tempoOut.get()) >= 0) {
            const int64_t outPts = tempoOut->pts == AV_NOPTS_VALUE ? ptsUs : av_rescale(tempoOut->pts, AV_TIME_BASE, rate);
            // Back from playing time to media time: 480 samples at 48000 Hz last 10000 us, and at
            // speed 2 they cover 20000 us of the file.
            const int64_t mediaUs = int64_t(double(av_rescale(tempoOut->nb_samples, AV_TIME_BASE, rate)) * speed);
            deliver(tempoOut->data[0], tempoOut->nb_samples * frameBytes, outPts, mediaUs, serial);
            av_frame_unref(tempoOut.get());
        }
    };

    std::unique_lock lock(m_mutex);
    while (!m_shared.Closing) {
        const int serial = m_shared.Serial;
        if (decoderSerial != serial) {
            lock.unlock();
            avcodec_flush_buffers(decoder);
            // Both can hold samples from before the seek. They are rebuilt when the next block
            // needs them.
            resampler.reset();
            tempo.Graph.reset();
            // What the server still holds belongs to the old position.
            m_output.Resume();
            m_output.Flush();
            lock.lock();
            decoderSerial = serial;
            drained = false;
            nextPtsUs = AV_NOPTS_VALUE;
            continue;
        }
        // Reached once the decoder has given its last frames. The thread then waits for a seek or
        // for closing, like the video thread.
        if (drained) {
            m_shared.AudioEnded = true;
            CheckEndedLocked();
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_shared.Closing || m_shared.Serial != serial; });
            continue;
        }
        if (m_shared.Paused || m_shared.Ended) {
            m_changed.wait(lock, [&] {
                return m_shared.Closing || m_shared.Serial != serial || (!m_shared.Paused && !m_shared.Ended);
            });
            continue;
        }
        int packetSerial = serial;
        const bool got = TakePacketLocked(lock, m_shared.Audio, packet, packetSerial);
        if (m_shared.Closing)
            break;
        if (m_shared.Serial != serial || (got && packetSerial != serial))
            continue;
        // Trim point and speed are copied for the whole packet, so a change of speed takes effect
        // with the next one.
        const int64_t trim = m_shared.TrimBeforeUs;
        const double speed = m_shared.Speed;
        lock.unlock();
        // Null at the end drains the decoder, and the loop below collects its last frames before
        // drained is set.
        const int code = avcodec_send_packet(decoder, got ? packet.get() : nullptr);
        if (code < 0 && code != AVERROR_EOF && code != AVERROR(EAGAIN))
            qWarning("Audio decoding failed: %s", ff::ErrorText(code).c_str());
        packet.reset();
        while (avcodec_receive_frame(decoder, decoded.get()) >= 0) {
            convert(trim, speed, serial);
            av_frame_unref(decoded.get());
        }
        lock.lock();
        drained = !got;
    }
}
