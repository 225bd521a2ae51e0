#pragma once
// What the bridge and the recording threads share: a connection to the sound server on a plain
// libpulse main loop that the thread itself runs, the streams they open on it, and the report by
// which a starting thread tells its starter whether its streams opened.

#include "PulseClient.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace chirpwell {

// How long a thread may take to reach the server and open its streams.
constexpr int kOpenTimeoutMs = 5000;

// A connection owned by one thread; every call is made on that thread.
class PulseWorker {
public:
    PulseWorker();
    ~PulseWorker();
    PulseWorker(const PulseWorker&) = delete;
    PulseWorker& operator=(const PulseWorker&) = delete;

    // Connects to the server that PULSE_SERVER names, else the user's own. False when it does
    // not answer within timeoutMs.
    bool Connect(int timeoutMs);
    // What the server offers; nothing when it does not answer within timeoutMs.
    std::optional<nativecommon::PulseLists> List(int timeoutMs);
    // A record stream on source, asking for spec, in fragments of fragmentUs; null when it does
    // not become ready within timeoutMs.
    nativecommon::PulseStream OpenRecord(const char* source, const pa_sample_spec& spec, const pa_channel_map* map,
                                         pa_usec_t fragmentUs, int timeoutMs);
    // A playback stream into sink whose buffer holds targetUs and that starts playing (at first,
    // and again after it ran dry) once it holds startUs; null when it does not become ready in
    // time.
    nativecommon::PulseStream OpenPlayback(const char* sink, const pa_sample_spec& spec, const pa_channel_map* map,
                                           pa_usec_t targetUs, pa_usec_t startUs, int timeoutMs);
    // Waits at most timeoutMs for the server's events and handles them.
    void Iterate(int timeoutMs);
    // True while the connection and the stream are usable.
    bool Good(pa_stream* stream) const;

private:
    bool RunUntil(const std::function<bool()>& done, int timeoutMs);
    nativecommon::PulseStream WaitReady(nativecommon::PulseStream stream, int timeoutMs);

    nativecommon::PulseLoop m_loop;
    nativecommon::PulseContext m_context;
};

// Writes sinks of the server into the caller's slots (BTA_ID_SLOT_UNITS units per identifier,
// BTA_NAME_SLOT_UNITS per name): each sink's name, and the name that nameOf gives it; a sink for
// which nameOf gives nothing is left out. Returns the number written, at most maxCount; 0 when
// ids or names is null or the server cannot be reached.
int32_t WriteSinkSlots(char16_t* ids, char16_t* names, int32_t maxCount,
                       const std::function<std::optional<std::u16string>(const nativecommon::PulseSink& sink,
                                                                         const nativecommon::PulseLists& lists)>& nameOf);

// Disconnects a stream that is still connected.
void DisconnectStream(pa_stream* stream);

// A starting thread's word to its starter: its streams opened, or they did not.
class StartReport {
public:
    enum class State { Pending, Open, Failed };
    void Report(bool open);
    // Waits until the thread reported or the deadline passed (Pending then).
    State WaitUntil(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    State m_state = State::Pending;
};

}  // namespace chirpwell
