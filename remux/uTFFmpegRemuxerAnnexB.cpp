// The remuxer's Annex B tests: which containers and streams carry start-code framing, and
// whether a packet does. The byte-level work is shared with the parameter-set handler.

#include "uLocalMediaInput.h"
#include "uPacketChecks.h"
#include "uTFFmpegRemuxer.h"

#include <QFileInfo>

namespace {

// Searched in this order in the lower-cased long name of a container.
const char* const kAnnexBFormatNames[] = {"raw h.264", "dav",  "raw hevc", "matroska", "mpeg-ts",
                                          "mpeg-ps",   "flv", "asf",      "avi"};
// Compared with the whole suffix, without its dot, so "ts" does not cover "mts" and each spelling
// needs its own entry.
const char* const kAnnexBExtensions[] = {"mkv", "webm", "ts", "m2ts", "mts", "flv",
                                         "h264", "264", "h265", "265", "hevc"};

}  // namespace

bool TFFmpegRemuxer::FormatIsAnnexB(int codecId, const QString& formatLongName)
{
    if (codecId != AV_CODEC_ID_H264 && codecId != AV_CODEC_ID_HEVC)
        return false;
    const QString name = formatLongName.toLower();
    // A substring is enough: "raw H.264 video" is lowered and matches "raw h.264", while
    // "QuickTime / MOV" matches no entry and gives false.
    for (const char* part : kAnnexBFormatNames)
        if (name.contains(QLatin1String(part)))
            return true;
    return false;
}

bool TFFmpegRemuxer::IsDataAnnexB(const uint8_t* data, size_t size)
{
    return pktcheck::IsDataAnnexB(data, size);
}

bool TFFmpegRemuxer::IsAnnexBContainer(const QString& FilePath)
{
    // Only the text after the last dot counts, so "a.b.MKV" gives "mkv"; the file itself is not
    // opened.
    const QString ext = QFileInfo(FilePath).suffix().toLower();
    for (const char* known : kAnnexBExtensions)
        if (ext == QLatin1String(known))
            return true;
    return false;
}

// The first video stream decides by its extradata, and later ones are not looked at. False also
// covers failures; a failed open or probe sets m_LastError, a library that is not loaded does not.
bool TFFmpegRemuxer::VideoStreamIsAnnexB(const QString& FilePath, const QString& ForceFormat)
{
    if (!m_Loaded)
        return false;
    const AVInputFormat* format = nullptr;
    // An unknown name leaves format null, the same as no forced format.
    if (!ForceFormat.isEmpty())
        format = av_find_input_format(ForceFormat.toUtf8().constData());
    ff::InputFormat input;
    if (OpenLocalMediaInput(FilePath, input, format) < 0) {
        m_LastError = WithLocalMediaRefusal(QStringLiteral("Failed to open input file format context"), FilePath);
        return false;
    }
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        m_LastError = "Failed to find input streams";
        return false;
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* par = input->streams[i]->codecpar;
        // The size is tested before the cast, since a negative int would become a huge size_t.
        // Without extradata the answer is false.
        if (par->codec_type == AVMEDIA_TYPE_VIDEO)
            return par->extradata_size > 0 && pktcheck::IsDataAnnexB(par->extradata, size_t(par->extradata_size));
    }
    return false;
}

bool TFFmpegRemuxer::IsPacketAnnexB(const AVPacket* packet, bool IsH264)
{
    // A null or empty packet gives false before its data is touched.
    return packet && packet->size > 0 && pktcheck::IsPacketAnnexB(packet->data, size_t(packet->size), IsH264);
}

bool TFFmpegRemuxer::PacketContainParameterSet(const AVPacket* packet, int codecId)
{
    return packet && packet->size > 0 &&
           pktcheck::PacketContainParameterSet(packet->data, size_t(packet->size), codecId);
}
