/*
 * Finds paired Bluetooth devices that can send audio, connects or disconnects their audio source
 * profile, and reads their Connected state on request or out of a signal. Replies are read through
 * a position that moves forward inside the message, so each container that is entered must be read
 * or skipped to its end before it is left. Unreadable messages raise BusFailure through Check,
 * while a refused request about a single device gives false or an empty value. To follow a device,
 * the text of DevicePropertiesMatchRule selects the signals that ReadConnectedChange then takes
 * apart. The caller's connection is the only thing the functions share.
 */
#include "BluezBus.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace chirpwell {

namespace {

// Gives back the reference to a reply also when Check throws halfway through reading it.
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd_bus_error that frees itself.
struct BusError {
    // sd-bus expects an error structure to be initialised before a call may fill it, and freeing
    // one that was never filled does nothing.
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&error); }
};

// sd-bus reports failure as a negative number. Results from zero up are handed on because the
// reading loops need them: above zero means an item was read, zero means the array has ended. A
// result of -74 in the step "read string" gives "read string failed: -74".
int Check(int result, const char* step)
{
    if (result < 0)
        throw BusFailure(std::string(step) + " failed: " + std::to_string(result));
    return result;
}

// Zero means an invalid path, such as "org/bluez" without its leading slash. The callers ask this
// before they put a path into a call or a match rule.
bool IsObjectPath(const std::string& path)
{
    return sd_bus_object_path_is_valid(path.c_str()) > 0;
}

// The strings of an "as" value at the read position.
std::vector<std::string> ReadStrings(sd_bus_message* message)
{
    std::vector<std::string> strings;
    Check(sd_bus_message_enter_container(message, 'a', "s"), "enter string array");
    const char* text = nullptr;
    // The text belongs to the message, so it is copied into the vector before the message can go
    // away.
    while (Check(sd_bus_message_read_basic(message, 's', &text), "read string") > 0)
        strings.emplace_back(text);
    Check(sd_bus_message_exit_container(message), "exit string array");
    return strings;
}

// Reads a variant whose contents have the signature `contents` through read; a variant of any
// other type is skipped.
template <typename Read>
void ReadVariant(sd_bus_message* message, const char* contents, Read read)
{
    char type = 0;
    const char* actual = nullptr;
    // Peeking does not move the read position, so the variant can still be entered or skipped
    // whole afterwards.
    Check(sd_bus_message_peek_type(message, &type, &actual), "peek variant");
    if (type != 'v' || !actual || std::strcmp(actual, contents) != 0) {
        // The skip keeps the position right for the caller, which still has to leave the
        // surrounding entry. The caller's variable keeps its default, so a "Paired" of the wrong
        // type counts as not paired.
        Check(sd_bus_message_skip(message, "v"), "skip variant");
        return;
    }
    Check(sd_bus_message_enter_container(message, 'v', contents), "enter variant");
    // The callback must consume the whole contents; leaving a container with unread data fails and
    // would throw.
    read();
    Check(sd_bus_message_exit_container(message), "exit variant");
}

std::string ReadString(sd_bus_message* message)
{
    const char* text = nullptr;
    Check(sd_bus_message_read_basic(message, 's', &text), "read string");
    return text ? text : "";
}

// The defaults stand for properties BlueZ left out: such a device is not paired, has no profiles
// and has empty names.
struct DeviceProperties {
    bool paired = false;
    std::vector<std::string> uuids;
    std::string alias, name, address;
};

// Device1's properties: an "a{sv}" at the read position.
DeviceProperties ReadDeviceProperties(sd_bus_message* message)
{
    DeviceProperties device;
    Check(sd_bus_message_enter_container(message, 'a', "{sv}"), "enter properties");
    while (Check(sd_bus_message_enter_container(message, 'e', "sv"), "enter property") > 0) {
        const std::string property = ReadString(message);
        if (property == "Paired") {
            ReadVariant(message, "b", [&] {
                // sd-bus writes a D-Bus boolean as an int; the address of a bool would let it
                // write past the variable.
                int paired = 0;
                Check(sd_bus_message_read_basic(message, 'b', &paired), "read Paired");
                device.paired = paired != 0;
            });
        } else if (property == "UUIDs") {
            ReadVariant(message, "as", [&] { device.uuids = ReadStrings(message); });
        } else if (property == "Alias" || property == "Name" || property == "Address") {
            std::string& field = property == "Alias" ? device.alias
                                 : property == "Name" ? device.name
                                                      : device.address;
            ReadVariant(message, "s", [&] { field = ReadString(message); });
        } else {
            // An unknown value must be passed over all the same, or the entry could not be left.
            Check(sd_bus_message_skip(message, "v"), "skip property");
        }
        Check(sd_bus_message_exit_container(message), "exit property");
    }
    Check(sd_bus_message_exit_container(message), "exit properties");
    return device;
}

bool HoldsAudioSource(const std::vector<std::string>& uuids)
{
    // BlueZ writes UUIDs in lower case; a service that does not is still understood.
    return std::any_of(uuids.begin(), uuids.end(),
                       [](const std::string& uuid) { return strcasecmp(uuid.c_str(), kAudioSourceUuid) == 0; });
}

// Waits for BlueZ's answer or the bus timeout, so the calling thread is held meanwhile. The
// error's text is dropped, and a bad path gives false without a call.
bool CallDeviceProfileMethod(sd_bus* bus, const std::string& path, const char* method)
{
    if (!IsObjectPath(path))
        return false;
    BusError error;
    return sd_bus_call_method(bus, kBluezService, path.c_str(), kDeviceInterface, method, &error.error, nullptr,
                              "s", kAudioSourceUuid) >= 0;
}

}  // namespace

BusConnection OpenSystemBus()
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return nullptr;
    return BusConnection(bus);
}

std::vector<AudioSourceDevice> ListAudioSources(sd_bus* bus)
{
    BusError error;
    sd_bus_message* rawReply = nullptr;
    // The reply nests three levels: object path, then interface name, then property name with its
    // value. The loops below follow these levels.
    Check(sd_bus_call_method(bus, kBluezService, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                             &error.error, &rawReply, ""),
          "GetManagedObjects");
    const Message reply(rawReply);
    sd_bus_message* message = reply.get();

    std::vector<AudioSourceDevice> devices;
    Check(sd_bus_message_enter_container(message, 'a', "{oa{sa{sv}}}"), "enter objects");
    while (Check(sd_bus_message_enter_container(message, 'e', "oa{sa{sv}}"), "enter object") > 0) {
        const char* path = nullptr;
        // The path points into the reply, which stays alive to the end of the function; the device
        // list gets its own copy.
        Check(sd_bus_message_read_basic(message, 'o', &path), "read object path");
        Check(sd_bus_message_enter_container(message, 'a', "{sa{sv}}"), "enter interfaces");
        while (Check(sd_bus_message_enter_container(message, 'e', "sa{sv}"), "enter interface") > 0) {
            if (ReadString(message) == kDeviceInterface) {
                const DeviceProperties device = ReadDeviceProperties(message);
                // Decided only after all properties are read, because they may come in any order.
                if (device.paired && HoldsAudioSource(device.uuids)) {
                    const std::string& name = !device.alias.empty() ? device.alias
                                              : !device.name.empty() ? device.name
                                                                     : device.address;
                    devices.push_back({path, name});
                }
            } else {
                Check(sd_bus_message_skip(message, "a{sv}"), "skip interface");
            }
            Check(sd_bus_message_exit_container(message), "exit interface");
        }
        Check(sd_bus_message_exit_container(message), "exit interfaces");
        Check(sd_bus_message_exit_container(message), "exit object");
    }
    Check(sd_bus_message_exit_container(message), "exit objects");

    // The entries of a D-Bus dictionary have no promised order, so sorting gives the same list for
    // the same devices.
    std::sort(devices.begin(), devices.end(),
              [](const AudioSourceDevice& a, const AudioSourceDevice& b) { return a.path < b.path; });
    return devices;
}

// Unlike ListAudioSources this does not ask for Paired. A missing object gives false, but a reply
// that can't be read still raises BusFailure.
bool IsAudioSource(sd_bus* bus, const std::string& path)
{
    if (!IsObjectPath(path))
        return false;
    BusError error;
    sd_bus_message* rawReply = nullptr;
    if (sd_bus_get_property(bus, kBluezService, path.c_str(), kDeviceInterface, "UUIDs", &error.error, &rawReply,
                            "as") < 0)
        return false;
    // The reply is read from inside its variant already.
    const Message reply(rawReply);
    return HoldsAudioSource(ReadStrings(reply.get()));
}

bool ConnectAudioSource(sd_bus* bus, const std::string& path)
{
    return CallDeviceProfileMethod(bus, path, "ConnectProfile");
}

// Names only the audio source profile, so Connected may stay true afterwards while another profile
// holds the link.
bool DisconnectAudioSource(sd_bus* bus, const std::string& path)
{
    return CallDeviceProfileMethod(bus, path, "DisconnectProfile");
}

// An empty result means "not known" and must be kept apart from false, which means BlueZ answered
// that the device is not connected.
std::optional<bool> ReadConnected(sd_bus* bus, const std::string& path)
{
    if (!IsObjectPath(path))
        return std::nullopt;
    BusError error;
    int connected = 0;
    if (sd_bus_get_property_trivial(bus, kBluezService, path.c_str(), kDeviceInterface, "Connected", &error.error,
                                    'b', &connected) < 0)
        return std::nullopt;
    return connected != 0;
}

// Reads the interface, the changed properties and the invalidated names in that order, and moves
// the signal's position, so it is called once per signal. Connected changed to true gives
// mentioned and a value of true; Connected merely invalidated gives mentioned without a value, and
// ReadConnected can then fetch it.
ConnectedChange ReadConnectedChange(sd_bus_message* signal)
{
    ConnectedChange change;
    ReadString(signal);  // the interface, which the match has chosen already
    Check(sd_bus_message_enter_container(signal, 'a', "{sv}"), "enter changed properties");
    while (Check(sd_bus_message_enter_container(signal, 'e', "sv"), "enter changed property") > 0) {
        if (ReadString(signal) == "Connected") {
            // Set before the value is read, so a Connected of an unexpected type still counts as
            // mentioned.
            change.mentioned = true;
            ReadVariant(signal, "b", [&] {
                int connected = 0;
                Check(sd_bus_message_read_basic(signal, 'b', &connected), "read Connected");
                change.value = connected != 0;
            });
        } else {
            Check(sd_bus_message_skip(signal, "v"), "skip changed property");
        }
        Check(sd_bus_message_exit_container(signal), "exit changed property");
    }
    Check(sd_bus_message_exit_container(signal), "exit changed properties");
    for (const std::string& invalidated : ReadStrings(signal))
        change.mentioned = change.mentioned || invalidated == "Connected";
    return change;
}

// Without arg0 the rule would also match changes of other interfaces at the same path, which
// ReadConnectedChange does not tell apart because it passes over the interface name.
std::string DevicePropertiesMatchRule(const std::string& path)
{
    // An object path holds no quote that could end the value early.
    if (!IsObjectPath(path))
        throw BusFailure("not an object path");
    // The sender is left out: the signals come from BlueZ's unique name, which sd-bus does not
    // compare with "org.bluez" on its side.
    return "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path='" + path +
           "',arg0='" + kDeviceInterface + "'";
}

}  // namespace chirpwell
