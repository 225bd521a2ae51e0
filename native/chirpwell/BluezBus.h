#pragma once
// What Chirpwell asks of BlueZ over the system D-Bus bus, through sd-bus.
//
// An sd-bus connection is not thread-safe: every function takes the connection of the calling
// thread. The exports open a short-lived one each (OpenSystemBus); the signal thread keeps its own.

#include <systemd/sd-bus.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace chirpwell {

// The A2DP source profile: a device whose UUIDs hold it can send its audio to this machine.
inline constexpr const char* kAudioSourceUuid = "0000110a-0000-1000-8000-00805f9b34fb";
inline constexpr const char* kBluezService = "org.bluez";
inline constexpr const char* kDeviceInterface = "org.bluez.Device1";

// A reply that could not be read as BlueZ describes it.
class BusFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusConnection = std::unique_ptr<sd_bus, BusCloser>;

// The system bus that DBUS_SYSTEM_BUS_ADDRESS names, else the machine's own; null when it
// cannot be reached.
BusConnection OpenSystemBus();

struct AudioSourceDevice {
    std::string path;  // the object path, the device's identifier
    std::string name;  // Alias, else Name, else Address
};

// The paired devices whose UUIDs hold the audio source profile, sorted by object path. Throws
// BusFailure when BlueZ does not answer.
std::vector<AudioSourceDevice> ListAudioSources(sd_bus* bus);

// True when the object exists with Device1 and the audio source profile among its UUIDs.
bool IsAudioSource(sd_bus* bus, const std::string& path);

// Device1.ConnectProfile / DisconnectProfile with the audio source profile; true when BlueZ
// answered without an error.
bool ConnectAudioSource(sd_bus* bus, const std::string& path);
bool DisconnectAudioSource(sd_bus* bus, const std::string& path);

// Device1's Connected, read now; empty when it cannot be read.
std::optional<bool> ReadConnected(sd_bus* bus, const std::string& path);

// What a PropertiesChanged signal says of Connected: whether it names it at all, and its new
// value when it carries one (BlueZ may also only invalidate it). Throws BusFailure on a signal
// of another form.
struct ConnectedChange {
    bool mentioned = false;
    std::optional<bool> value;
};
ConnectedChange ReadConnectedChange(sd_bus_message* signal);

// The match rule for the PropertiesChanged signals of Device1 at the device's path; throws
// BusFailure for a text that is not an object path.
std::string DevicePropertiesMatchRule(const std::string& path);

}  // namespace chirpwell
