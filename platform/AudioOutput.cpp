/*
 * Plays 16-bit samples through a PulseAudio stream that runs on its own main loop thread. Open
 * builds loop, context and stream in that order, and Close takes them down in reverse. The other
 * methods take the loop's lock before touching the stream, and callbacks from the loop thread
 * signal it to wake whoever waits. Write is paced by the room in the server's buffer, and Abort
 * ends its waiting through an atomic flag. That flag, the volume and the mute state outlive Close,
 * so a later Open starts with them.
 */
#include "AudioOutput.h"

#include "PulseClient.h"

#include <QByteArray>

#include <algorithm>
#include <atomic>

using namespace nativecommon;

// The library objects and the state shared between threads. The two atomics are read or set
// without the loop's lock; volume and mute are changed under it as soon as a loop exists.
struct AudioOutput::Pulse {
    PulseThreadedLoop loop;
    PulseContext context;
    PulseStream stream;
    pa_sample_spec spec{};
    std::atomic<bool> aborted{false};
    std::atomic<int64_t> writtenBytes{0};
    int volume = 128;
    bool mute = false;

    pa_threaded_mainloop* Loop() const { return loop.get(); }
    bool StreamGood() const { return stream && pa_stream_get_state(stream.get()) == PA_STREAM_READY; }

    // With the loop's lock held: waits for an operation, or until the stream fails or Abort.
    void Await(pa_operation* operation)
    {
        if (!operation)
            return;
        // The wait gives up the lock while sleeping and can be woken by any signal, so the
        // conditions are tested again each time. Testing the stream and the flag keeps a lost
        // server or an Abort from blocking the caller.
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING && StreamGood() && !aborted)
            pa_threaded_mainloop_wait(Loop());
        pa_operation_unref(operation);
    }
    // With the loop's lock held.
    void ApplyVolume()
    {
        if (!StreamGood())
            return;
        pa_cvolume cv;
        // The scale is linear: 128 gives PA_VOLUME_NORM, 64 half of it and 0 silence.
        pa_cvolume_set(&cv, spec.channels, pa_volume_t(uint64_t(PA_VOLUME_NORM) * volume / 128));
        const uint32_t index = pa_stream_get_index(stream.get());
        // The request is sent but not awaited. Releasing the operation drops only our reference
        // and does not cancel it.
        if (pa_operation* o = pa_context_set_sink_input_volume(context.get(), index, &cv, nullptr, nullptr))
            pa_operation_unref(o);
        if (pa_operation* o = pa_context_set_sink_input_mute(context.get(), index, mute, nullptr, nullptr))
            pa_operation_unref(o);
    }
};

AudioOutput::AudioOutput() : m_pulse(std::make_unique<Pulse>()) {}

AudioOutput::~AudioOutput()
{
    Close();
}

bool AudioOutput::Open(const QString& applicationName, int sampleRate, int channels, bool corked, QString* error,
                       int timeoutMs)
{
    // Opening again first ends the previous stream and sets the written count back to zero.
    Close();
    Pulse& p = *m_pulse;
    p.spec = {PA_SAMPLE_S16LE, uint32_t(sampleRate), uint8_t(channels)};
    if (!pa_sample_spec_valid(&p.spec)) {
        *error = QString("unsupported sample format: %1 Hz, %2 channels").arg(sampleRate).arg(channels);
        return false;
    }
    p.loop.reset(pa_threaded_mainloop_new());
    if (!p.loop) {
        *error = "cannot create a sound main loop";
        return false;
    }
    const QByteArray name = applicationName.toUtf8();
    p.context = NewPulseContext(pa_threaded_mainloop_get_api(p.Loop()), name.constData());
    if (!p.context || pa_threaded_mainloop_start(p.Loop()) < 0) {
        *error = "cannot create a sound server context";
        // The context uses the loop's API, so it has to go before the loop does.
        p.context.reset();
        p.loop.reset();
        return false;
    }
    // The lock covers only the connecting. It must be released before Close below, which stops the
    // loop thread; stopping it with the lock held would deadlock.
    QString why;
    {
        PulseLoopLock lock(p.Loop());
        why = ConnectStream(name, corked, timeoutMs);
    }
    if (!why.isEmpty()) {
        *error = why;
        Close();
        return false;
    }
    m_open = true;
    return true;
}

// With the loop's lock held: connects the context, then one playback stream; '' or the reason.
QString AudioOutput::ConnectStream(const QByteArray& name, bool corked, int timeoutMs)
{
    Pulse& p = *m_pulse;
    std::string why;
    if (!ConnectOnPulseLoop(p.Loop(), p.context.get(), timeoutMs, &why))
        return QString::fromStdString(why);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "video");
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, name.constData());
    p.stream.reset(pa_stream_new_with_proplist(p.context.get(), name.constData(), &p.spec, nullptr, props));
    pa_proplist_free(props);
    if (!p.stream)
        return QString("cannot create a playback stream: %1").arg(pa_strerror(pa_context_errno(p.context.get())));
    // Both callbacks only signal the loop. The first wakes the wait for the ready state below, the
    // second wakes a Write that found no room.
    pa_stream_set_state_callback(p.stream.get(), [](pa_stream*, void* l) { SignalPulseLoop(l); }, p.Loop());
    pa_stream_set_write_callback(p.stream.get(), [](pa_stream*, size_t, void* l) { SignalPulseLoop(l); }, p.Loop());
    // About 100 ms buffered: a pause or seek is heard at once, and the writer is paced by it.
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    // At 48000 Hz in stereo a frame has 4 bytes, so 100 ms come to 19200 bytes. The fields set to
    // -1 are left to the server.
    attr.tlength = uint32_t(pa_usec_to_bytes(100000, &p.spec));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    pa_cvolume cv;
    pa_cvolume_set(&cv, p.spec.channels, pa_volume_t(uint64_t(PA_VOLUME_NORM) * p.volume / 128));
    // The timing flags keep the playback position updated and interpolated between the server's
    // reports, which PlayedTimeUs and LatencyUs depend on. Volume and mute go in with the
    // connection, so the first sound already has them.
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE
                                         | PA_STREAM_ADJUST_LATENCY | (corked ? PA_STREAM_START_CORKED : 0)
                                         | (p.mute ? PA_STREAM_START_MUTED : 0));
    // No device named: the server's default sink, or the one PULSE_SINK names.
    if (pa_stream_connect_playback(p.stream.get(), nullptr, &attr, flags, &cv, nullptr) < 0)
        return QString("cannot connect the playback stream: %1").arg(pa_strerror(pa_context_errno(p.context.get())));
    const bool ready = WaitOnPulseLoop(p.Loop(), p.context.get(), timeoutMs, [&] {
        const pa_stream_state_t state = pa_stream_get_state(p.stream.get());
        // The failed states end the wait too, so a refused stream is reported without using up the
        // timeout. The test after it separates them from success.
        return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
    });
    if (!ready || pa_stream_get_state(p.stream.get()) != PA_STREAM_READY)
        return QString("the playback stream did not start: %1").arg(pa_strerror(pa_context_errno(p.context.get())));
    return {};
}

void AudioOutput::Close()
{
    Pulse& p = *m_pulse;
    // Without a loop there is nothing to release, so closing twice, or after a failed Open, does
    // no harm.
    if (p.loop) {
        {
            PulseLoopLock lock(p.Loop());
            if (p.stream) {
                // No write callback may come while the stream is taken down. Stream and context
                // are released under the lock, and the loop is stopped only after the inner block
                // has given it up.
                pa_stream_set_write_callback(p.stream.get(), nullptr, nullptr);
                pa_stream_disconnect(p.stream.get());
                p.stream.reset();
            }
            p.context.reset();
        }
        pa_threaded_mainloop_stop(p.Loop());
        p.loop.reset();
    }
    p.writtenBytes = 0;
    m_open = false;
}

// Copies the samples in pieces as the server makes room. With 50000 bytes to write and room for
// 19200, the first pass leaves 30800 and then waits for the write callback. False may come after
// part of the data has been accepted and counted.
bool AudioOutput::Write(const void* data, size_t bytes)
{
    Pulse& p = *m_pulse;
    if (!m_open)
        return false;
    const auto* next = static_cast<const uint8_t*>(data);
    PulseLoopLock lock(p.Loop());
    while (bytes > 0) {
        if (p.aborted || !p.StreamGood())
            return false;
        const size_t writable = pa_stream_writable_size(p.stream.get());
        if (writable == size_t(-1))
            return false;
        if (writable == 0) {
            pa_threaded_mainloop_wait(p.Loop());
            continue;
        }
        const size_t n = std::min(writable, bytes);
        // With no free callback given, the library copies the data, so the caller may reuse its
        // buffer after the return.
        if (pa_stream_write(p.stream.get(), next, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return false;
        p.writtenBytes += int64_t(n);
        next += n;
        bytes -= n;
    }
    return true;
}

void AudioOutput::Abort()
{
    Pulse& p = *m_pulse;
    // The flag is set first and the signal sent under the lock. A writer holds that lock from its
    // test of the flag until it waits, so the signal cannot fall in between and be missed.
    p.aborted = true;
    if (p.loop) {
        PulseLoopLock lock(p.Loop());
        pa_threaded_mainloop_signal(p.Loop(), 0);
    }
}

void AudioOutput::Resume()
{
    m_pulse->aborted = false;
}

void AudioOutput::Cork(bool corked)
{
    Pulse& p = *m_pulse;
    if (!m_open)
        return;
    PulseLoopLock lock(p.Loop());
    // Waits until the server has answered, the stream has failed or Abort is called. While an
    // Abort stands, the request is still sent but not awaited.
    if (p.StreamGood())
        p.Await(pa_stream_cork(p.stream.get(), corked, [](pa_stream*, int, void* l) { SignalPulseLoop(l); }, p.Loop()));
}

void AudioOutput::Flush()
{
    Pulse& p = *m_pulse;
    if (!m_open)
        return;
    PulseLoopLock lock(p.Loop());
    if (p.StreamGood())
        p.Await(pa_stream_flush(p.stream.get(), [](pa_stream*, int, void* l) { SignalPulseLoop(l); }, p.Loop()));
}

void AudioOutput::SetVolume(int volume)
{
    Pulse& p = *m_pulse;
    // Before Open the value is only kept, and ConnectStream passes it on. Afterwards it is changed
    // under the lock and sent at once.
    if (!p.loop) {
        p.volume = std::clamp(volume, 0, 128);
        return;
    }
    PulseLoopLock lock(p.Loop());
    p.volume = std::clamp(volume, 0, 128);
    p.ApplyVolume();
}

void AudioOutput::SetMute(bool mute)
{
    Pulse& p = *m_pulse;
    if (!p.loop) {
        p.mute = mute;
        return;
    }
    PulseLoopLock lock(p.Loop());
    p.mute = mute;
    p.ApplyVolume();
}

int64_t AudioOutput::PlayedTimeUs() const
{
    Pulse& p = *m_pulse;
    if (!m_open)
        return -1;
    PulseLoopLock lock(p.Loop());
    pa_usec_t played = 0;
    if (!p.StreamGood() || pa_stream_get_time(p.stream.get(), &played) < 0)
        return -1;
    return int64_t(played);
}

int64_t AudioOutput::LatencyUs() const
{
    Pulse& p = *m_pulse;
    if (!m_open)
        return -1;
    PulseLoopLock lock(p.Loop());
    pa_usec_t latency = 0;
    int negative = 0;
    if (!p.StreamGood() || pa_stream_get_latency(p.stream.get(), &latency, &negative) < 0)
        return -1;
    // The library reports the sign separately; a negative latency is given as 0, so that -1 keeps
    // its meaning of no timing.
    return negative ? 0 : int64_t(latency);
}

int64_t AudioOutput::WrittenTimeUs() const
{
    const Pulse& p = *m_pulse;
    // The rate is 0 until the first Open, and the answer is then 0. At 48000 Hz in stereo, 192000
    // bytes give 1000000 microseconds. The atomic count makes the loop's lock unnecessary here.
    return p.spec.rate ? int64_t(pa_bytes_to_usec(uint64_t(p.writtenBytes.load()), &p.spec)) : 0;
}

int64_t AudioOutput::SinkInputIndex() const
{
    Pulse& p = *m_pulse;
    if (!m_open)
        return -1;
    PulseLoopLock lock(p.Loop());
    return p.StreamGood() ? int64_t(pa_stream_get_index(p.stream.get())) : -1;
}
