// The hands-free call bridge: two threads, each with its own connection to the sound server, copy
// what one side records into the other side's playback, thinned when the playback has less room
// than the fragment holds (the bridge never waits for it and never queues audio).
#include "HandsFreeBridge.h"

#include "BridgeMix.h"

#include "Chirpwell.h"
#include "ExportGuard.h"
#include "PulseWorker.h"
#include "Utf16.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace nativecommon;

namespace chirpwell {

namespace {

// The playback side's buffer, what it holds before it plays (again, after running dry), and the
// record side's fragments.
constexpr pa_usec_t kRenderTarget = 200 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kRenderStart = 30 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kFragment = 10 * PA_USEC_PER_MSEC;
constexpr int kPollMs = 10;

struct BridgeState {
    std::mutex control;  // serialises start, stop and shutdown; never held by a bridge thread
    std::atomic<bool> active{false};
    std::atomic<float> volume{1.0f};
    std::thread remoteToLocal;
    std::thread localToRemote;
};

// Never destroyed: a thread left at exit still reaches it.
BridgeState& Bridge()
{
    static BridgeState* const state = new BridgeState;
    return *state;
}

// One direction, from its start to the stop.
void RunDirection(const std::u16string endpoint, bool remoteToLocal, StartReport* report)
{
    pthread_setname_np(pthread_self(), "chirpwell-hfp");
    BridgeState& bridge = Bridge();
    PulseWorker worker;
    PulseStream capture;
    PulseStream render;
    std::optional<BridgeRoute> route;
    if (worker.Connect(kOpenTimeoutMs))
        if (const std::optional<PulseLists> lists = worker.List(kOpenTimeoutMs))
            route = ChooseBridgeRoute(*lists, Utf16ToUtf8(endpoint), remoteToLocal);
    if (route) {
        // Both streams run at the playback side's rate: the server resamples the capture side.
        const pa_sample_spec captureSpec{PA_SAMPLE_FLOAT32NE, route->RenderSpec.rate, route->CaptureMap.channels};
        const pa_sample_spec renderSpec{PA_SAMPLE_FLOAT32NE, route->RenderSpec.rate, route->RenderSpec.channels};
        render = worker.OpenPlayback(route->RenderSink.c_str(), renderSpec, &route->RenderMap, kRenderTarget,
                                     kRenderStart, kOpenTimeoutMs);
        if (render)
            capture = worker.OpenRecord(route->CaptureSource.c_str(), captureSpec, &route->CaptureMap, kFragment,
                                        kOpenTimeoutMs);
    }
    const bool open = capture && render;
    report->Report(open);
    if (!open) {
        DisconnectStream(render.get());
        return;
    }

    const unsigned captureChannels = route->CaptureMap.channels;
    const unsigned renderChannels = route->RenderSpec.channels;
    const size_t captureFrameBytes = sizeof(float) * captureChannels;
    const size_t renderFrameBytes = sizeof(float) * renderChannels;
    std::vector<float> mixed;  // reused for every fragment
    while (bridge.active.load() && worker.Good(capture.get()) && worker.Good(render.get())) {
        worker.Iterate(kPollMs);
        while (bridge.active.load()) {
            const void* data = nullptr;
            size_t bytes = 0;
            if (pa_stream_peek(capture.get(), &data, &bytes) < 0 || bytes == 0)
                break;
            // A hole (no data) is dropped, not played as silence.
            const size_t frames = bytes / captureFrameBytes;
            const size_t writable = pa_stream_writable_size(render.get());
            if (data && frames > 0 && writable != size_t(-1)) {
                const size_t n = std::min(frames, writable / renderFrameBytes);
                if (n > 0) {
                    const float gain = remoteToLocal ? bridge.volume.load() : 1.0f;
                    if (mixed.size() < n * renderChannels)
                        mixed.resize(n * renderChannels);
                    MixThinned(static_cast<const float*>(data), frames, captureChannels, n, renderChannels, gain,
                               mixed.data());
                    pa_stream_write(render.get(), mixed.data(), n * renderFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
                }
            }
            pa_stream_drop(capture.get());
        }
    }
    // A device that went away ends its direction; the other one goes on until the stop.
    DisconnectStream(capture.get());
    DisconnectStream(render.get());
}

void JoinThreads(BridgeState& bridge)
{
    if (bridge.remoteToLocal.joinable())
        bridge.remoteToLocal.join();
    if (bridge.localToRemote.joinable())
        bridge.localToRemote.join();
}

int32_t StartBridge(const std::u16string& endpoint)
{
    BridgeState& bridge = Bridge();
    const std::lock_guard lock(bridge.control);
    if (bridge.active.load())
        return BTA_E_FAIL;
    bridge.active = true;
    StartReport inbound, outbound;
    try {
        bridge.remoteToLocal = std::thread(RunDirection, endpoint, true, &inbound);
        bridge.localToRemote = std::thread(RunDirection, endpoint, false, &outbound);
    } catch (...) {
        bridge.active = false;
        JoinThreads(bridge);
        return BTA_E_FAIL;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kOpenTimeoutMs);
    const bool open = inbound.WaitUntil(deadline) == StartReport::State::Open &&
                      outbound.WaitUntil(deadline) == StartReport::State::Open;
    if (!open) {
        // Neither direction runs alone: the one that opened is stopped too.
        bridge.active = false;
        JoinThreads(bridge);
        return BTA_E_FAIL;
    }
    return BTA_OK;
}

}  // namespace

void StopHandsFreeBridge()
{
    BridgeState& bridge = Bridge();
    const std::lock_guard lock(bridge.control);
    bridge.active = false;
    JoinThreads(bridge);
}

}  // namespace chirpwell

using namespace chirpwell;

CHIRPWELL_EXPORT int32_t BTA_HFP_GetDevices(char16_t* ids, char16_t* names, int32_t maxCount)
{
    return Guarded(0, [&] {
        return WriteSinkSlots(ids, names, maxCount,
                              [](const PulseSink& sink, const PulseLists&) -> std::optional<std::u16string> {
                                  if (!IsHandsFreeSink(sink))
                                      return std::nullopt;
                                  return Utf8ToUtf16(sink.Description);
                              });
    });
}

CHIRPWELL_EXPORT int32_t BTA_HFP_Start(const char16_t* endpointId)
{
    if (!endpointId)
        return BTA_E_INVALIDARG;
    return Guarded(BTA_E_FAIL, [&] { return StartBridge(std::u16string(Utf16UntilNul(endpointId))); });
}

CHIRPWELL_EXPORT void BTA_HFP_Stop(void)
{
    Guarded(0, [] {
        StopHandsFreeBridge();
        return 0;
    });
}

CHIRPWELL_EXPORT int32_t BTA_HFP_IsActive(void)
{
    return Bridge().active.load() ? 1 : 0;
}

CHIRPWELL_EXPORT void BTA_HFP_SetVolume(float volume)
{
    // NaN is no volume: it leaves the value as it was.
    if (volume == volume)
        Bridge().volume = std::clamp(volume, 0.0f, 1.0f);
}
