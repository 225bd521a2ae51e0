/*
 * Records from PulseAudio and hands 16-bit blocks to a callback. Start creates a session, and Open
 * starts its loop thread, connects, and then records either one device or every playing stream of
 * a process tree, which it follows through server events. OnRead empties a stream into Deliver,
 * which converts, mixes and calls back. Once the loop runs, streams and lists are touched only on
 * its thread or under its lock. Setting m_ended stops delivery and refreshing for good; the
 * destructor does so before it joins the thread.
 */
#include "AudioSession.h"

#include "AudioDeviceList.h"
#include "ProcScan.h"
#include "Utf16.h"
#include "Utf8Text.h"

#include <algorithm>
#include <cstdio>

using namespace lumenhook;
using namespace nativecommon;

namespace {

// How long a start waits for the server's answers.
constexpr int kAnswerTimeoutMs = 5000;
// Blocks of about 10 ms in every mode.
constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;
// What one application's streams are recorded as, whatever they play.
constexpr pa_sample_spec kProcessFormat{PA_SAMPLE_S16LE, 44100, 2};
// A stream of the process tree waits at most 200 ms for the stream that sets the pace.
constexpr size_t kMixQueueSamples = 44100 / 5 * 2;

// Error texts are cut to 199 bytes at a character boundary.
std::string Limited(const std::string& text)
{
    return std::string(CutUtf8(text, 199));
}

std::string OpenFailure(uint32_t mode, uint32_t pid, const std::string& reason)
{
    // The fixed text has 63 characters, an int at most 11 and a 32-bit pid at most 10, so 96 bytes
    // hold it.
    char head[96];
    std::snprintf(head, sizeof head, "AUD_StartListening: failed to open audio client (mode=%d pid=%lu) - ",
                  static_cast<int>(mode), static_cast<unsigned long>(pid));
    // The cut falls on the end of the reason; mode and pid stay readable.
    return Limited(head + reason);
}

std::string SetupFailure(uint32_t mode, const std::string& reason)
{
    char head[64];
    std::snprintf(head, sizeof head, "AUD_StartListening: stream setup failed (mode=%d) - ", static_cast<int>(mode));
    return Limited(head + reason);
}

std::string ServerError(pa_context* context)
{
    // After a wait that ran out the context may hold no error at all, hence the second text.
    return pa_context_errno(context) != PA_OK ? pa_strerror(pa_context_errno(context))
                                              : "no answer from the sound server";
}

bool IsGood(pa_stream* stream)
{
    // True while a stream is being created or is ready, the states in which it may still be
    // disconnected.
    return PA_STREAM_IS_GOOD(pa_stream_get_state(stream));
}

}  // namespace

std::unique_ptr<AUDSession> AUDSession::Start(uint32_t mode, uint32_t pid, std::u16string_view deviceId,
                                              AUDSampleCallback callback, void* user, std::string* error)
{
    std::unique_ptr<AUDSession> session(new AUDSession(mode, pid, callback, user));
    *error = session->Open(deviceId);
    // Open gives an empty text for success. After a failure the destructor takes down as much as
    // Open had built.
    if (!error->empty())
        return nullptr;
    return session;
}

AUDSession::AUDSession(uint32_t mode, uint32_t pid, AUDSampleCallback callback, void* user)
    : m_mode(mode), m_pid(pid), m_callback(callback), m_user(user)
{
}

// Must not run on the capture thread, which it joins.
AUDSession::~AUDSession()
{
    if (!m_loop)
        return;
    {
        // The lock waits for a running callback to return, and after EndDelivery no new one
        // begins. It has to be released before the stop, because the loop thread needs it in order
        // to finish.
        PulseLoopLock lock(m_loop.get());
        EndDelivery();
    }
    // Joins the capture thread; only then may its objects go.
    pa_threaded_mainloop_stop(m_loop.get());
    // Streams go before their context, and the context before the loop whose interface it uses.
    m_captures.clear();
    m_context.reset();
    m_loop.reset();
}

std::string AUDSession::Open(std::u16string_view deviceId)
{
    m_loop.reset(pa_threaded_mainloop_new());
    if (!m_loop)
        return OpenFailure(m_mode, m_pid, "cannot create a main loop");
    m_context = NewPulseContext(pa_threaded_mainloop_get_api(m_loop.get()), "Lumenhook");
    if (!m_context)
        return OpenFailure(m_mode, m_pid, "cannot create a sound server context");
    if (pa_threaded_mainloop_start(m_loop.get()) < 0)
        return OpenFailure(m_mode, m_pid, "cannot start the capture thread");

    // Held until Open returns, apart from the waits, which let the loop thread work. Callbacks
    // therefore never see a session that is half set up.
    PulseLoopLock lock(m_loop.get());
    std::string reason;
    const bool connected = ConnectOnPulseLoop(m_loop.get(), m_context.get(), kAnswerTimeoutMs, &reason);
    if (m_mode == ProcessLoopback) {
        // The protocol is asked for only on a live connection. A failed connection and a server
        // that is too old give the same text, and both are reported before a pid of zero.
        if (!connected || pa_context_get_server_protocol_version(m_context.get()) < kSingleStreamMonitorProtocol)
            return "AUD_StartListening: process loopback requires a PulseAudio server that can monitor single "
                   "streams";
        if (m_pid == 0)
            return "AUD_StartListening: pid must be non-zero for process loopback";
        return OpenProcessTree();
    }
    if (!connected)
        return OpenFailure(m_mode, m_pid, reason);
    return OpenDevice(deviceId);
}

std::string AUDSession::OpenDevice(std::u16string_view deviceId)
{
    m_refresh.Start(m_context.get(), [this](bool ok) {
        m_listOk = ok;
        SignalPulseLoop(m_loop.get());
    });
    // Fails both when no answer came in time and when the answer was a failure.
    if (!WaitOnPulseLoop(m_loop.get(), m_context.get(), kAnswerTimeoutMs, [this] { return ListAnswered(); }) ||
        !m_listOk)
        return OpenFailure(m_mode, m_pid, ServerError(m_context.get()));
    // Only one list is requested in this mode, so the pointers taken from it below stay valid.
    const PulseLists& lists = m_refresh.Lists;

    std::string name = Utf16ToUtf8(deviceId);
    std::string source;
    const pa_sample_spec* spec = nullptr;
    const pa_channel_map* map = nullptr;
    if (m_mode == OutputLoopback) {
        // No id and the system loopback id both mean the sink that is the default now; the name is
        // looked up once, at the start.
        if (name.empty() || deviceId == kSystemLoopbackId)
            name = lists.DefaultSink;
        const PulseSink* sink = lists.FindSink(name);
        if (!sink)
            return OpenFailure(m_mode, m_pid, "no such device: " + name);
        source = sink->MonitorSource;
        spec = &sink->Spec;
        map = &sink->Map;
    } else {
        if (name.empty())
            name = lists.DefaultSource;
        // A monitor is what a sink plays, not a capture device.
        const PulseSource* device = lists.FindSource(name);
        if (!device || device->IsMonitor())
            return OpenFailure(m_mode, m_pid, "no such device: " + name);
        source = device->Name;
        spec = &device->Spec;
        map = &device->Map;
    }

    // The session reports the device's format, not the recorded one. A 32-bit integer device is
    // recorded as float and reported with 32 bits, and its callbacks get 16.
    const CaptureFormat format = CaptureFormatFor(*spec);
    m_record = format.Record;
    m_conversion = format.Conversion;
    sampleRate = spec->rate;
    bitsPerSample = format.DeviceBits;
    channels = spec->channels;

    // The invalid index stands for the whole source rather than a single stream of a sink.
    if (std::string failure = Attach(source, map, PA_INVALID_INDEX); !failure.empty())
        return failure;
    pa_stream* stream = m_captures.front()->Stream.get();
    // The result is not needed: after a timeout the stream is still being created, which the next
    // check treats as a failure.
    WaitOnPulseLoop(m_loop.get(), m_context.get(), kAnswerTimeoutMs,
                    [stream] { return pa_stream_get_state(stream) != PA_STREAM_CREATING; });
    if (pa_stream_get_state(stream) != PA_STREAM_READY)
        return SetupFailure(m_mode, ServerError(m_context.get()));
    return {};
}

std::string AUDSession::OpenProcessTree()
{
    // One fixed format for all streams lets their samples be added one to one; the server converts
    // what the applications play.
    m_record = kProcessFormat;
    m_conversion = SampleConversion::None;
    // Events first, then the list: a stream that starts in between is not missed.
    pa_context_set_subscribe_callback(m_context.get(), OnEvent, this);
    pa_operation* subscribe = pa_context_subscribe(m_context.get(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr);
    if (!subscribe)
        return OpenFailure(m_mode, m_pid, ServerError(m_context.get()));
    // Gives up the reference only; the request itself goes on.
    pa_operation_unref(subscribe);
    RequestRefresh();
    const bool settled = WaitOnPulseLoop(m_loop.get(), m_context.get(), kAnswerTimeoutMs, [this] {
        // The list has to be checked first: before it arrives there are no captures, and the
        // second condition would hold for an empty list.
        return ListAnswered() && std::none_of(m_captures.begin(), m_captures.end(), [](const auto& c) {
                   return pa_stream_get_state(c->Stream.get()) == PA_STREAM_CREATING;
               });
    });
    if (!settled || !m_listOk)
        return OpenFailure(m_mode, m_pid, ServerError(m_context.get()));
    // A tree that plays nothing yet has no stream; it is heard once it plays.
    return {};
}

std::string AUDSession::Attach(const std::string& source, const pa_channel_map* map, uint32_t sinkInput)
{
    // Without a map the server library uses its default for the number of channels.
    pa_stream* raw = pa_stream_new(m_context.get(), "Lumenhook capture", &m_record, map);
    if (!raw)
        return SetupFailure(m_mode, ServerError(m_context.get()));
    auto capture = std::make_unique<Capture>();
    capture->Session = this;
    capture->SinkInput = sinkInput;
    // The capture owns the stream from here, so the early returns below release it.
    capture->Stream.reset(raw);
    // Only streams of a process tree are mixed; for a device the queue keeps its capacity of zero.
    if (m_mode == ProcessLoopback)
        capture->Queue = AudioMixQueue(kMixQueueSamples);
    pa_stream_set_state_callback(
        raw, [](pa_stream*, void* loop) { SignalPulseLoop(loop); }, m_loop.get());
    // The raw pointer stays good after the move into m_captures, since the move passes on
    // ownership and not the object.
    pa_stream_set_read_callback(raw, OnRead, capture.get());

    pa_stream_flags_t flags = PA_STREAM_ADJUST_LATENCY;
    if (sinkInput != PA_INVALID_INDEX) {
        // Only this stream of the sink is heard; the user's routing stays as it is.
        if (pa_stream_set_monitor_stream(raw, sinkInput) < 0)
            return SetupFailure(m_mode, ServerError(m_context.get()));
        // The stream is tied to one input on this sink's monitor and would be of no use on another
        // source. FollowProcessTree attaches a new one when the input moves.
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    }
    pa_buffer_attr attributes;
    // The largest value leaves a setting to the server. The three after this one concern playback
    // only.
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    // 10 ms of 44100 Hz stereo in 16 bits are 441 frames of 4 bytes, so 1764 bytes.
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kFragment, &m_record));
    if (pa_stream_connect_record(raw, source.c_str(), &attributes, flags) < 0)
        return SetupFailure(m_mode, ServerError(m_context.get()));
    // Added only once connecting has succeeded, and always at the end: Deliver takes the first
    // capture as the oldest.
    m_captures.push_back(std::move(capture));
    return {};
}

void AUDSession::RequestRefresh()
{
    if (m_ended)
        return;
    if (m_refresh.Busy()) {
        // Events that come during a refresh set one flag, so however many there are, they lead to
        // one more refresh afterwards.
        m_refreshAgain = true;
        return;
    }
    m_refresh.Start(m_context.get(), [this](bool ok) {
        m_listOk = ok;
        // After a failed list the captures stay as they are.
        if (ok && !m_ended)
            FollowProcessTree(m_refresh.Lists);
        // Wakes OpenProcessTree, which waits for the first list and for the streams attached from
        // it.
        SignalPulseLoop(m_loop.get());
        if (m_refreshAgain) {
            m_refreshAgain = false;
            RequestRefresh();
        }
    });
}

void AUDSession::FollowProcessTree(const PulseLists& lists)
{
    std::vector<const PulseSinkInput*> tree;
    std::vector<ProcEntry> processes;
    for (const PulseSinkInput& input : lists.SinkInputs) {
        const pid_t pid = input.ProcessId();
        if (pid == 0)
            continue;
        // The processes are read once, and only when an input has a pid, so all inputs are judged
        // by the same picture.
        if (processes.empty())
            processes = ScanProcesses();
        if (IsInProcessTree(pid, static_cast<pid_t>(m_pid), processes))
            tree.push_back(&input);
    }
    const auto inTree = [&](uint32_t index) {
        return std::any_of(tree.begin(), tree.end(), [&](const PulseSinkInput* input) { return input->Index == index; });
    };
    // A stream whose input is gone goes; so does one the server ended, as it does when its input
    // moves to another sink (it is attached again there below).
    std::erase_if(m_captures, [&](const std::unique_ptr<Capture>& capture) {
        pa_stream* stream = capture->Stream.get();
        // An input 7 that moves from one sink to another is still in the tree, but its old stream
        // has ended. The capture is dropped here, and as none is left for 7, the loop below
        // attaches one to the new sink's monitor.
        if (inTree(capture->SinkInput) && IsGood(stream))
            return false;
        if (IsGood(stream))
            pa_stream_disconnect(stream);
        return true;
    });
    for (const PulseSinkInput* input : tree) {
        // Inputs that already have a capture keep it, so repeated refreshes never record a stream
        // twice.
        if (std::any_of(m_captures.begin(), m_captures.end(),
                        [&](const auto& capture) { return capture->SinkInput == input->Index; }))
            continue;
        if (const PulseSink* sink = lists.FindSink(input->Sink))
            Attach(sink->MonitorSource, nullptr, input->Index);  // a stream that cannot be followed stays unheard
    }
}

void AUDSession::OnEvent(pa_context*, pa_subscription_event_type_t type, uint32_t, void* session)
{
    // The type also carries the kind of event in other bits. New, changed and removed inputs all
    // lead to a refresh, and a move to another sink is a change.
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK_INPUT)
        static_cast<AUDSession*>(session)->RequestRefresh();
}

void AUDSession::OnRead(pa_stream* stream, size_t, void* capture)
{
    Capture& c = *static_cast<Capture*>(capture);
    AUDSession& session = *c.Session;
    // Checked again before each block, because the callback may have ended delivery during the
    // last one.
    while (!session.m_ended) {
        const void* data = nullptr;
        size_t bytes = 0;
        // Zero bytes mean that the buffer is empty, and then there is nothing to drop either.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            break;
        // No data with a size is a hole in the stream: nothing to hand on.
        const bool stop = data && session.Deliver(c, data, bytes);
        // Done for holes as well, or the next peek would return the same piece. It comes before
        // EndDelivery because the stream must still be connected.
        pa_stream_drop(stream);
        if (stop)
            session.EndDelivery();
    }
}

bool AUDSession::Deliver(Capture& capture, const void* data, size_t bytes)
{
    // Whole frames only: 1764 bytes of 16-bit stereo are 441 frames and 882 samples. Less than one
    // frame calls nobody.
    const size_t frames = bytes / pa_frame_size(&m_record);
    if (frames == 0)
        return false;
    const size_t count = frames * m_record.channels;
    // Grows to the largest block seen and is then used again without new memory.
    if (m_converted.size() < count)
        m_converted.resize(count);
    const int16_t* block = static_cast<const int16_t*>(data);
    switch (m_conversion) {
    case SampleConversion::Float:
        ConvertFloat(static_cast<const float*>(data), count, m_converted.data());
        block = m_converted.data();
        break;
    case SampleConversion::S24:
        ConvertS24(static_cast<const uint8_t*>(data), count, m_converted.data());
        block = m_converted.data();
        break;
    case SampleConversion::None:
        break;
    }
    // Several streams of one process tree: the oldest sets the pace and the others' samples are
    // mixed into its blocks.
    if (m_captures.size() > 1) {
        // Only the first capture reaches the callback. The others wait in their queues, where the
        // oldest samples give way when it falls too far behind.
        if (&capture != m_captures.front().get()) {
            capture.Queue.Push(block, count);
            return false;
        }
        // The block still lies in the server library's buffer, which must not be written to, so
        // the mix happens in a copy.
        if (block != m_converted.data())
            std::copy(block, block + count, m_converted.data());
        // A queue with fewer samples than the block adds what it has, and the rest of the block
        // goes without that stream.
        for (size_t i = 1; i < m_captures.size(); ++i)
            m_captures[i]->Queue.AddInto(m_converted.data(), count);
        block = m_converted.data();
    }
    int32_t stop = 0;
    // The block is counted in frames, not samples, and is valid only during the call.
    m_callback(block, static_cast<uint32_t>(frames), m_record.rate, 16, m_record.channels, m_user, &stop);
    // The callback can stop in two ways: through its last argument, or by calling
    // AUD_StopListening, which sets m_stopAsked.
    return stop != 0 || m_stopAsked;
}

// Needs the loop's lock or its thread. The captures stay in the list, because OnRead may still be
// working with one of them.
void AUDSession::EndDelivery()
{
    m_ended = true;
    for (const std::unique_ptr<Capture>& capture : m_captures)
        if (IsGood(capture->Stream.get()))
            pa_stream_disconnect(capture->Stream.get());
}

bool AUDSession::EndDeliveryIfOnCaptureThread()
{
    if (!m_loop || !pa_threaded_mainloop_in_thread(m_loop.get()))
        return false;
    // Only leaves a note: the callback is still using its block. Deliver passes the wish on when
    // the callback returns, and OnRead drops the block and then ends delivery.
    m_stopAsked = true;
    return true;
}
