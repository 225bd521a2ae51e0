// The recording of what an output device (a sink) plays: a thread with its own connection to the
// sound server records the sink's monitor, converts every fragment to floats, keeps its peak as
// the level and writes it into the ring, from which the caller reads at its own pace.
#include "EndpointRecorder.h"

#include "Chirpwell.h"
#include "ExportGuard.h"
#include "PulseWorker.h"
#include "SampleRing.h"
#include "Utf16.h"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace nativecommon;

namespace chirpwell {

namespace {

constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;
constexpr int kPollMs = 10;

struct RecordingState {
    std::mutex control;  // serialises start, stop and shutdown; never held by the thread
    std::atomic<bool> active{false};
    std::atomic<float> level{0.0f};
    std::atomic<uint32_t> sampleRate{0};
    std::atomic<uint16_t> channels{0};
    SampleRing ring;
    std::thread recorder;
};

// Never destroyed: a thread left at exit still reaches it.
RecordingState& Recording()
{
    static RecordingState* const state = new RecordingState;
    return *state;
}

// The sink's name as the caller gave it; empty for the default sink.
void RunRecorder(const std::string endpoint, StartReport* report)
{
    pthread_setname_np(pthread_self(), "chirpwell-rec");
    RecordingState& recording = Recording();
    PulseWorker worker;
    PulseStream stream;
    pa_sample_spec spec{};
    if (worker.Connect(kOpenTimeoutMs)) {
        if (const std::optional<PulseLists> lists = worker.List(kOpenTimeoutMs)) {
            if (const PulseSink* sink = lists->FindSink(endpoint.empty() ? lists->DefaultSink : endpoint)) {
                spec = pa_sample_spec{RecordFormatFor(sink->Spec.format), sink->Spec.rate, sink->Spec.channels};
                stream = worker.OpenRecord(sink->MonitorSource.c_str(), spec, &sink->Map, kFragment, kOpenTimeoutMs);
            }
        }
    }
    if (stream) {
        recording.sampleRate = spec.rate;
        recording.channels = uint16_t(spec.channels);
    }
    report->Report(bool(stream));
    if (!stream)
        return;

    std::vector<float> converted;  // reused for every fragment
    while (recording.active.load() && worker.Good(stream.get())) {
        worker.Iterate(kPollMs);
        while (recording.active.load()) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(stream.get(), &data, &bytes) < 0 || bytes == 0)
                break;
            // A hole (no data) is written as silence, so the ring keeps the stream's time.
            const size_t count = bytes / pa_frame_size(&spec) * spec.channels;
            if (converted.size() < count)
                converted.resize(count);
            recording.level = ConvertSamples(data, count, spec.format, converted.data());
            recording.ring.Write(converted.data(), count);
            pa_stream_drop(stream.get());
        }
    }
    DisconnectStream(stream.get());
}

void JoinRecorder(RecordingState& recording)
{
    if (recording.recorder.joinable())
        recording.recorder.join();
}

int32_t StartRecording(const std::string& endpoint)
{
    RecordingState& recording = Recording();
    const std::lock_guard lock(recording.control);
    if (recording.active.load())
        return BTA_E_FAIL;
    // The ring and its counters start afresh before the thread writes; a reader waits meanwhile.
    recording.ring.Reset();
    recording.level = 0.0f;
    recording.active = true;
    StartReport report;
    try {
        recording.recorder = std::thread(RunRecorder, endpoint, &report);
    } catch (...) {
        recording.active = false;
        return BTA_E_FAIL;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenTimeoutMs);
    if (report.WaitUntil(deadline) != StartReport::State::Open) {
        recording.active = false;
        JoinRecorder(recording);
        recording.level = 0.0f;
        return BTA_E_FAIL;
    }
    return BTA_OK;
}

// The default sink's name; empty when there is none or no server answers.
std::u16string DefaultSinkName()
{
    std::string error;
    const std::optional<PulseLists> lists = ConnectAndList("Chirpwell", &error);
    return lists ? Utf8ToUtf16(lists->DefaultSink) : std::u16string();
}

int32_t WriteDefaultEndpoint(char16_t* destination, int32_t size)
{
    if (!destination || size < 2)
        return 0;
    destination[0] = 0;
    const std::u16string name = DefaultSinkName();
    CopyUtf16Out(name, destination, size_t(size));
    return destination[0] != 0 ? 1 : 0;
}

}  // namespace

void StopEndpointRecording()
{
    RecordingState& recording = Recording();
    const std::lock_guard lock(recording.control);
    const bool wasActive = recording.active.exchange(false);
    JoinRecorder(recording);
    if (wasActive)
        recording.level = 0.0f;
}

}  // namespace chirpwell

using namespace chirpwell;

CHIRPWELL_EXPORT int32_t BTA_REC_GetDefaultEndpoint(char16_t* dst, int32_t size)
{
    return Guarded(0, [&] { return WriteDefaultEndpoint(dst, size); });
}

CHIRPWELL_EXPORT int32_t BTA_REC_GetEndpointForDevice(const char16_t* deviceId, char16_t* dst, int32_t size)
{
    (void)deviceId;  // every device plays through the default sink
    return Guarded(0, [&] { return WriteDefaultEndpoint(dst, size); });
}

CHIRPWELL_EXPORT int32_t BTA_REC_EnumRenderEndpoints(char16_t* ids, char16_t* names, int32_t maxCount)
{
    return Guarded(0, [&] {
        return WriteSinkSlots(ids, names, maxCount, [](const PulseSink& sink, const PulseLists& lists) {
            std::u16string name = Utf8ToUtf16(sink.Description);
            if (sink.Name == lists.DefaultSink)
                name = u"\u2605 " + name + u"  [default]";
            return std::optional<std::u16string>(std::move(name));
        });
    });
}

CHIRPWELL_EXPORT int32_t BTA_REC_Start(const char16_t* endpointId)
{
    return Guarded(BTA_E_FAIL, [&] {
        return StartRecording(endpointId ? Utf16ToUtf8(Utf16UntilNul(endpointId)) : std::string());
    });
}

CHIRPWELL_EXPORT void BTA_REC_Stop(void)
{
    Guarded(0, [] {
        StopEndpointRecording();
        return 0;
    });
}

CHIRPWELL_EXPORT int32_t BTA_REC_IsActive(void)
{
    return Recording().active.load() ? 1 : 0;
}

CHIRPWELL_EXPORT float BTA_REC_GetLevel(void)
{
    return Recording().level.load();
}

CHIRPWELL_EXPORT void BTA_REC_GetFormat(uint32_t* sampleRate, uint16_t* channels)
{
    if (sampleRate)
        *sampleRate = Recording().sampleRate.load();
    if (channels)
        *channels = Recording().channels.load();
}

CHIRPWELL_EXPORT int32_t BTA_REC_ReadSamples(float* dst, int32_t maxSamples)
{
    if (!dst || maxSamples <= 0)
        return 0;
    return Guarded(0, [&] { return int32_t(Recording().ring.Read(dst, size_t(maxSamples))); });
}
