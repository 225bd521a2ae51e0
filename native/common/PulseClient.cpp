/*
 * Connects to a sound server through libpulse, waits for its answers with a time limit, and copies
 * what it reports into plain structs. There are two ways to wait: WaitOnPulseLoop sleeps on a
 * threaded loop whose lock the caller holds, while ConnectAndList iterates a private loop on the
 * calling thread. Both end early when the context fails or a Deadline passes. PulseListRequest
 * sends four queries at once and counts their answers down in one shared counter, and its
 * callbacks fill Lists before the last answer calls done.
 */
#include "PulseClient.h"

#include <charconv>

namespace nativecommon {

namespace {

// A one-shot timer on a context's loop that marks its flag and wakes a threaded loop's waiters.
struct Deadline {
    // Stays null when the waiting thread runs the loop itself, since the timer event then already
    // makes the iteration return.
    pa_threaded_mainloop* Loop = nullptr;
    bool Passed = false;
};

void OnDeadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* deadline)
{
    auto* d = static_cast<Deadline*>(deadline);
    d->Passed = true;
    if (d->Loop)
        pa_threaded_mainloop_signal(d->Loop, 0);
}

// Frees a context's timer when the wait ends.
class DeadlineTimer {
public:
    // The timeout is widened to pa_usec_t before it is multiplied, so 5000 ms becomes 5000000 µs
    // without passing through int. The deadline must outlive this timer, because the event holds a
    // bare pointer to it.
    DeadlineTimer(pa_context* context, pa_mainloop_api* api, int timeoutMs, Deadline* deadline)
        : m_api(api),
          m_event(pa_context_rttime_new(context, pa_rtclock_now() + pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC,
                                        OnDeadline, deadline))
    {
    }
    ~DeadlineTimer()
    {
        if (m_event)
            m_api->time_free(m_event);
    }
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

private:
    pa_mainloop_api* m_api;
    pa_time_event* m_event;
};

std::string ContextError(pa_context* context)
{
    return pa_strerror(pa_context_errno(context));
}

// A context that has not begun to connect also counts as failed here, so the waits only make sense
// after StartPulseConnect.
bool ContextFailed(pa_context* context)
{
    return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context));
}

}  // namespace

void PulseContextFree::operator()(pa_context* context) const
{
    // The callbacks go first because disconnecting changes the state, which would otherwise call
    // back into user data that may be on its way out.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
}

void PulseStreamFree::operator()(pa_stream* stream) const
{
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_unref(stream);
}

namespace {

std::string PropertyOf(const std::map<std::string, std::string>& properties, const std::string& name)
{
    const auto found = properties.find(name);
    return found == properties.end() ? std::string() : found->second;
}

void ReadProperties(pa_proplist* list, std::map<std::string, std::string>& properties)
{
    void* state = nullptr;
    // pa_proplist_gets returns null for a value that is not text, so binary properties are left
    // out.
    while (const char* key = pa_proplist_iterate(list, &state))
        if (const char* value = pa_proplist_gets(list, key))
            properties.emplace(key, value);
}

}  // namespace

std::string PulseSink::Property(const std::string& name) const
{
    return PropertyOf(Properties, name);
}

std::string PulseSource::Property(const std::string& name) const
{
    return PropertyOf(Properties, name);
}

std::string PulseSinkInput::Property(const std::string& name) const
{
    return PropertyOf(Properties, name);
}

pid_t PulseSinkInput::ProcessId() const
{
    const std::string text = Property(PA_PROP_APPLICATION_PROCESS_ID);
    int pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // The whole text must be one positive number that fits: "123" gives 123, while "123x", "-5"
    // and an empty property give 0.
    return error == std::errc() && end == text.data() + text.size() && pid > 0 ? pid : 0;
}

// The pointer leads into Sinks, so it holds only as long as that vector is neither changed nor
// destroyed. The same goes for the other two lookups.
const PulseSink* PulseLists::FindSink(std::string_view name) const
{
    for (const PulseSink& sink : Sinks)
        if (sink.Name == name)
            return &sink;
    return nullptr;
}

const PulseSink* PulseLists::FindSink(uint32_t index) const
{
    for (const PulseSink& sink : Sinks)
        if (sink.Index == index)
            return &sink;
    return nullptr;
}

const PulseSource* PulseLists::FindSource(std::string_view name) const
{
    for (const PulseSource& source : Sources)
        if (source.Name == name)
            return &source;
    return nullptr;
}

void PulseListRequest::Start(pa_context* context, std::function<void(bool ok)> done)
{
    Lists = PulseLists{};
    m_done = std::move(done);
    m_ok = true;
    // One for each query below. Answered counts it down, so the number must match the array.
    m_pending = 4;
    pa_operation* operations[] = {
        pa_context_get_server_info(context, OnServer, this),
        pa_context_get_sink_info_list(context, OnSink, this),
        pa_context_get_source_info_list(context, OnSource, this),
        pa_context_get_sink_input_info_list(context, OnSinkInput, this),
    };
    // Each answer comes whether or not the operation is kept.
    int notStarted = 0;
    for (pa_operation* operation : operations) {
        if (operation)
            pa_operation_unref(operation);
        else
            ++notStarted;
    }
    // A query that could not start gets no callback, so its failure is counted here. If one of
    // four fails, m_pending drops to 3 and done gets false after the other three answers. If all
    // four fail, done runs before Start returns.
    for (int i = 0; i < notStarted; ++i)
        Answered(false);
}

// One failed answer keeps m_ok false for the rest of the request, but done still waits for the
// remaining answers, so no callback of this request is outstanding when it runs.
void PulseListRequest::Answered(bool ok)
{
    m_ok = m_ok && ok;
    if (--m_pending > 0 || !m_done)
        return;
    // done may start the next request, which replaces m_done.
    const std::function<void(bool)> done = std::move(m_done);
    // A moved-from std::function has no specified content, so it is emptied explicitly. This must
    // happen before the call, or it would wipe the callback of a request that done starts.
    m_done = nullptr;
    done(m_ok);
}

void PulseListRequest::OnServer(pa_context* context, const pa_server_info* info, void* self)
{
    auto* request = static_cast<PulseListRequest*>(self);
    if (info) {
        request->Lists.ProtocolVersion = pa_context_get_server_protocol_version(context);
        request->Lists.DefaultSink = info->default_sink_name ? info->default_sink_name : "";
        request->Lists.DefaultSource = info->default_source_name ? info->default_source_name : "";
    }
    request->Answered(info != nullptr);
}

// libpulse calls this once per sink with eol 0, then a last time with eol positive at the end of
// the list or negative on an error. Only that last call counts as the answer, and info must not be
// read in it. The strings belong to libpulse and last only for the call, so they are copied.
void PulseListRequest::OnSink(pa_context*, const pa_sink_info* info, int eol, void* self)
{
    auto* request = static_cast<PulseListRequest*>(self);
    if (eol != 0) {
        request->Answered(eol > 0);
        return;
    }
    PulseSink sink;
    sink.Index = info->index;
    sink.Name = info->name ? info->name : "";
    sink.Description = info->description ? info->description : "";
    sink.MonitorSource = info->monitor_source_name ? info->monitor_source_name : "";
    sink.Spec = info->sample_spec;
    sink.Map = info->channel_map;
    sink.Card = info->card;
    ReadProperties(info->proplist, sink.Properties);
    request->Lists.Sinks.push_back(std::move(sink));
}

void PulseListRequest::OnSource(pa_context*, const pa_source_info* info, int eol, void* self)
{
    auto* request = static_cast<PulseListRequest*>(self);
    if (eol != 0) {
        request->Answered(eol > 0);
        return;
    }
    PulseSource source;
    source.Index = info->index;
    source.Name = info->name ? info->name : "";
    source.Description = info->description ? info->description : "";
    // Stays PA_INVALID_INDEX for a source that is no monitor, which is what IsMonitor tests.
    source.MonitorOfSink = info->monitor_of_sink;
    source.Spec = info->sample_spec;
    source.Map = info->channel_map;
    source.Card = info->card;
    ReadProperties(info->proplist, source.Properties);
    request->Lists.Sources.push_back(std::move(source));
}

void PulseListRequest::OnSinkInput(pa_context*, const pa_sink_input_info* info, int eol, void* self)
{
    auto* request = static_cast<PulseListRequest*>(self);
    if (eol != 0) {
        request->Answered(eol > 0);
        return;
    }
    PulseSinkInput input;
    input.Index = info->index;
    // The index of the sink it plays into, to be looked up with FindSink(uint32_t).
    input.Sink = info->sink;
    ReadProperties(info->proplist, input.Properties);
    request->Lists.SinkInputs.push_back(std::move(input));
}

PulseContext NewPulseContext(pa_mainloop_api* api, const char* applicationName)
{
    return PulseContext(pa_context_new(api, applicationName));
}

bool StartPulseConnect(pa_context* context, std::string* error)
{
    // Success only means that the attempt has begun. Whether the server accepts shows later in the
    // context's state, so callers go on to wait for PA_CONTEXT_READY.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        *error = ContextError(context);
        return false;
    }
    return true;
}

void SignalPulseLoop(void* threadedLoop)
{
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(threadedLoop), 0);
}

bool WaitOnPulseLoop(pa_threaded_mainloop* loop, pa_context* context, int timeoutMs,
                     const std::function<bool()>& done)
{
    // Declared before the timer, so the timer is freed first and cannot fire into a dead Deadline.
    Deadline deadline{loop};
    const DeadlineTimer timer(context, pa_threaded_mainloop_get_api(loop), timeoutMs, &deadline);
    // The wait gives up the lock while it sleeps and takes it back before it returns. A wake-up
    // may be meant for something else, so all three conditions are tested again each time. A
    // context failure is noticed promptly only if the context's state callback signals the loop,
    // as the one set in ConnectOnPulseLoop does.
    while (!done() && !deadline.Passed && !ContextFailed(context))
        pa_threaded_mainloop_wait(loop);
    // Asked once more, so a condition that came true together with the deadline still counts as
    // success.
    return done();
}

bool ConnectOnPulseLoop(pa_threaded_mainloop* loop, pa_context* context, int timeoutMs, std::string* error)
{
    // Set before connecting so that no state change is missed. It stays in place afterwards, so a
    // later loss of the connection also wakes waiters on this loop.
    pa_context_set_state_callback(
        context, [](pa_context*, void* l) { SignalPulseLoop(l); }, loop);
    if (!StartPulseConnect(context, error))
        return false;
    if (WaitOnPulseLoop(loop, context, timeoutMs,
                        [&] { return pa_context_get_state(context) == PA_CONTEXT_READY; }))
        return true;
    *error = ContextFailed(context) ? ContextError(context) : "no answer from the sound server";
    return false;
}

std::optional<PulseLists> ConnectAndList(const char* applicationName, std::string* error, int timeoutMs)
{
    const PulseLoop loop(pa_mainloop_new());
    if (!loop) {
        *error = "cannot create a main loop";
        return std::nullopt;
    }
    pa_mainloop_api* api = pa_mainloop_get_api(loop.get());
    const PulseContext context = NewPulseContext(api, applicationName);
    if (!context) {
        *error = "cannot create a sound server context";
        return std::nullopt;
    }
    if (!StartPulseConnect(context.get(), error))
        return std::nullopt;

    Deadline deadline;
    // One deadline covers both connecting and listing: if connecting takes 2 of 5 seconds, the
    // list has 3 left. Locals are destroyed in reverse order, so the timer goes before the context
    // and the loop.
    const DeadlineTimer timer(context.get(), api, timeoutMs, &deadline);
    // Runs the loop on this thread until done() holds; false when the context fails or time is up.
    const auto runUntil = [&](const std::function<bool()>& done) {
        while (!done()) {
            // Each iteration blocks until something happens, and the timer is such an event, so a
            // silent server cannot hold the loop past the deadline.
            if (deadline.Passed || ContextFailed(context.get()) || pa_mainloop_iterate(loop.get(), 1, nullptr) < 0)
                return false;
        }
        return true;
    };
    const auto failure = [&]() -> std::optional<PulseLists> {
        *error = ContextFailed(context.get()) ? ContextError(context.get()) : "no answer from the sound server";
        return std::nullopt;
    };
    if (!runUntil([&] { return pa_context_get_state(context.get()) == PA_CONTEXT_READY; }))
        return failure();

    PulseListRequest request;
    bool answered = false;
    bool ok = false;
    request.Start(context.get(), [&](bool result) {
        answered = true;
        ok = result;
    });
    if (!runUntil([&] { return answered; }) || !ok)
        return failure();
    // Lists is a member, not a local, so without the move every list would be copied into the
    // result.
    return std::move(request.Lists);
}

}  // namespace nativecommon
