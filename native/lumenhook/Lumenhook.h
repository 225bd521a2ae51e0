/* Lumenhook: capture of windows and monitors on X11, and of audio through PulseAudio, behind a
 * flat C interface.
 *
 * This is the only header a caller includes. Nothing of C++ crosses it: every function has C
 * linkage, returns its failure value instead of throwing, and leaves a UTF-8 text for the calling
 * thread that WGC_GetLastError reads.
 *
 * Handles on X11:
 * - HWND carries the X window id of a client window (the window that holds the title, not a window
 *   manager's frame). The root window's id stands for the whole screen in the capture calls.
 * - HMONITOR carries the name atom of a RandR monitor. When the server offers no RandR monitors,
 *   one monitor covering the root window stands in, with handle 1 and the name "default".
 * - WGCSession, WGCSnapshot and AUDSession are owned by the library; the caller hands each back to
 *   exactly one freeing call.
 *
 * Texts (titles, monitor names, paths, error texts) are UTF-8.
 */
#ifndef LUMENHOOK_H
#define LUMENHOOK_H

#include <stddef.h>
#include <stdint.h>
#include <uchar.h>

#ifdef __cplusplus
#define LUMENHOOK_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define LUMENHOOK_EXPORT extern __attribute__((visibility("default")))
#endif

/* The value WGC_Initialize expects. It keeps out callers built against another interface; it is a
 * gate, not a secret. */
#define WGC_CALLER_CODE ((int32_t)0x4C4D4E48)

typedef void* HWND;
typedef void* HMONITOR;

typedef struct WGCSession WGCSession;
typedef struct WGCSnapshot WGCSnapshot;
typedef struct AUDSession AUDSession;

/* Pixel buffers are 32-bit BGRA, rows top-down, stride = width * 4. The buffer stays the library's
 * and is valid only during the call: copy what you need.
 * The fourth byte is what X delivers: the server's padding byte for windows and screens of depth
 * 24 (0 on Xvfb), real alpha only for depth-32 windows. Wrap frames as QImage::Format_RGB32, not
 * Format_ARGB32. */
typedef void (*WGCFrameCallback)(const uint8_t* bits, int32_t width, int32_t height, int32_t stride,
                                 void* user);
typedef void (*WGCROIFrameCallback)(const uint8_t* bits, int32_t width, int32_t height,
                                    int32_t stride, void* user);
typedef void (*WGCROIChangeCallback)(int32_t changeCount, uint32_t durationMs, void* user);
typedef void (*WGCMultiROIChangeCallback)(int32_t id, void* user);
/* One block of interleaved 16-bit PCM: frameCount frames of channels samples. The buffer stays
 * the library's and is valid only during the call. Write a nonzero value into *stop to end the
 * delivery after this block. */
typedef void (*AUDSampleCallback)(const void* samples, uint32_t frameCount, uint32_t sampleRate,
                                  uint32_t bitsPerSample, uint32_t channels, void* user,
                                  int32_t* stop);

/* 1 when callerCode is WGC_CALLER_CODE (and the thread's error text is cleared), else 0 with the
 * text left as it was. There is nothing else to initialise on X11. */
LUMENHOOK_EXPORT int32_t WGC_Initialize(int32_t callerCode);
/* Does nothing on X11; kept so that callers pair it with WGC_Initialize. */
LUMENHOOK_EXPORT void WGC_Shutdown(void);
/* Writes 1, 0, 0 into the pointers that are not null. */
LUMENHOOK_EXPORT void WGC_GetVersion(int32_t* major, int32_t* minor, int32_t* patch);
/* 1 when the display in DISPLAY opens and offers what capture needs (Composite 0.2, DAMAGE,
 * XFIXES 2, a 24- or 32-bit little-endian RGB root visual stored at 32 bits per pixel). */
LUMENHOOK_EXPORT int32_t WGC_IsSupported(void);
/* The kernel release as major * 10000 + minor * 100 + patch; 0 when it cannot be read. */
LUMENHOOK_EXPORT uint32_t WGC_GetOSBuild(void);
/* The calling thread's last error text: never null, empty when nothing failed since it was
 * cleared, valid until the next call into the library on this thread. */
LUMENHOOK_EXPORT const char* WGC_GetLastError(void);

/* Two-call pattern: call with dst null for the total in *count, then with an array and its
 * capacity; *count is then at most the capacity. Windows are listed top of the stacking order
 * first: visible (or minimised), titled, not tool windows, without an owner. Returns 1, or 0 when
 * count is null (no text) or the display cannot be opened ("Cannot open X display"). */
LUMENHOOK_EXPORT int32_t WGC_EnumCaptureWindows(HWND* dst, int32_t capacity, int32_t* count);
/* 1 when the window's title, cut at a character boundary to at most size - 1 bytes, is not empty. */
LUMENHOOK_EXPORT int32_t WGC_GetWindowTitle(HWND hwnd, char* dst, int32_t size);
/* The active monitors in the server's order, with the two-call pattern of WGC_EnumCaptureWindows. */
LUMENHOOK_EXPORT int32_t WGC_EnumMonitors(HMONITOR* dst, int32_t capacity, int32_t* count);
/* 1 when the monitor's name, cut to 31 bytes and then to size - 1 bytes, is not empty. */
LUMENHOOK_EXPORT int32_t WGC_GetMonitorName(HMONITOR hmonitor, char* dst, int32_t size);

/* Capture sessions. A session grabs one window (also while it is covered; nothing while it is
 * unmapped), one monitor, or with the root window's id the whole screen, and calls callback with
 * every new frame on a thread of its own: the first frame once the target has settled (about
 * 20 ms after start, at most 150 ms), then one after each change, at most 60 a second; a static
 * target gives one frame. Frames keep the size at start: after a resize the top left part is
 * grabbed, and what the window no longer covers is black. The callback runs with the session's
 * lock held; bits is the session's own buffer, overwritten by the next frame. From the callback
 * only WGC_StopCapture (which then returns at once and the session ends after the callback) and
 * WGC_SetSessionIsCursorCaptureEnabled may be called on the same session.
 * Null and a text on failure: "NULL parameter", "Cannot open X display", "X extension missing: "
 * and the extension's name, "Unsupported pixel layout", "Unknown monitor", or "X request failed: "
 * with the request's name and " (error N)" (an unknown window id: GetWindowAttributes, error 3).
 * captureCursor is not honoured: sessions start without the cursor. */
LUMENHOOK_EXPORT WGCSession* WGC_StartCaptureWindow(HWND target, WGCFrameCallback callback,
                                                    void* user, int32_t captureCursor);
LUMENHOOK_EXPORT WGCSession* WGC_StartCaptureMonitor(HMONITOR target, WGCFrameCallback callback,
                                                     void* user, int32_t captureCursor);
/* Stops and frees the session: returns once no callback of it runs or will run. Null does nothing. */
LUMENHOOK_EXPORT void WGC_StopCapture(WGCSession* session);
/* The size of the last frame delivered: 1 once a frame was delivered, else 0 (and 0 x 0). */
LUMENHOOK_EXPORT int32_t WGC_GetSessionSize(WGCSession* session, int32_t* width, int32_t* height);
/* Switches the mouse cursor in the frames on or off; a frame follows at once when the pointer lies
 * over the target. */
LUMENHOOK_EXPORT void WGC_SetSessionIsCursorCaptureEnabled(WGCSession* session, int32_t enabled);

/* Snapshots: the first frame of the target, cursor included, once it is mapped and settled.
 * timeoutMs of 0 or less means 5000. Null with "NULL hwnd" / "NULL hMonitor", the start texts
 * above, or "Snapshot timed out". */
LUMENHOOK_EXPORT WGCSnapshot* WGC_SnapshotWindow(HWND hwnd, int32_t timeoutMs);
LUMENHOOK_EXPORT WGCSnapshot* WGC_SnapshotMonitor(HMONITOR hmonitor, int32_t timeoutMs);
/* Writes the pixels (the snapshot's, valid until it is freed), width, height and stride into the
 * pointers that are not null. 0 for a null snapshot. */
LUMENHOOK_EXPORT int32_t WGC_SnapshotGetBits(WGCSnapshot* snapshot, const uint8_t** bits,
                                             int32_t* width, int32_t* height, int32_t* stride);
/* Writes a 32-bit top-down BMP (54-byte headers, height field negative) to the UTF-8 path. 1 on
 * success; 0 with "Cannot open file for writing" when it cannot be created, 0 without a text for a
 * null snapshot or path or a failed write. */
LUMENHOOK_EXPORT int32_t WGC_SnapshotSaveBmp(WGCSnapshot* snapshot, const char* path);
LUMENHOOK_EXPORT void WGC_SnapshotFree(WGCSnapshot* snapshot);

/* Watched regions of a running session, tested on the CPU on every frame the session grabs.
 * Coordinates are frame pixels, origin top left. A pixel changed when blue, green or red differs
 * from the region's previous pixels by more than the threshold (0 or less means 6); alpha is
 * ignored. The previous pixels start as zeros, so the first frame after a region is set reports a
 * change unless the whole region lies within the threshold of black. A region may reach beyond
 * the frame: pixels outside read as zero, are handed out as zeros, and never change.
 *
 * The single region: with frameCallback (bits mode) its width x height pixels (stride width * 4)
 * are handed over on every changed frame, before the session's frame callback of that frame; with
 * changeCallback (count mode) the changed frames are counted and reported once, durationMs after
 * the call, also when no frame comes then. Both run with the session's lock held, like the frame
 * callback. Both callbacks null removes the region and returns 1. Setting replaces an earlier
 * region. 0 on failure with "NULL session", "Invalid ROI size", "Callbacks mutually exclusive" or
 * "durationMs must be > 0 for count mode" (the earlier region stays). */
LUMENHOOK_EXPORT int32_t WGC_SetROI(WGCSession* session, int32_t x, int32_t y, int32_t width,
                                    int32_t height, int32_t threshold, uint32_t durationMs,
                                    WGCROIFrameCallback frameCallback,
                                    WGCROIChangeCallback changeCallback, void* user);
LUMENHOOK_EXPORT void WGC_ClearROI(WGCSession* session);

/* Numbered regions, each with a change count and the pixels of its last changed frame. The
 * callback names a region on every frame in which it changed, after its pixels were stored; it
 * must not add, remove or clear regions, set the callback, or lock pixels of the same session. */
LUMENHOOK_EXPORT void WGC_SetMultiROICallback(WGCSession* session,
                                              WGCMultiROIChangeCallback callback, void* user);
/* Replaces a region of the same id (its count starts again at 0). 0 with "NULL session" or
 * "Invalid ROI size". */
LUMENHOOK_EXPORT int32_t WGC_AddROI(WGCSession* session, int32_t id, int32_t x, int32_t y,
                                    int32_t width, int32_t height, int32_t threshold);
LUMENHOOK_EXPORT void WGC_RemoveROI(WGCSession* session, int32_t id);
LUMENHOOK_EXPORT void WGC_ClearAllROIs(WGCSession* session);
/* The region's changed frames since it was added or reset; -1 for a null session or unknown id. */
LUMENHOOK_EXPORT int32_t WGC_GetROIChangeCount(WGCSession* session, int32_t id);
LUMENHOOK_EXPORT void WGC_ResetROIChangeCount(WGCSession* session, int32_t id);
/* 1 with the region's last changed pixels locked for the caller: bits (required), width, height
 * and stride (width * 4) into the pointers that are not null. The same thread releases them with
 * WGC_UnlockROIBits, before the region is removed, replaced or cleared and before the session
 * stops; meanwhile the session waits before storing that region's next pixels. 0, with nothing
 * locked, for a null session or bits, an unknown id, or a region that has not changed yet. */
LUMENHOOK_EXPORT int32_t WGC_LockROIBits(WGCSession* session, int32_t id, const uint8_t** bits,
                                         int32_t* width, int32_t* height, int32_t* stride);
LUMENHOOK_EXPORT void WGC_UnlockROIBits(WGCSession* session, int32_t id);

/* Captures the window (cursor off) for lapseMs and counts the frames it delivered (*allFrames)
 * and those in which the rectangle differed in any byte from the frame before (*changedFrames,
 * also the result; the first frame is compared with zeros). threshold is not used. Blocks until
 * the first frame at or after the lapse, or lapseMs + 500 ms. Needs no session; several counts
 * may run at once, also beside a session on the same window. The counters are set to 0 at once.
 * -1 with "NULL hwnd", "Invalid ROI", "lapseMs must be > 0" or the start texts above. */
LUMENHOOK_EXPORT int32_t WGC_CountChanges(HWND hwnd, int32_t x, int32_t y, int32_t width,
                                          int32_t height, int32_t threshold, uint32_t lapseMs,
                                          int32_t* allFrames, int32_t* changedFrames);

/* Audio through PulseAudio (or PipeWire's Pulse server).
 *
 * One entry of the audio source list, 1040 bytes; every byte not written is zero. */
typedef struct TAUD_DeviceInfo {
    uint32_t DevType;                 /* 0 output device (sink), 1 capture device (source),
                                         2 application, 3 system loopback */
    char FriendlyName[256];           /* UTF-8, NUL-terminated */
    char ProcessPath[256];            /* applications: the executable's full path, UTF-8 */
    char16_t DeviceId[256];           /* UTF-16, NUL-terminated: the sink or source name, or
                                         "<system-loopback>" / "<process-loopback>" */
    uint32_t Pid;                     /* applications: the process id, else 0 */
    int32_t IsDefault;                /* the system loopback entry and the default sink */
    int32_t ProcessLoopbackSupported; /* this source can capture one application's sound */
} TAUD_DeviceInfo;

#ifdef __cplusplus
#define LUMENHOOK_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define LUMENHOOK_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif
LUMENHOOK_STATIC_ASSERT(sizeof(TAUD_DeviceInfo) == 1040, "TAUD_DeviceInfo is 1040 bytes");
LUMENHOOK_STATIC_ASSERT(offsetof(TAUD_DeviceInfo, DevType) == 0, "DevType at 0");
LUMENHOOK_STATIC_ASSERT(offsetof(TAUD_DeviceInfo, FriendlyName) == 4, "FriendlyName at 4");
LUMENHOOK_STATIC_ASSERT(offsetof(TAUD_DeviceInfo, ProcessPath) == 260, "ProcessPath at 260");
LUMENHOOK_STATIC_ASSERT(offsetof(TAUD_DeviceInfo, DeviceId) == 516, "DeviceId at 516");
LUMENHOOK_STATIC_ASSERT(offsetof(TAUD_DeviceInfo, Pid) == 1028, "Pid at 1028");
LUMENHOOK_STATIC_ASSERT(offsetof(TAUD_DeviceInfo, IsDefault) == 1032, "IsDefault at 1032");
LUMENHOOK_STATIC_ASSERT(offsetof(TAUD_DeviceInfo, ProcessLoopbackSupported) == 1036,
                        "ProcessLoopbackSupported at 1036");

/* 1 when a sound server answers with protocol 13 or later, which can record a single stream. */
LUMENHOOK_EXPORT int32_t AUD_IsProcessLoopbackSupported(void);
/* The audio sources with the two-call pattern of WGC_EnumCaptureWindows: the system loopback, the
 * generic application entry (when supported), every sink, the sources that are not monitors (when
 * includeCaptureDevices), and one entry per process that plays into a sink (when
 * includeApplications and supported). Returns 1, or 0 when count is null. A server that cannot be
 * reached leaves only the system loopback entry. */
LUMENHOOK_EXPORT int32_t AUD_EnumDevices(TAUD_DeviceInfo* dst, int32_t capacity, int32_t* count,
                                         int32_t includeApplications, int32_t includeCaptureDevices);
/* Starts a capture whose callback runs on a thread of the session:
 * mode 0: what a sink plays (deviceId null, empty or "<system-loopback>": the default sink);
 * mode 1: what the process pid and its descendants play, in every sink (44100 Hz, 16 bits, 2
 *         channels; several streams are mixed);
 * mode 2: a source that is not a monitor (deviceId null or empty: the default source).
 * Returns the session, or null with a text. */
LUMENHOOK_EXPORT AUDSession* AUD_StartListening(uint32_t mode, uint32_t pid, const char16_t* deviceId,
                                                AUDSampleCallback callback, void* user);
/* Ends the capture (no callback follows once it returns) and frees the session; null does
 * nothing. Called from the session's own callback, it ends the delivery as the callback's stop
 * value does, and the session stays until it is stopped from another thread. */
LUMENHOOK_EXPORT void AUD_StopListening(AUDSession* session);
/* The device's rate, bits and channels (mode 1: 44100, 16, 2) into the pointers that are not
 * null; the callback's blocks are always 16-bit. 1, or 0 for a null session. */
LUMENHOOK_EXPORT int32_t AUD_GetSessionFormat(AUDSession* session, int32_t* sampleRate,
                                              int32_t* bitsPerSample, int32_t* channels);

#endif
