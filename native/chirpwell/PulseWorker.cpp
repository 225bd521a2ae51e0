/*
 * Drives a libpulse main loop by hand on the calling thread, so the callbacks it dispatches run
 * there and need no lock. Connect comes first; List and the two Open calls then work on its
 * context and wait through RunUntil, which iterates until a condition holds, the connection fails
 * or the time is up. A stream reaches the caller only once it is READY. StartReport is the part
 * meant for two threads, and WriteSinkSlots gets its lists through ConnectAndList instead of a
 * worker.
 */
#include "PulseWorker.h"

#include "Chirpwell.h"
#include "Utf16.h"

#include <poll.h>

using namespace nativecommon;

namespace chirpwell {

namespace {

// Good includes the states on the way to READY, so RunUntil can also wait for a connection that is
// still being made.
bool ContextGood(pa_context* context)
{
    return context && PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

// All bits set leaves a field to the server; the callers then overwrite just the fields they care
// about.
pa_buffer_attr DefaultAttributes()
{
    pa_buffer_attr attributes;
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    return attributes;
}

}  // namespace

PulseWorker::PulseWorker() : m_loop(pa_mainloop_new()) {}

PulseWorker::~PulseWorker()
{
    // The context goes before its loop.
    m_context.reset();
}

// The condition is tested before the connection and the clock, so one that already holds succeeds
// even with no time left.
bool PulseWorker::RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (!ContextGood(m_context.get()))
            return false;
        // The cast rounds down: 0.6 ms left counts as 0 and ends the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // Slices of at most 10 ms, so the deadline is looked at again even when no event arrives.
        Iterate(int(std::min<long long>(left.count(), 10)));
    }
    return true;
}

void PulseWorker::Iterate(int timeoutMs)
{
    // The timeout bounds the poll, so a thread notices a stop within it.
    if (pa_mainloop_prepare(m_loop.get(), timeoutMs * 1000) < 0)
        return;
    // A failed step skips the rest, since libpulse expects prepare, poll and dispatch in this
    // order.
    if (pa_mainloop_poll(m_loop.get()) < 0)
        return;
    pa_mainloop_dispatch(m_loop.get());
}

bool PulseWorker::Connect(int timeoutMs)
{
    // The constructor cannot report that the loop was not created, so it shows here.
    if (!m_loop)
        return false;
    m_context = NewPulseContext(pa_mainloop_get_api(m_loop.get()), "Chirpwell");
    std::string error;
    if (!m_context || !StartPulseConnect(m_context.get(), &error))
        return false;
    return RunUntil([this] { return pa_context_get_state(m_context.get()) == PA_CONTEXT_READY; }, timeoutMs);
}

std::optional<PulseLists> PulseWorker::List(int timeoutMs)
{
    PulseListRequest request;
    bool answered = false;
    bool ok = false;
    // The callback writes to locals of this call, which is why it must not fire after the return.
    request.Start(m_context.get(), [&](bool result) {
        answered = true;
        ok = result;
    });
    if (!RunUntil([&] { return answered; }, timeoutMs) || !ok) {
        // The request's answers must not outlive it: the connection goes with it.
        m_context.reset();
        // Without a context both Open calls return null until Connect succeeds again.
        return std::nullopt;
    }
    return std::move(request.Lists);
}

PulseStream PulseWorker::WaitReady(PulseStream stream, int timeoutMs)
{
    pa_stream* raw = stream.get();
    // Leaving CREATING may also mean failure, hence the second look at the state.
    if (!RunUntil([raw] { return pa_stream_get_state(raw) != PA_STREAM_CREATING; }, timeoutMs) ||
        pa_stream_get_state(raw) != PA_STREAM_READY) {
        // After a time-out the stream is still CREATING and gets disconnected; one that already
        // failed is left alone.
        DisconnectStream(raw);
        return nullptr;
    }
    return stream;
}

PulseStream PulseWorker::OpenRecord(const char* source, const pa_sample_spec& spec, const pa_channel_map* map,
                                    pa_usec_t fragmentUs, int timeoutMs)
{
    if (!ContextGood(m_context.get()))
        return nullptr;
    PulseStream stream(pa_stream_new(m_context.get(), "Chirpwell capture", &spec, map));
    if (!stream)
        return nullptr;
    pa_buffer_attr attributes = DefaultAttributes();
    // 10 ms of stereo float32 at 48000 Hz is 480 frames of 8 bytes, 3840 bytes.
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragmentUs, &spec));
    if (pa_stream_connect_record(stream.get(), source, &attributes, PA_STREAM_ADJUST_LATENCY) < 0)
        return nullptr;
    return WaitReady(std::move(stream), timeoutMs);
}

PulseStream PulseWorker::OpenPlayback(const char* sink, const pa_sample_spec& spec, const pa_channel_map* map,
                                      pa_usec_t targetUs, pa_usec_t startUs, int timeoutMs)
{
    if (!ContextGood(m_context.get()))
        return nullptr;
    PulseStream stream(pa_stream_new(m_context.get(), "Chirpwell playback", &spec, map));
    if (!stream)
        return nullptr;
    pa_buffer_attr attributes = DefaultAttributes();
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(targetUs, &spec));
    // Left to the server, prebuf would follow tlength and playback would wait for the whole
    // target. At 48000 Hz stereo float32, 30 ms is 11520 bytes against 76800 for 200 ms.
    attributes.prebuf = static_cast<uint32_t>(pa_usec_to_bytes(startUs, &spec));
    if (pa_stream_connect_playback(stream.get(), sink, &attributes, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
        return nullptr;
    return WaitReady(std::move(stream), timeoutMs);
}

bool PulseWorker::Good(pa_stream* stream) const
{
    // The null test has to come before the state query.
    return ContextGood(m_context.get()) && stream && pa_stream_get_state(stream) == PA_STREAM_READY;
}

int32_t WriteSinkSlots(char16_t* ids, char16_t* names, int32_t maxCount,
                       const std::function<std::optional<std::u16string>(const PulseSink&, const PulseLists&)>& nameOf)
{
    if (!ids || !names || maxCount <= 0)
        return 0;
    std::string error;
    const std::optional<PulseLists> lists = ConnectAndList("Chirpwell", &error);
    if (!lists)
        return 0;
    int32_t written = 0;
    for (const PulseSink& sink : lists->Sinks) {
        if (written >= maxCount)
            break;
        const std::optional<std::u16string> name = nameOf(sink, *lists);
        if (!name)
            continue;
        // The slot follows the count written, not the sink's position: if the second of three
        // sinks is skipped, the third goes into slot 1, leaving no gap.
        CopyUtf16Out(Utf8ToUtf16(sink.Name), ids + size_t(written) * BTA_ID_SLOT_UNITS, BTA_ID_SLOT_UNITS);
        CopyUtf16Out(*name, names + size_t(written) * BTA_NAME_SLOT_UNITS, BTA_NAME_SLOT_UNITS);
        ++written;
    }
    return written;
}

// Accepts null and streams that have already ended; the caller still holds its reference
// afterwards.
void DisconnectStream(pa_stream* stream)
{
    if (stream && PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        pa_stream_disconnect(stream);
}

void StartReport::Report(bool open)
{
    {
        const std::lock_guard lock(m_mutex);
        m_state = open ? State::Open : State::Failed;
    }
    m_changed.notify_all();
}

StartReport::State StartReport::WaitUntil(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    // With the deadline already past, this returns at once with whatever was reported, so two
    // reports can share one deadline.
    m_changed.wait_until(lock, deadline, [this] { return m_state != State::Pending; });
    return m_state;
}

}  // namespace chirpwell
