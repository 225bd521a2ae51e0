/*
 * Builds the list of things that can be recorded from one snapshot of the sound server's lists.
 * The system loopback always comes first; the generic application entry, sinks, sources and
 * playing processes follow as far as the snapshot and the caller's flags allow. Each entry starts
 * in a common helper that clears it and fills in type, name and id, and the builder then sets the
 * flags that apply.
 */
#include "AudioDeviceList.h"

#include "ProcScan.h"
#include "Utf16.h"
#include "Utf8Text.h"

#include <algorithm>
#include <cstring>

namespace lumenhook {

using nativecommon::PulseLists;

namespace {

TAUD_DeviceInfo Entry(uint32_t type, const std::string& name, std::u16string_view id)
{
    TAUD_DeviceInfo entry;
    // Clears the whole structure, so fields that a kind of entry does not use, such as Pid for a
    // sink, read as zero.
    std::memset(&entry, 0, sizeof entry);
    entry.DevType = type;
    CopyTextOut(name, entry.FriendlyName, sizeof entry.FriendlyName);
    // This size counts 16-bit units, while the text sizes above and below count bytes.
    nativecommon::CopyUtf16Out(id, entry.DeviceId, std::size(entry.DeviceId));
    return entry;
}

}  // namespace

bool ProcessLoopbackSupported(const std::optional<PulseLists>& lists)
{
    // No lists means that no server was reached, and that counts as not supported.
    return lists && lists->ProtocolVersion >= kSingleStreamMonitorProtocol;
}

std::string ApplicationName(const std::string& exePath, const std::string& applicationName)
{
    if (!exePath.empty())
        return nativecommon::FileNameOf(exePath);
    if (!applicationName.empty())
        return applicationName;
    return "Unknown Process";
}

TAUD_DeviceInfo ApplicationEntry(uint32_t pid, const std::string& exePath, const std::string& applicationName)
{
    // For /usr/bin/player and pid 42 the name reads "player (PID 42)". The id is the same for
    // every process, so only Pid tells them apart.
    TAUD_DeviceInfo entry = Entry(2, ApplicationName(exePath, applicationName) + " (PID " + std::to_string(pid) + ")",
                                  kProcessLoopbackId);
    CopyTextOut(exePath, entry.ProcessPath, sizeof entry.ProcessPath);
    entry.Pid = pid;
    entry.ProcessLoopbackSupported = 1;
    return entry;
}

std::vector<TAUD_DeviceInfo> BuildAudioDeviceList(const std::optional<PulseLists>& lists,
                                                  bool includeApplications, bool includeCaptureDevices)
{
    const bool supported = ProcessLoopbackSupported(lists);
    std::vector<TAUD_DeviceInfo> entries;

    TAUD_DeviceInfo system = Entry(3, "System Loopback (What You Hear)", kSystemLoopbackId);
    system.IsDefault = 1;
    system.ProcessLoopbackSupported = supported;
    entries.push_back(system);
    if (supported) {
        TAUD_DeviceInfo generic = Entry(2, "Application Audio Capture (specify PID)", kProcessLoopbackId);
        generic.ProcessLoopbackSupported = 1;
        entries.push_back(generic);
    }
    // Without a server, supported is false too, so the list holds just the system loopback.
    if (!lists)
        return entries;

    for (const nativecommon::PulseSink& sink : lists->Sinks) {
        TAUD_DeviceInfo output = Entry(0, sink.Description, nativecommon::Utf8ToUtf16(sink.Name));
        // Marks the server's default sink, in addition to the system entry, which is always
        // marked.
        output.IsDefault = sink.Name == lists->DefaultSink;
        output.ProcessLoopbackSupported = supported;
        entries.push_back(output);
    }
    if (includeCaptureDevices)
        for (const nativecommon::PulseSource& source : lists->Sources)
            if (!source.IsMonitor())
                entries.push_back(Entry(1, source.Description, nativecommon::Utf8ToUtf16(source.Name)));

    if (includeApplications && supported) {
        // A process may play several streams, into one sink or several: it is listed once.
        std::vector<pid_t> listed;
        for (const nativecommon::PulseSinkInput& input : lists->SinkInputs) {
            const pid_t pid = input.ProcessId();
            // A stream without a known process has pid 0 and cannot be captured by pid, so it is
            // left out.
            if (pid == 0 || std::find(listed.begin(), listed.end(), pid) != listed.end())
                continue;
            listed.push_back(pid);
            // The name given to the server comes from the first stream of the process and counts
            // only when the path is empty.
            entries.push_back(ApplicationEntry(static_cast<uint32_t>(pid), nativecommon::ExecutablePath(pid),
                                               input.Property(PA_PROP_APPLICATION_NAME)));
        }
    }
    return entries;
}

}  // namespace lumenhook
