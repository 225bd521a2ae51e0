// A caller from outside the suite: loads the library by path, binds its exports by name,
// connects one device and ends without BTA_Shutdown, in one of three ways:
//   (none)          returns from main with the library loaded;
//   dlclose         closes the library first;
//   stuck-callback  while the library's own thread is stuck in a state callback that never
//                   returns (the fake BlueZ is told that the device went out of range).
// Usage: chirpwell_dlopen_probe LIBRARY DEVICE-PATH [ENDING]
// Exit status 0 when every step went as expected, else the number of the step that failed.
#include <dlfcn.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> g_stuck{false};

void StuckCallback(const char16_t*, int32_t opened)
{
    if (opened != 0)
        return;
    g_stuck = true;
    for (;;)
        pause();
}

// The fake BlueZ's own way to change a property, with the PropertiesChanged signal BlueZ sends.
bool LoseRange(const char* path)
{
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0)
        return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result = sd_bus_call_method(bus, "org.bluez", path, "org.freedesktop.DBus.Mock", "UpdateProperties",
                                          &error, nullptr, "sa{sv}", "org.bluez.Device1", 1, "Connected", "b", 0);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return result >= 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const std::string ending = argc > 3 ? argv[3] : "";
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 3;
    }
    using Connect = int32_t (*)(const char16_t*);
    using SetStateCallback = void (*)(void (*)(const char16_t*, int32_t));
    const auto connect = reinterpret_cast<Connect>(dlsym(library, "BTA_Connect"));
    const auto setStateCallback = reinterpret_cast<SetStateCallback>(dlsym(library, "BTA_SetStateCallback"));
    if (!connect || !setStateCallback)
        return 4;
    const std::string path = argv[2];
    const std::u16string deviceId(path.begin(), path.end());  // object paths are ASCII
    if (connect(deviceId.c_str()) != 0)
        return 5;
    if (ending == "dlclose" && dlclose(library) != 0)
        return 6;
    if (ending == "stuck-callback") {
        setStateCallback(&StuckCallback);
        if (!LoseRange(path.c_str()))
            return 7;
        while (!g_stuck)
            usleep(1000);
    }
    return 0;
}
