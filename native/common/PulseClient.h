#pragma once
// libpulse in RAII holders, the waits a threaded main loop needs, and a blocking list of what a
// PulseAudio server (or PipeWire's Pulse server) offers: defaults, sinks, sources and the streams
// that play into sinks, with their properties.
//
// libpulse objects belong to their main loop: on a threaded loop every call is made on the loop's
// thread or with its lock held (PulseLoopLock).

#include <pulse/pulseaudio.h>

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nativecommon {

struct PulseThreadedLoopFree {
    void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
using PulseThreadedLoop = std::unique_ptr<pa_threaded_mainloop, PulseThreadedLoopFree>;

struct PulseLoopFree {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
using PulseLoop = std::unique_ptr<pa_mainloop, PulseLoopFree>;

// Silences the context's callbacks, disconnects it and lets it go. The loop must not run, or its
// lock must be held.
struct PulseContextFree {
    void operator()(pa_context* context) const;
};
using PulseContext = std::unique_ptr<pa_context, PulseContextFree>;

// Silences the stream's callbacks and lets it go; disconnecting it is the owner's call.
struct PulseStreamFree {
    void operator()(pa_stream* stream) const;
};
using PulseStream = std::unique_ptr<pa_stream, PulseStreamFree>;

// Holds a threaded loop's lock for a scope.
class PulseLoopLock {
public:
    explicit PulseLoopLock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~PulseLoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    PulseLoopLock(const PulseLoopLock&) = delete;
    PulseLoopLock& operator=(const PulseLoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};

struct PulseSink {
    uint32_t Index = PA_INVALID_INDEX;
    std::string Name;
    std::string Description;    // UTF-8, as the user sees it
    std::string MonitorSource;  // name of the source that hears what the sink plays
    pa_sample_spec Spec{};
    pa_channel_map Map{};
    uint32_t Card = PA_INVALID_INDEX;               // the sound card it belongs to, if any
    std::map<std::string, std::string> Properties;  // the text properties

    std::string Property(const std::string& name) const;
};

struct PulseSource {
    uint32_t Index = PA_INVALID_INDEX;
    std::string Name;
    std::string Description;
    uint32_t MonitorOfSink = PA_INVALID_INDEX;  // set on the monitor of a sink
    pa_sample_spec Spec{};
    pa_channel_map Map{};
    uint32_t Card = PA_INVALID_INDEX;
    std::map<std::string, std::string> Properties;

    std::string Property(const std::string& name) const;
    bool IsMonitor() const { return MonitorOfSink != PA_INVALID_INDEX; }
};

// A stream that plays into a sink.
struct PulseSinkInput {
    uint32_t Index = PA_INVALID_INDEX;
    uint32_t Sink = PA_INVALID_INDEX;
    std::map<std::string, std::string> Properties;  // the text properties

    std::string Property(const std::string& name) const;
    // "application.process.id" as a number; 0 when missing or not a positive number.
    pid_t ProcessId() const;
};

struct PulseLists {
    uint32_t ProtocolVersion = 0;  // the server's
    std::string DefaultSink;
    std::string DefaultSource;
    std::vector<PulseSink> Sinks;
    std::vector<PulseSource> Sources;
    std::vector<PulseSinkInput> SinkInputs;

    const PulseSink* FindSink(std::string_view name) const;
    const PulseSink* FindSink(uint32_t index) const;
    const PulseSource* FindSource(std::string_view name) const;
};

// Asks a ready context for its server's defaults, sinks, sources and sink inputs. Start it on the
// loop's thread or with the loop's lock held; done runs on the loop's thread once every answer is
// in, with false when one of them failed. The request must outlive the answers, and one request
// runs at a time.
class PulseListRequest {
public:
    void Start(pa_context* context, std::function<void(bool ok)> done);
    bool Busy() const { return m_pending > 0; }

    PulseLists Lists;

private:
    static void OnServer(pa_context* context, const pa_server_info* info, void* self);
    static void OnSink(pa_context* context, const pa_sink_info* info, int eol, void* self);
    static void OnSource(pa_context* context, const pa_source_info* info, int eol, void* self);
    static void OnSinkInput(pa_context* context, const pa_sink_input_info* info, int eol, void* self);
    void Answered(bool ok);

    int m_pending = 0;
    bool m_ok = true;
    std::function<void(bool)> m_done;
};

// A new context on api, named applicationName; nullptr when libpulse cannot make one.
PulseContext NewPulseContext(pa_mainloop_api* api, const char* applicationName);

// Starts connecting context to the server that PULSE_SERVER names, else the user's own; it never
// starts a server. False (with libpulse's text in *error) when the attempt cannot begin.
bool StartPulseConnect(pa_context* context, std::string* error);

// For callbacks whose user data is a threaded loop: wakes the loop's waiters.
void SignalPulseLoop(void* threadedLoop);

// With loop's lock held: waits until done() holds, the context fails, or timeoutMs passes.
// Callbacks that change what done() reads must signal the loop. Returns done().
bool WaitOnPulseLoop(pa_threaded_mainloop* loop, pa_context* context, int timeoutMs,
                     const std::function<bool()>& done);

// With loop's lock held: connects context and waits until it is ready. False with the reason in
// *error when it fails or timeoutMs passes first.
bool ConnectOnPulseLoop(pa_threaded_mainloop* loop, pa_context* context, int timeoutMs, std::string* error);

// Connects on the caller's thread, with a main loop of its own, and lists what the server offers.
// Nothing, with the reason in *error, when no server answers within timeoutMs.
std::optional<PulseLists> ConnectAndList(const char* applicationName, std::string* error, int timeoutMs = 5000);

}  // namespace nativecommon
