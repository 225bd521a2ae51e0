#pragma once
// Capture devices on Linux: a capture card's video through V4L2 and its audio through PulseAudio
// or ALSA, each opened by libavdevice as an input of its own. This layer turns a request written
// in terms of one combined device (names, size, rate, codec, audio format) into those inputs, and
// resolves device names to what libavdevice opens. No FFmpeg here: the encoder opens the inputs.
//
// Names: video is a "/dev/videoN" node or the card name that /sys/class/video4linux/*/name shows;
// audio is a PulseAudio source name, or "alsa:" followed by an ALSA device ("alsa:hw:1,0").

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

// Which capture operation asks: each sets a different subset of the device options.
enum class TCaptureOperation { ToFile, Plain, Extended };

enum class TCaptureKind { Video, Audio };

// What a caller asks of a device pair, as it would ask one combined device.
struct TCaptureRequest {
    QString VideoDevice;
    QString AudioDevice;
    int Width = 0;
    int Height = 0;
    double FrameRate = 0;
    QString VCodec;
    QString PixFmt;
    int SampleRate = 0;
    int BitDepth = 0;
    int Channels = 0;
};

using TCaptureOptions = QList<QPair<QByteArray, QByteArray>>;  // in the order they are set

// One libavdevice input: its demuxer ("v4l2", "pulse", "alsa"), what it opens, and its options.
struct TCaptureInput {
    TCaptureKind Kind = TCaptureKind::Video;
    QString DeviceName;  // as the caller named it (trimmed where the operation trims)
    QByteArray Format;
    QByteArray Url;
    TCaptureOptions Options;
    // Reads answer "try again" instead of waiting, so a device that stops delivering cannot hold
    // the reader past a cancel. PulseAudio's input does not support it.
    bool NonBlocking = false;

    QByteArray Option(const QByteArray& key) const;  // '' when not set
    bool HasOption(const QByteArray& key) const;
};

// Both inputs of a request and what they share.
struct TCapturePlan {
    std::optional<TCaptureInput> Video;
    std::optional<TCaptureInput> Audio;
    qint64 QueueLimitBytes = 0;  // bound of the queue between the readers and the decoder
    QString Address;             // "video=%s:audio=%s", "video=%s" or "audio=%s", for logs
};

// The inputs and options of a request for an operation, before device names are resolved.
// Pure: reads no device and no file.
TCapturePlan MapCaptureRequest(const TCaptureRequest& request, TCaptureOperation operation);

// The /dev node of a V4L2 device named by node or by card name (as `sysClassRoot`/*/name shows
// it); nullopt when no card has that name. A path outside /dev is never a video node.
std::optional<QString> ResolveVideoNode(const QString& name,
                                        const QString& sysClassRoot = QStringLiteral("/sys/class/video4linux"));

// Turns a mapped input into the one to open; nullopt when the named device does not exist.
using TCaptureResolver = std::function<std::optional<TCaptureInput>(const TCaptureInput& mapped)>;

// The production resolver: V4L2 names to nodes; PulseAudio and ALSA names as they are.
std::optional<TCaptureInput> ResolveDeviceInput(const TCaptureInput& mapped);

// Resolves through the installed resolver (the production one unless code installed another).
// Thread-safe.
std::optional<TCaptureInput> ResolveCaptureInput(const TCaptureInput& mapped);

// Installs a resolver in place of the production one (an empty one restores it) and answers the
// previous. For tests, which stand synthetic sources in for devices; nothing else may set it.
TCaptureResolver SetCaptureResolver(TCaptureResolver resolver);

}  // namespace platform
