// One stream kind copied out of every input into one file, without decoding: each input's
// packets are rebased to its first decoding stamp and shifted as a whole, so that it starts after
// the last frame the previous input displays, with its reorder delay kept and decoding stamps
// still rising. H.264/HEVC samples are rewritten in the framing the output stream's record
// implies, with an input's own parameter sets in front of its key frames when they differ.
#include "uTFFmpegRemuxer.h"

#include "FileNameBytes.h"
#include "uLocalMediaInput.h"
#include "uMissingDts.h"
#include "uMuxerOutput.h"
#include "uVideoFraming.h"

#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace {

AVMediaType MediaTypeOf(TStreamCopyMode mode)
{
    switch (mode) {
    case scVideoOnly:
        return AVMEDIA_TYPE_VIDEO;
    case scAudioOnly:
        return AVMEDIA_TYPE_AUDIO;
    case scSubtitlesOnly:
        return AVMEDIA_TYPE_SUBTITLE;
    case scDataOnly:
        return AVMEDIA_TYPE_DATA;
    default:
        return AVMEDIA_TYPE_UNKNOWN;
    }
}

int FirstStreamOf(const AVFormatContext* input, AVMediaType type)
{
    for (unsigned k = 0; k < input->nb_streams; ++k)
        if (input->streams[k]->codecpar->codec_type == type)
            return int(k);
    return -1;
}

// The copy's output: its one stream, the framing of that stream's samples, and the time stamp
// at which the next input starts.
struct TCopyOutput {
    ff::OutputFormat context;
    AVStream* stream = nullptr;
    bool headerWritten = false;
    TNalFraming framing = TNalFraming::AnnexB;
    std::optional<TVideoFraming> sets;  // the parameter sets the output's record holds
    nal::TBytes heldSets;               // the sets a decoder holds now (start codes and units)
    int64_t next = 0;                   // where the next input starts
    int64_t lastDts = -1;               // the last decoding stamp the muxer took
};

// The length of a packet for the start of the next input: its own, else one frame of the
// stream's rate, else one tick.
int64_t PacketSpan(const AVPacket* packet, int64_t frame)
{
    return packet->duration > 0 ? packet->duration : (frame > 0 ? frame : 1);
}

}  // namespace

bool TFFmpegRemuxer::CopyVideoStream(TStreamCopyMode StreamType)
{
    if (!m_Loaded || !FInputs || FInputs->isEmpty())
        return false;

    TCopyOutput out;
    {
        AVFormatContext* raw = nullptr;
        avformat_alloc_output_context2(&raw, nullptr, nullptr, FileNameToBytes(FOutputFile).constData());
        out.context.reset(raw);
    }
    if (!out.context) {
        m_LastError = QStringLiteral("CopyStream: Failed to allocate output context");
        throw ERemuxError(QStringLiteral("Could not create output context."));
    }
    out.framing = TVideoFraming::ForMuxer(out.context->oformat->name);
    m_Log.clear();
    int64_t totalRead = 0, totalWritten = 0, totalFailed = 0;
    const AVMediaType wanted = MediaTypeOf(StreamType);
    ff::Packet packet = ff::MakePacket();
    if (!packet)
        return false;

    for (int i = 0; i < FInputs->size(); ++i) {
        const QString path = FInputs->at(i);
        const QString forced = i < FForceFormats->size() ? FForceFormats->at(i) : QString();
        const AVInputFormat* format =
            forced.isEmpty() ? nullptr : av_find_input_format(forced.toUtf8().constData());
        ff::InputFormat input;
        if (OpenLocalMediaInput(path, input, format) < 0) {
            m_LastError = WithLocalMediaRefusal(QStringLiteral("Failed to open input file format context"), path);
            continue;
        }
        if (avformat_find_stream_info(input.get(), nullptr) < 0) {
            m_LastError = QStringLiteral("Failed to find input streams");
            continue;
        }
        if (wanted == AVMEDIA_TYPE_UNKNOWN) {
            m_LastError = QStringLiteral("Undefined stream type");
            return false;
        }
        const int index = FirstStreamOf(input.get(), wanted);
        if (index < 0) {
            m_LastError = QStringLiteral("Specified stream type not found");
            continue;
        }
        AVStream* source = input->streams[index];
        // An input of another codec than the output stream's would give a stream no decoder reads.
        if (out.stream && source->codecpar->codec_id != out.stream->codecpar->codec_id) {
            m_LastError = QStringLiteral("Codec differs from the output stream's");
            continue;
        }
        // The caller knows an input has B-frames where the demuxer cannot tell (a raw stream):
        // the missing-dts routine then allows one frame of reorder delay.
        if (wanted == AVMEDIA_TYPE_VIDEO && FHasBFrame->Count() > i && (*FHasBFrame)[i] > 0)
            source->codecpar->video_delay = std::max(source->codecpar->video_delay, 1);
        const QString name = FileNameForDisplay(QFileInfo(path).fileName());
        if (FCallback)
            FCallback(FCallbackParam, 0, totalRead, i, QStringLiteral("Writing ") + name);

        const bool reframe = wanted == AVMEDIA_TYPE_VIDEO && TVideoFraming::Handles(source->codecpar->codec_id);
        std::optional<TVideoFraming> framing;
        if (reframe)
            framing.emplace(source->codecpar);

        if (!out.stream) {
            out.stream = avformat_new_stream(out.context.get(), nullptr);
            if (!out.stream || avcodec_parameters_copy(out.stream->codecpar, source->codecpar) < 0) {
                out.stream = nullptr;
                continue;
            }
            out.stream->codecpar->codec_tag = 0;
            out.stream->codecpar->video_delay =
                wanted == AVMEDIA_TYPE_VIDEO ? std::max(source->codecpar->video_delay, m_HasBFrame) : 0;
            out.stream->time_base = source->time_base;
            out.stream->avg_frame_rate = source->avg_frame_rate;
            out.stream->r_frame_rate = source->r_frame_rate;
            if (reframe) {
                framing->SetOutputExtradata(out.stream->codecpar, out.framing);
                out.sets.emplace(source->codecpar);
                out.sets->BuildExtradata(TNalFraming::AnnexB, out.heldSets);
            }
            if (OpenMuxerFile(out.context.get(), FOutputFile) < 0)
                return false;
            const int r = avformat_write_header(out.context.get(), nullptr);
            if (r < 0) {
                m_Log << QStringLiteral("failed to write header: ") + QString::fromStdString(ff::ErrorText(r));
                return false;
            }
            out.headerWritten = true;
        }

        const AVRational inTb = source->time_base;
        const AVRational outTb = out.stream->time_base;
        int64_t frame = 0;
        if (source->avg_frame_rate.num > 0 && source->avg_frame_rate.den > 0)
            frame = av_rescale_q(1, av_inv_q(source->avg_frame_rate), outTb);
        TMissingDts missingDts = TMissingDts::ForStream(source);
        const bool ownSets = reframe && out.sets && !framing->SameSetsAs(*out.sets);
        nal::TBytes own;
        if (reframe)
            framing->BuildExtradata(TNalFraming::AnnexB, own);

        // One offset for both stamps keeps the input's reorder delay. Its first displayed frame
        // follows the previous input's last one, unless the decoding stamps would not rise then.
        const int64_t start = out.next;
        int64_t offset = 0;
        int64_t end = start;
        int64_t base = 0;
        int64_t read = 0, written = 0, failed = 0;
        while (av_read_frame(input.get(), packet.get()) >= 0) {
            if (packet->stream_index != index) {
                av_packet_unref(packet.get());
                continue;
            }
            packet->stream_index = out.stream->index;
            missingDts.Fill(packet.get());
            if (read == 0)
                base = packet->dts != AV_NOPTS_VALUE ? packet->dts : 0;
            if (packet->pts != AV_NOPTS_VALUE)
                packet->pts -= base;
            if (packet->dts != AV_NOPTS_VALUE)
                packet->dts -= base;
            av_packet_rescale_ts(packet.get(), inTb, outTb);
            if (packet->pts == AV_NOPTS_VALUE) {
                if (packet->dts == AV_NOPTS_VALUE)
                    packet->dts = written * packet->duration;
                packet->pts = packet->dts;
            } else if (packet->dts == AV_NOPTS_VALUE) {
                packet->dts = packet->pts;
            }
            if (read == 0)
                offset = std::max(start - packet->pts, out.lastDts + 1 - packet->dts);
            packet->pts += offset;
            packet->dts += offset;
            packet->pos = -1;
            end = std::max(end, packet->pts + PacketSpan(packet.get(), frame));

            int result = 0;
            if (reframe) {
                // Every key frame of an input with other sets carries them: a player that starts
                // there (or a TS muxer that repeats the record's sets) must not use the first's.
                // So does the first key frame of an input whose sets the decoder no longer holds
                // (one that returns to the record's sets after another input's).
                const bool key = packet->flags & AV_PKT_FLAG_KEY;
                const bool withSets = key && (ownSets || (!own.empty() && own != out.heldSets));
                if (withSets && !own.empty())
                    out.heldSets = own;
                if (!framing->ConvertPacket(packet.get(), out.framing, withSets))
                    result = AVERROR_INVALIDDATA;
            }
            const int64_t dts = packet->dts;
            if (result == 0)
                result = av_interleaved_write_frame(out.context.get(), packet.get());
            if (result == 0) {
                ++written;
                out.lastDts = dts;
            } else {
                ++failed;
            }
            ++read;
            ++totalRead;
            av_packet_unref(packet.get());
        }
        input.reset();
        m_Log << QStringLiteral("%1|%2|%3|%4|%5|%6").arg(i).arg(name).arg(start).arg(read).arg(written).arg(failed);
        out.next = end;
        totalWritten += written;
        totalFailed += failed;
    }

    const AVRational tb = out.stream ? out.stream->time_base : AVRational{0, 0};
    m_Log << QStringLiteral("Files:%1|%2|%3|%4|%5|%6|%7")
                 .arg(FInputs->size())
                 .arg(totalRead)
                 .arg(totalWritten)
                 .arg(totalFailed)
                 .arg(tb.num)
                 .arg(tb.den)
                 .arg(out.next);
    if (FCallback)
        FCallback(FCallbackParam, totalWritten, totalRead, int(totalFailed), QStringLiteral("Completed"));
    if (!out.headerWritten)
        return false;
    // A file whose trailer or last bytes could not be written is no result.
    if (!FinishMuxerFile(out.context.get())) {
        m_LastError = QStringLiteral("Failed to write the output file");
        return false;
    }
    return true;
}
