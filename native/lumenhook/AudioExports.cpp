// The AUD_ exports: the audio source list and capture sessions (AudioDeviceList, AudioSession).
#include "AudioDeviceList.h"
#include "AudioSession.h"
#include "HandleList.h"
#include "LastError.h"
#include "Lumenhook.h"
#include "Utf16.h"

using namespace lumenhook;

namespace {

// The name under which both list requests below introduce themselves to the sound server.
const char* const kClientName = "Lumenhook";

}  // namespace

LUMENHOOK_EXPORT int32_t AUD_IsProcessLoopbackSupported(void)
{
    return Guarded(
        0,
        []() -> int32_t {
            std::string error;
            // The error text is dropped: a server that cannot be reached is simply answered with
            // 0.
            return ProcessLoopbackSupported(nativecommon::ConnectAndList(kClientName, &error)) ? 1 : 0;
        },
        OnFailure::KeepText);
}

LUMENHOOK_EXPORT int32_t AUD_EnumDevices(TAUD_DeviceInfo* dst, int32_t capacity, int32_t* count,
                                         int32_t includeApplications, int32_t includeCaptureDevices)
{
    return Guarded(0, [&]() -> int32_t {
        // The count is the one pointer checked here, before the server is asked for anything.
        if (!count) {
            SetLastErrorText("AUD_EnumDevices: pCount is null");
            return 0;
        }
        // A server that cannot be reached is no failure: the list then holds what needs no server.
        std::string error;
        const std::vector<TAUD_DeviceInfo> entries = BuildAudioDeviceList(
            nativecommon::ConnectAndList(kClientName, &error), includeApplications != 0, includeCaptureDevices != 0);
        ReportList(entries, dst, capacity, count, [](const TAUD_DeviceInfo& entry) { return entry; });
        return 1;
    });
}

LUMENHOOK_EXPORT AUDSession* AUD_StartListening(uint32_t mode, uint32_t pid, const char16_t* deviceId,
                                                AUDSampleCallback callback, void* user)
{
    // The typed null is the value for a failure and fixes the result type of the guard.
    return Guarded(static_cast<AUDSession*>(nullptr), [&]() -> AUDSession* {
        if (!callback) {
            SetLastErrorText("AUD_StartListening: pCallback is null");
            return nullptr;
        }
        // The mode is unsigned, so one comparison is enough as long as CaptureDevice stays the
        // highest mode.
        if (mode > AUDSession::CaptureDevice) {
            SetLastErrorText("AUD_StartListening: unknown capture mode");
            return nullptr;
        }
        std::string error;
        // The capture thread already runs inside Start, so the callback can be called before this
        // function has returned the session.
        std::unique_ptr<AUDSession> session =
            AUDSession::Start(mode, pid, nativecommon::Utf16UntilNul(deviceId), callback, user, &error);
        if (!session) {
            SetLastErrorText(error);
            return nullptr;
        }
        ClearLastError();
        // The caller owns the session from here and gives it back through AUD_StopListening.
        return session.release();
    });
}

LUMENHOOK_EXPORT void AUD_StopListening(AUDSession* session)
{
    GuardedVoid([&] {
        // Called from inside the sample callback, this only asks for the end of delivery and the
        // session stays allocated: destroying it there would make the capture thread join itself.
        // A call from another thread destroys it.
        if (!session || session->EndDeliveryIfOnCaptureThread())
            return;
        // Destroys the session on leaving the block, which waits for the capture thread to end.
        const std::unique_ptr<AUDSession> owned(session);
    });
}

LUMENHOOK_EXPORT int32_t AUD_GetSessionFormat(AUDSession* session, int32_t* sampleRate, int32_t* bitsPerSample,
                                              int32_t* channels)
{
    // Each output may be null and is then skipped. The bits are the device's own for a device
    // capture, while callbacks get 16-bit samples in every mode. No lock is taken, as Start sets
    // these values before it returns.
    return Guarded(0, [&]() -> int32_t {
        if (!session) {
            SetLastErrorText("AUD_GetSessionFormat: null session");
            return 0;
        }
        if (sampleRate)
            *sampleRate = static_cast<int32_t>(session->sampleRate);
        if (bitsPerSample)
            *bitsPerSample = static_cast<int32_t>(session->bitsPerSample);
        if (channels)
            *channels = static_cast<int32_t>(session->channels);
        return 1;
    });
}
