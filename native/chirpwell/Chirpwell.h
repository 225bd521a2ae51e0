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

/* Removes the state callback, closes every connection without calling back, and ends the
 * library's threads. The library stays usable: a later BTA_Connect starts again. */
CHIRPWELL_EXPORT void BTA_Shutdown(void);

#endif
