#pragma once
// One running audio capture. The session has a connection of its own to the sound server; its
// threaded main loop is the capture thread, on which the record streams' data arrive and the
// caller's callback runs.

#include "AudioConvert.h"
#include "AudioMixQueue.h"
#include "Lumenhook.h"
#include "PulseClient.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct AUDSession {
public:
    enum Mode : uint32_t { OutputLoopback = 0, ProcessLoopback = 1, CaptureDevice = 2 };

    // Connects, opens the device (modes 0, 2) or the streams of the process tree that play now
    // (mode 1), and returns once they are ready. Null with the failure's text in *error.
    static std::unique_ptr<AUDSession> Start(uint32_t mode, uint32_t pid, std::u16string_view deviceId,
                                             AUDSampleCallback callback, void* user, std::string* error);
    // Disconnects the streams and joins the capture thread: no callback follows.
    ~AUDSession();
    AUDSession(const AUDSession&) = delete;
    AUDSession& operator=(const AUDSession&) = delete;

    // Called on the capture thread (from the callback), a stop can only end the delivery, as the
    // callback's stop value does: the thread cannot join itself. True in that case; the session
    // must then live on.
    bool EndDeliveryIfOnCaptureThread();

    // What the session reports: the device's format (mode 1: the fixed 44100 Hz, 16 bits, 2).
    uint32_t sampleRate = 44100;
    uint32_t bitsPerSample = 16;
    uint32_t channels = 2;

private:
    // A record stream: on a device's source (modes 0, 2), or on the monitor of a sink, narrowed to
    // one stream of the process tree (mode 1).
    struct Capture {
        AUDSession* Session = nullptr;
        uint32_t SinkInput = PA_INVALID_INDEX;
        nativecommon::PulseStream Stream;
        lumenhook::AudioMixQueue Queue;
    };

    AUDSession(uint32_t mode, uint32_t pid, AUDSampleCallback callback, void* user);
    std::string Open(std::u16string_view deviceId);
    std::string OpenDevice(std::u16string_view deviceId);
    std::string OpenProcessTree();
    std::string Attach(const std::string& source, const pa_channel_map* map, uint32_t sinkInput);
    void RequestRefresh();
    void FollowProcessTree(const nativecommon::PulseLists& lists);
    bool Deliver(Capture& capture, const void* data, size_t bytes);
    void EndDelivery();
    bool ListAnswered() const { return !m_refresh.Busy(); }

    static void OnRead(pa_stream* stream, size_t bytes, void* capture);
    static void OnEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* session);

    const uint32_t m_mode;
    const uint32_t m_pid;
    const AUDSampleCallback m_callback;
    void* const m_user;

    // What the record streams deliver.
    pa_sample_spec m_record{};
    lumenhook::SampleConversion m_conversion = lumenhook::SampleConversion::None;

    nativecommon::PulseThreadedLoop m_loop;
    nativecommon::PulseContext m_context;

    // Below: touched only on the capture thread or with the loop's lock held.
    std::vector<std::unique_ptr<Capture>> m_captures;  // oldest first; the oldest sets the pace
    std::vector<int16_t> m_converted;                  // reused for every converted or mixed block
    nativecommon::PulseListRequest m_refresh;
    bool m_refreshAgain = false;
    bool m_listOk = false;
    bool m_ended = false;       // no more delivery: stopped, or the callback asked to stop
    bool m_stopAsked = false;   // the callback called AUD_StopListening on this session
};
