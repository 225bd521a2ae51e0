#pragma once
// What the hands-free call bridge decides without a server: which sinks carry a call, the devices
// each direction joins, and the mix of one fragment into the other side's channels.

#include "PulseClient.h"

#include <cstddef>
#include <optional>
#include <string>

namespace chirpwell {

// A sink that carries a hands-free call: its description names it ("Hands-Free", "HandsFree" or
// "Hands Free", in any case), or its Bluetooth profile is a hands-free or headset one.
bool IsHandsFreeSink(const nativecommon::PulseSink& sink);

// One direction of the bridge: what it records and where it plays.
struct BridgeRoute {
    std::string CaptureSource;
    pa_channel_map CaptureMap{};
    std::string RenderSink;
    pa_sample_spec RenderSpec{};
    pa_channel_map RenderMap{};
};

// remoteToLocal: from the hands-free sink endpoint (its card's own capture source when it has
// one, else its monitor) to the communication sink; otherwise from the communication source to
// the hands-free sink. The communication sink (source) is the first one whose
// "device.intended_roles" holds "phone", else the default one; monitors are not capture devices.
// Nothing when a device is missing.
std::optional<BridgeRoute> ChooseBridgeRoute(const nativecommon::PulseLists& lists, const std::string& endpoint,
                                             bool remoteToLocal);

// Renders n frames from a fragment of frames source frames: output frame i takes source frame
// i × frames / n (at most frames − 1), the mean of its sourceChannels channels times gain, into
// each of renderChannels channels of destination (n × renderChannels floats).
void MixThinned(const float* source, size_t frames, unsigned sourceChannels, size_t n, unsigned renderChannels,
                float gain, float* destination);

}  // namespace chirpwell
