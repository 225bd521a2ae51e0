#pragma once
// The list of audio sources: the system loopback, the generic application entry, sinks, sources
// that are not monitors, and the processes that play into sinks.

#include "Lumenhook.h"
#include "PulseClient.h"

#include <optional>
#include <string>
#include <vector>

namespace lumenhook {

inline constexpr char16_t kSystemLoopbackId[] = u"<system-loopback>";
inline constexpr char16_t kProcessLoopbackId[] = u"<process-loopback>";

// Per-application capture needs single-stream monitors, which servers of protocol 13 or later
// offer.
inline constexpr uint32_t kSingleStreamMonitorProtocol = 13;
bool ProcessLoopbackSupported(const std::optional<nativecommon::PulseLists>& lists);

// The name an application is listed under: its executable's file name when the path could be
// read, else the name it gave the server, else "Unknown Process".
std::string ApplicationName(const std::string& exePath, const std::string& applicationName);

// The entry of a process: its name followed by " (PID n)", cut to fit.
TAUD_DeviceInfo ApplicationEntry(uint32_t pid, const std::string& exePath, const std::string& applicationName);

// lists is what the server offered, or nothing when it could not be reached.
std::vector<TAUD_DeviceInfo> BuildAudioDeviceList(const std::optional<nativecommon::PulseLists>& lists,
                                                  bool includeApplications, bool includeCaptureDevices);

}  // namespace lumenhook
