/* Chirpwell: Bluetooth audio through BlueZ, behind a flat C interface.
 *
 * This is the only header a caller includes. Nothing of C++ crosses it: every function has C
 * linkage and returns its failure value instead of throwing.
 *
 * Playback connections let a paired phone play its audio through this machine, which acts as a
 * Bluetooth speaker: Chirpwell asks BlueZ (on the system D-Bus bus that DBUS_SYSTEM_BUS_ADDRESS
 * names, else the machine's own) to connect the phone's audio source profile; the sound itself is
 * played by the audio server's Bluetooth support (PulseAudio's Bluetooth modules or PipeWire).
 *
 * Texts are UTF-16 and NUL-terminated. A device's identifier is its BlueZ object path
 * ("/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF"), compared exactly.
 *
 * The hands-free call bridge (BTA_HFP_) and the recording of an output device (BTA_REC_) work on
 * the sound server that PULSE_SERVER names, else the user's own PulseAudio (or PipeWire's Pulse
 * server). Their devices are the server's sinks, named by their sink names (UTF-16).
 *
 * Calling order: list the devices, connect one by its identifier, watch the state callback or poll
 * the state, disconnect; BTA_Shutdown when done. The library is never unmapped while the process
 * lives, so a thread of its own never outlives its code.
 */
#ifndef CHIRPWELL_H
#define CHIRPWELL_H

#include <stdint.h>
#include <uchar.h>

#ifdef __cplusplus
#define CHIRPWELL_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define CHIRPWELL_EXPORT extern __attribute__((visibility("default")))
#endif

/* Result codes. */
#define BTA_OK ((int32_t)0)
#define BTA_E_INVALIDARG ((int32_t)0x80070057u)   /* a required argument is null */
#define BTA_E_FAIL ((int32_t)0x80004005u)         /* the operation failed (also every D-Bus error) */
#define BTA_E_NOCONNECTION ((int32_t)0x80004001u) /* BTA_Disconnect: the device has no connection */

/* Lists are written into caller arrays of fixed-size slots, slot i of each array belonging to the
 * same device: identifiers in slots of 512 UTF-16 units, names in slots of 256 units. A longer
 * text is cut to fit with its NUL (never inside a surrogate pair). */
#define BTA_ID_SLOT_UNITS 512
#define BTA_NAME_SLOT_UNITS 256

/* opened is 1 when the device's playback connection is open, 0 when it closed. deviceId stays
 * the library's and is valid only during the call. The callback runs with no library lock held,
 * on the thread that calls BTA_Connect or BTA_Disconnect, or on the library's own thread for
 * changes that the device or BlueZ make; it may call back into the library. */
typedef void (*BTAStateCallback)(const char16_t* deviceId, int32_t opened);

/* The paired devices that can send audio (their UUIDs hold the A2DP source), in the order of
 * their identifiers. ids holds maxCount slots of BTA_ID_SLOT_UNITS units, names maxCount slots of
 * BTA_NAME_SLOT_UNITS units; a name is the device's alias, else its name, else its address.
 * Returns the number of devices written: at most maxCount, 0 when BlueZ cannot be asked (nothing
 * is written then) or when ids or names is null. */
CHIRPWELL_EXPORT int32_t BTA_GetDevices(char16_t* ids, char16_t* names, int32_t maxCount);

/* Connects the device's audio source profile and calls the state callback with (deviceId, 1) on
 * the calling thread. A device that is already connected returns BTA_OK without a call; one whose
 * connection the system closed meanwhile is connected again. BTA_E_INVALIDARG for null,
 * BTA_E_FAIL when the device is unknown, cannot send audio or the connection fails (nothing is
 * kept then, except the entry of a device that was connected before). */
CHIRPWELL_EXPORT int32_t BTA_Connect(const char16_t* deviceId);

/* Closes the device's connection and calls the state callback with (deviceId, 0). BTA_E_INVALIDARG
 * for null, BTA_E_NOCONNECTION for a device that BTA_Connect did not connect. */
CHIRPWELL_EXPORT int32_t BTA_Disconnect(const char16_t* deviceId);

/* 1 when the device's connection is open, 0 when it closed, -1 for null or a device that
 * BTA_Connect did not connect (or that was disconnected since). */
CHIRPWELL_EXPORT int32_t BTA_GetConnectionState(const char16_t* deviceId);

/* Sets the state callback; null removes it. */
CHIRPWELL_EXPORT void BTA_SetStateCallback(BTAStateCallback callback);

/* Removes the state callback, closes every connection without calling back, stops the hands-free
 * bridge and the recording, and ends the library's threads, waiting for them. The library stays
 * usable: a later BTA_Connect or start begins again. */
CHIRPWELL_EXPORT void BTA_Shutdown(void);

/* ---- Hands-free call bridge ----
 * During a call the phone's audio reaches this machine through a hands-free sink (a Bluetooth
 * card's sink in its hands-free or headset profile). The bridge copies, on two threads of its own:
 * - remote to local: the phone's audio (the capture source of the sink's own card, or else what
 *   the sink plays) to the communication sink, times the volume;
 * - local to remote: the communication source (the microphone) to the hands-free sink.
 * The communication sink (source) is the first one whose "device.intended_roles" holds "phone",
 * else the default one. Each direction runs at its playback side's rate (the server resamples the
 * capture side), mixes every frame to mono and plays it on every channel; when the playback side
 * has less room than a fragment holds, the fragment is thinned to fit, so the bridge never waits
 * and never queues audio. */

/* The sinks that carry a hands-free call: their description holds "Hands-Free", "HandsFree" or
 * "Hands Free" in any case, or their "bluetooth.protocol" is a hands-free or headset profile.
 * Sink names into ids, descriptions into names (slots as for BTA_GetDevices). Returns the number
 * written, at most maxCount; 0 when the sound server cannot be reached. */
CHIRPWELL_EXPORT int32_t BTA_HFP_GetDevices(char16_t* ids, char16_t* names, int32_t maxCount);

/* Starts the bridge for the hands-free sink endpointId and returns once both directions have
 * opened their streams. BTA_E_INVALIDARG for null; BTA_E_FAIL when the bridge runs already, or a
 * direction cannot open its devices within 5 s (the bridge is not running then). */
CHIRPWELL_EXPORT int32_t BTA_HFP_Start(const char16_t* endpointId);

/* Stops the bridge and waits for both threads (within about 10 ms plus one fragment). */
CHIRPWELL_EXPORT void BTA_HFP_Stop(void);

/* 1 while the bridge runs, else 0. */
CHIRPWELL_EXPORT int32_t BTA_HFP_IsActive(void);

/* The gain of the phone's audio, clamped to 0.0 ... 1.0 (NaN is ignored); 1.0 at load. It keeps
 * its value across starts and applies from the next fragment on. */
CHIRPWELL_EXPORT void BTA_HFP_SetVolume(float volume);

/* ---- Recording of an output device ----
 * A thread of its own records what a sink plays (its monitor) into a ring of BTA_REC_RING_SAMPLES
 * interleaved float samples, from which one caller thread reads at its own pace. */
#define BTA_REC_RING_SAMPLES 192000

/* The default sink's name into dst (size UTF-16 units with the NUL). 0 without writing when dst is
 * null or size is below 2; else an empty text first, then the name cut to size - 1 units; 1 when
 * a name was written. */
CHIRPWELL_EXPORT int32_t BTA_REC_GetDefaultEndpoint(char16_t* dst, int32_t size);

/* The same as BTA_REC_GetDefaultEndpoint: a device's audio plays through the default sink.
 * deviceId is not consulted. */
CHIRPWELL_EXPORT int32_t BTA_REC_GetEndpointForDevice(const char16_t* deviceId, char16_t* dst, int32_t size);

/* Every sink: its name into ids, its description into names; the default sink's name reads
 * "\u2605 " (a black star and a space), the description and "  [default]". Returns the number
 * written, at most maxCount; 0 when the sound server cannot be reached. */
CHIRPWELL_EXPORT int32_t BTA_REC_EnumRenderEndpoints(char16_t* ids, char16_t* names, int32_t maxCount);

/* Records the sink endpointId (null or empty: the default sink) at its own rate and channels. The
 * ring is emptied and both counters reset before the recording thread begins; returns once the
 * sink's monitor is open. BTA_E_FAIL when a recording runs already or the sink cannot be recorded
 * within 5 s (nothing runs then). */
CHIRPWELL_EXPORT int32_t BTA_REC_Start(const char16_t* endpointId);

/* Stops the recording, waits for its thread and sets the level to 0. The format and the ring's
 * samples stay readable until the next start. */
CHIRPWELL_EXPORT void BTA_REC_Stop(void);

/* 1 while the recording runs, else 0. */
CHIRPWELL_EXPORT int32_t BTA_REC_IsActive(void);

/* The peak absolute sample value of the last fragment, 0.0 ... 1.0. */
CHIRPWELL_EXPORT float BTA_REC_GetLevel(void);

/* The rate and channels of the last recording (0 before the first); null pointers are skipped. */
CHIRPWELL_EXPORT void BTA_REC_GetFormat(uint32_t* sampleRate, uint16_t* channels);

/* Copies at most maxSamples samples not read yet into dst, oldest first, and returns how many (0
 * for null or maxSamples <= 0). A reader that fell more than the ring behind loses the oldest
 * samples; samples that the recording replaced while they were being copied are dropped, so every
 * sample returned is the one that was recorded at its place. */
CHIRPWELL_EXPORT int32_t BTA_REC_ReadSamples(float* dst, int32_t maxSamples);

#endif
