/*
 * Chooses which PulseAudio source feeds which sink when a hands-free call is bridged to the local
 * audio devices, and thins captured samples to the rendered frame count. ChooseBridgeRoute works
 * on lists the caller has already fetched and returns copies of names and formats, or nothing when
 * either end is missing. MixThinned is independent of it and keeps no state between calls.
 */
#include "BridgeMix.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <vector>

using namespace nativecommon;

namespace chirpwell {

namespace {

std::string Lowered(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Compares whole words, so "headphone" does not pass for "phone".
bool HoldsWord(const std::string& list, const std::string& word)
{
    std::istringstream words(list);
    std::string item;
    while (words >> item)
        if (item == word)
            return true;
    return false;
}

// Two passes, so that a device with the phone role beats the default one wherever it stands in the
// list. The pointer leads into the vector and is valid only as long as that is unchanged.
template <typename Device>
const Device* PhoneDevice(const std::vector<Device>& devices, const std::string& fallback, bool (*usable)(const Device&))
{
    for (const Device& device : devices)
        if (usable(device) && HoldsWord(device.Property("device.intended_roles"), "phone"))
            return &device;
    for (const Device& device : devices)
        if (usable(device) && device.Name == fallback)
            return &device;
    return nullptr;
}

bool AnySink(const PulseSink&)
{
    return true;
}

bool CaptureDevice(const PulseSource& source)
{
    return !source.IsMonitor();
}

// What the phone sends: the capture source of the sink's own card, else what the sink plays.
const PulseSource* RemoteSource(const PulseLists& lists, const PulseSink& sink)
{
    // A sink without a card must not match sources that have none either.
    if (sink.Card != PA_INVALID_INDEX)
        for (const PulseSource& source : lists.Sources)
            if (source.Card == sink.Card && !source.IsMonitor())
                return &source;
    return lists.FindSource(sink.MonitorSource);
}

}  // namespace

bool IsHandsFreeSink(const PulseSink& sink)
{
    const std::string description = Lowered(sink.Description);
    for (const char* word : {"hands-free", "handsfree", "hands free"})
        if (description.find(word) != std::string::npos)
            return true;
    const std::string protocol = sink.Property("bluetooth.protocol");
    return protocol.find("head_unit") != std::string::npos || protocol == "hfp_hf" || protocol == "hsp_hs";
}

std::optional<BridgeRoute> ChooseBridgeRoute(const PulseLists& lists, const std::string& endpoint, bool remoteToLocal)
{
    const PulseSink* handsFree = lists.FindSink(endpoint);
    if (!handsFree)
        return std::nullopt;
    const PulseSource* capture = nullptr;
    const PulseSink* render = nullptr;
    if (remoteToLocal) {
        capture = RemoteSource(lists, *handsFree);
        render = PhoneDevice(lists.Sinks, lists.DefaultSink, AnySink);
    } else {
        capture = PhoneDevice(lists.Sources, lists.DefaultSource, CaptureDevice);
        render = handsFree;
    }
    if (!capture || !render)
        return std::nullopt;
    return BridgeRoute{capture->Name, capture->Map, render->Name, render->Spec, render->Map};
}

void MixThinned(const float* source, size_t frames, unsigned sourceChannels, size_t n, unsigned renderChannels,
                float gain, float* destination)
{
    // The destination is left untouched here, so it keeps what it held before.
    if (frames == 0 || sourceChannels == 0)
        return;
    for (size_t i = 0; i < n; ++i) {
        // Picks one source frame per output frame without averaging neighbours: with 480 frames
        // and n of 160, output 1 takes frame 3 and output 159 takes frame 477. When n is larger,
        // frames repeat. The minimum keeps rounding from reaching past the last frame.
        const size_t s = std::min(frames - 1, size_t(double(i) * double(frames) / double(n)));
        const float* frame = source + s * sourceChannels;
        float sum = 0;
        for (unsigned c = 0; c < sourceChannels; ++c)
            sum += frame[c];
        const float value = sum / float(sourceChannels) * gain;
        std::fill_n(destination + i * renderChannels, renderChannels, value);
    }
}

}  // namespace chirpwell
