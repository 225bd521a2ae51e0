/*
 * Turns a capture request into input descriptions with a format, an address and options, and later
 * finds the real device behind each one. MapCaptureRequest does the first step without touching
 * any device. ResolveCaptureInput does the second, through a replaceable resolver or, when none is
 * set, through ResolveDeviceInput, which looks up video nodes by their names in sysfs. An empty
 * result there means that the device cannot be opened.
 */
#include "CaptureDevices.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <climits>

namespace platform {

namespace {

// The real-time buffer the callers ask of a device: 256 MiB.
constexpr qint64 kRealTimeBufferBytes = 268435456;
// Audio is read in blocks of 50 ms, so a block never holds much more than a video frame's time.
constexpr int kAudioBlockMs = 50;
const QByteArray kAlsaPrefix = "alsa:";

// Guards g_Resolver, which may be replaced from one thread while another resolves an input.
QMutex g_ResolverLock;
TCaptureResolver g_Resolver;

QByteArray Number(int value)
{
    return QByteArray::number(value);
}

TCaptureInput MakeVideoInput(const QString& name)
{
    TCaptureInput input;
    input.Kind = TCaptureKind::Video;
    input.DeviceName = name;
    input.Format = "v4l2";
    input.Url = name.toUtf8();
    input.NonBlocking = true;
    return input;
}

TCaptureInput MakeAudioInput(const QString& name)
{
    TCaptureInput input;
    input.Kind = TCaptureKind::Audio;
    input.DeviceName = name;
    const QByteArray utf8 = name.toUtf8();
    // The prefix selects ALSA and is cut from the address: "alsa:hw:1" opens "hw:1" as alsa, and a
    // name without it goes to pulse unchanged. DeviceName keeps the full name in both cases.
    if (utf8.startsWith(kAlsaPrefix)) {
        input.Format = "alsa";
        input.Url = utf8.mid(kAlsaPrefix.size());
        input.NonBlocking = true;
    } else {
        input.Format = "pulse";
        input.Url = utf8;
    }
    return input;
}

// Outside the extended capture, size and frame rate are set in every case. The extended one sets
// no rate, and a size only when both sides are positive; otherwise the device keeps its own.
void AddVideoOptions(TCaptureInput& video, const TCaptureRequest& request, TCaptureOperation operation)
{
    auto set = [&video](const char* key, const QByteArray& value) { video.Options.append({QByteArray(key), value}); };
    const QByteArray size = Number(request.Width) + 'x' + Number(request.Height);
    if (operation != TCaptureOperation::Extended || (request.Width > 0 && request.Height > 0))
        set("video_size", size);
    if (operation != TCaptureOperation::Extended)
        set("framerate", QByteArray::number(request.FrameRate, 'f', 4));
    // V4L2 takes a compressed format and a pixel format through the same option.
    if (operation == TCaptureOperation::ToFile)
        set("input_format", "mjpeg");
    else if (!request.VCodec.isEmpty())
        set("input_format", request.VCodec.toUtf8());
    else if (!request.PixFmt.isEmpty())
        set("input_format", request.PixFmt.toUtf8());
}

void AddAudioOptions(TCaptureInput& audio, const TCaptureRequest& request, TCaptureOperation operation)
{
    // Both inputs deliver signed 16-bit samples, so the requested sample size has no option here.
    audio.Options.append({"sample_rate", Number(request.SampleRate)});
    audio.Options.append({"channels", Number(request.Channels)});
    if (operation != TCaptureOperation::ToFile && audio.Format == "pulse") {
        // At 48000 Hz in stereo this gives 48000 * 2 * 2 * 50 / 1000 = 9600 bytes. The product is
        // computed in 64 bits, and a result of zero or beyond an int leaves the option out.
        const qint64 bytes = qint64(request.SampleRate) * request.Channels * 2 * kAudioBlockMs / 1000;
        if (bytes > 0 && bytes <= INT_MAX)
            audio.Options.append({"fragment_size", QByteArray::number(bytes)});
    }
}

QString Address(const QString& video, const QString& audio, bool bothForms)
{
    if (bothForms || (!video.isEmpty() && !audio.isEmpty()))
        return QStringLiteral("video=%1:audio=%2").arg(video, audio);
    if (!video.isEmpty())
        return QStringLiteral("video=%1").arg(video);
    return QStringLiteral("audio=%1").arg(audio);
}

// Reads the digits at the end of an entry: "video10" gives 10, a name without digits 0. Sorting by
// it puts video2 before video10, which sorting by text would not.
int NodeNumber(const QString& entry)
{
    qsizetype start = entry.size();
    while (start > 0 && entry[start - 1].isDigit())
        --start;
    return entry.mid(start).toInt();
}

}  // namespace

// The first entry with the key counts. A missing key and an empty value both give an empty result;
// HasOption tells them apart.
QByteArray TCaptureInput::Option(const QByteArray& key) const
{
    for (const auto& [name, value] : Options)
        if (name == key)
            return value;
    return {};
}

bool TCaptureInput::HasOption(const QByteArray& key) const
{
    return std::any_of(Options.cbegin(), Options.cend(), [&key](const auto& option) { return option.first == key; });
}

TCapturePlan MapCaptureRequest(const TCaptureRequest& request, TCaptureOperation operation)
{
    TCapturePlan plan;
    plan.QueueLimitBytes = kRealTimeBufferBytes;
    // The extended capture opens trimmed names; whether a device is named at all is decided on
    // the names as given, so a name of blanks still asks for a device (and fails to open).
    const bool trim = operation == TCaptureOperation::Extended;
    const QString videoName = trim ? request.VideoDevice.trimmed() : request.VideoDevice;
    const QString audioName = trim ? request.AudioDevice.trimmed() : request.AudioDevice;
    const bool toFile = operation == TCaptureOperation::ToFile;

    // Capture to a file gets both inputs even when a name is empty. Such an input is refused later
    // by ResolveDeviceInput.
    if (toFile || !request.VideoDevice.isEmpty()) {
        plan.Video = MakeVideoInput(videoName);
        AddVideoOptions(*plan.Video, request, operation);
    }
    if (toFile || !request.AudioDevice.isEmpty()) {
        plan.Audio = MakeAudioInput(audioName);
        AddAudioOptions(*plan.Audio, request, operation);
    }
    // Both inputs stamp their data with the system's clock, so sound and picture share one time
    // base.
    for (auto* input : {&plan.Video, &plan.Audio})
        if (*input)
            (*input)->Options.append({QByteArray("use_wallclock_as_timestamps"), QByteArray("1")});
    plan.Address = Address(videoName, audioName, toFile);
    return plan;
}

std::optional<QString> ResolveVideoNode(const QString& name, const QString& sysClassRoot)
{
    if (name.isEmpty())
        return std::nullopt;
    if (name.startsWith(QLatin1Char('/'))) {
        // The path is cleaned before the test, so "/dev/../tmp/x" becomes "/tmp/x" and is refused,
        // while "/dev/./video0" passes as "/dev/video0".
        const QString path = QDir::cleanPath(name);
        if (path.startsWith(QStringLiteral("/dev/")))
            return path;
        return std::nullopt;
    }
    QStringList entries = QDir(sysClassRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    // A card usually has several nodes (capture, metadata); its capture node is the first, index 0.
    std::sort(entries.begin(), entries.end(),
              [](const QString& a, const QString& b) { return NodeNumber(a) < NodeNumber(b); });
    std::optional<QString> firstMatch;
    for (const QString& entry : entries) {
        QFile nameFile(sysClassRoot + QLatin1Char('/') + entry + QStringLiteral("/name"));
        // sysfs ends its values with a line feed, which has to go before the comparison; the name
        // must then match exactly.
        if (!nameFile.open(QIODevice::ReadOnly) || QString::fromUtf8(nameFile.readAll()).trimmed() != name)
            continue;
        const QString node = QStringLiteral("/dev/") + entry;
        QFile indexFile(sysClassRoot + QLatin1Char('/') + entry + QStringLiteral("/index"));
        // The lowest-numbered matching node with index 0 wins at once. If no match has it, the
        // first match in numeric order is used.
        if (indexFile.open(QIODevice::ReadOnly) && indexFile.readAll().trimmed() == "0")
            return node;
        if (!firstMatch)
            firstMatch = node;
    }
    return firstMatch;
}

std::optional<TCaptureInput> ResolveDeviceInput(const TCaptureInput& mapped)
{
    if (mapped.DeviceName.isEmpty() || mapped.Url.isEmpty())
        return std::nullopt;  // an empty PulseAudio name would silently record the default source
    // Only video names need a lookup; audio addresses go to their input as they are. For video
    // just the address is replaced, and the options stay as mapped.
    if (mapped.Format != "v4l2")
        return mapped;
    const std::optional<QString> node = ResolveVideoNode(mapped.DeviceName);
    if (!node)
        return std::nullopt;
    TCaptureInput input = mapped;
    input.Url = node->toUtf8();
    return input;
}

std::optional<TCaptureInput> ResolveCaptureInput(const TCaptureInput& mapped)
{
    TCaptureResolver resolver;
    {
        // The resolver is copied under the lock and called outside it. It may therefore take its
        // time, or call SetCaptureResolver itself, without blocking on this mutex.
        QMutexLocker lock(&g_ResolverLock);
        resolver = g_Resolver;
    }
    return resolver ? resolver(mapped) : ResolveDeviceInput(mapped);
}

TCaptureResolver SetCaptureResolver(TCaptureResolver resolver)
{
    QMutexLocker lock(&g_ResolverLock);
    // The swap hands the previous resolver back, so a caller can restore it later. Setting an
    // empty one brings back ResolveDeviceInput.
    std::swap(g_Resolver, resolver);
    return resolver;
}

}  // namespace platform
