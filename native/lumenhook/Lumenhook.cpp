// What every export shares: the caller check, version, support test, system build and the last
// error text. The window and monitor lists live in WindowList.cpp and MonitorList.cpp.
#include "Lumenhook.h"

#include "LastError.h"
#include "SupportTest.h"
#include "XConnection.h"

#include <sys/utsname.h>

#include <cstdio>

using namespace lumenhook;

namespace {

// "6.1.0-18-amd64" gives 60100; a release without a patch number counts it as 0.
uint32_t BuildNumberOfRelease(const char* release)
{
    unsigned major = 0, minor = 0, patch = 0;
    if (std::sscanf(release, "%u.%u.%u", &major, &minor, &patch) < 2)
        return 0;
    return major * 10000 + minor * 100 + patch;
}

}  // namespace

LUMENHOOK_EXPORT int32_t WGC_Initialize(int32_t callerCode)
{
    return Guarded(0, [&]() -> int32_t {
        if (callerCode != WGC_CALLER_CODE)
            return 0;
        ClearLastError();
        return 1;
    });
}

LUMENHOOK_EXPORT void WGC_Shutdown(void) {}

LUMENHOOK_EXPORT void WGC_GetVersion(int32_t* major, int32_t* minor, int32_t* patch)
{
    if (major)
        *major = 1;
    if (minor)
        *minor = 0;
    if (patch)
        *patch = 0;
}

LUMENHOOK_EXPORT int32_t WGC_IsSupported(void)
{
    return Guarded(
        0,
        []() -> int32_t {
            const std::unique_ptr<XConnection> x = XConnection::Open();
            return x && DisplaySupportsCapture(*x) ? 1 : 0;
        },
        OnFailure::KeepText);
}

LUMENHOOK_EXPORT uint32_t WGC_GetOSBuild(void)
{
    utsname name{};
    if (uname(&name) != 0)
        return 0;
    return BuildNumberOfRelease(name.release);
}

LUMENHOOK_EXPORT const char* WGC_GetLastError(void)
{
    return LastErrorText();
}
