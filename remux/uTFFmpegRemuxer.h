#pragma once
// TFFmpegRemuxer: the preview player's toolbox on the FFmpeg libraries. One object serves one job:
// its owner creates it, calls one or a few whole-file operations and frees it. Everything runs on
// the caller's thread. The class is one object split over several source files, one per group of
// operations; this header declares all of them.
//
// Failures: the whole-file jobs raise ERemuxError with a fixed English text naming the step; the
// list-based operations (concatenation, stream copy, trimming) return false and leave the text in
// LastError(). An object whose FFmpeg libraries do not match the headers it was built with is not
// loaded: LastError() reads "Failed to load DLL" and every operation refuses in its own style.

#include "FFmpegHolders.h"
#include "TStream.h"
#include "UIntList.h"
#include "uNumberText.h"
#include "uSmartTrimParam.h"
#include "uYUVFrame.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

// A failed step of a whole-file job; what() is the step's text.
class ERemuxError : public std::runtime_error {
public:
    explicit ERemuxError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString Message() const { return QString::fromUtf8(what()); }
};

enum TStreamCopyMode { scVideoOnly, scAudioOnly, scSubtitlesOnly, scDataOnly, scAll };
enum TRemuxerStreamType { MuxerStreamTypeVideo, MuxerStreamTypeAudio, MuxerStreamTypeSubtitle, MuxerStreamTypeData };
enum TRewrapPacketFormat { rpfKeep, rpfAnnexB, rpfAvcc };
enum TRewrapMode { rwmSkip, rwmCopy, rwmAudioTranscode, rwmVideoTranscode };

using TRemuxProgressCallback = std::function<void(void* ptrParam, int64_t encodedCount, int64_t frameCount,
                                                  int InputIndex, const QString& sMsg)>;
using TFileRewrapCallback = std::function<void(const QString& FileName, int Percent, const QString& Msg)>;
using TGetYUVDataCallback = void (*)(int64_t FrameNumber, void* pParam, void*& ptr, int64_t& ptrSize, int& Format,
                                     int& Width, int& Height);
// The image operations' sources: frame FrameNumber (0, 1, ...) as the bytes of one PNG file put
// into ms (which arrives empty), or drawn into bmp; bValid left false ends the sequence.
using TGetPNGDataAsMSCallback = void (*)(int64_t FrameNumber, void* pParam, bool& bValid, TMemoryStream& ptrMS);
using TGetFrameBitmapCallback = void (*)(int64_t FrameNumber, void* pParam, int Width, int Height, bool& bValid,
                                         QImage& bmp);

// Writes a diagnostic line to the debug output (Qt's message handler; tests install their own).
void RemuxDebugOut(const QString& text);

class TFFmpegRemuxer {
public:
    // forceNotLoaded: builds the object as if the libraries had failed to load (for tests).
    explicit TFFmpegRemuxer(const QString& AOutputFile = QString(), TRemuxProgressCallback Callback = {},
                            void* CallbackParam = nullptr, bool forceNotLoaded = false);
    ~TFFmpegRemuxer();
    TFFmpegRemuxer(const TFFmpegRemuxer&) = delete;
    TFFmpegRemuxer& operator=(const TFFmpegRemuxer&) = delete;

    bool Loaded() const { return m_Loaded; }
    QString LastError() const { return m_LastError; }
    int HasBFrame() const { return m_HasBFrame; }
    QString OutputFile() const { return FOutputFile; }
    // The input lists; empty on an object that is not loaded.
    QStringList Inputs() const { return FInputs ? *FInputs : QStringList(); }
    QStringList ForceFormats() const { return FForceFormats ? *FForceFormats : QStringList(); }
    QStringList TimeBases() const { return FTimeBases ? *FTimeBases : QStringList(); }
    const TIntList* InputBFrames() const { return FHasBFrame.get(); }

    // ---- the object, its inputs and queries ----
    // Raises ERemuxError("Failed to load DLL") on an object that is not loaded.
    void AddInput(const QString& FilePath, const QString& ForceFormat, const QString& TimeBase, int BFrameCount);
    // The extension (with its dot) for the first stream of that type; '' when the file can't be
    // read, has no such stream, or the object is not loaded.
    QString GetFileExtensionFromInput(const QString& FilePath, const QString& ForceFormat,
                                      TRemuxerStreamType StreamType);
    QString GetFileExensionFromCodecID(int CodecID);
    QString GetValidOutputFormats();  // muxer names joined by ","
    QString GetEncodersFull();        // "name|long name\r\n" per encoder
    QString GetEncodersShort();       // encoder names joined by ","

    // a / x, rounded halves to even.
    static int64_t GetTicksPerFrame(int a, double x);
    // Extension for a codec id; the muxer name through muxer. ".mkv"/"matroska" for ids not listed.
    static QString GetFormatFromCodecID(int codecId, QString& muxer);

    // Custom I/O over a TStream (the opaque pointer): FFmpeg's read, write and seek callbacks.
    static int StreamReadPacket(void* opaque, uint8_t* buf, int buf_size);
    static int StreamWritePacket(void* opaque, uint8_t* buf, int buf_size);
    static int64_t StreamSeek(void* opaque, int64_t offset, int whence);
    // An I/O context over stream (32768-byte buffer) made the format context's I/O with the
    // custom-I/O flag set. The holder must outlive the format context's use of it. Raises
    // "Failed to allocate IO buffer" or "Failed to allocate AVIOContext".
    static ff::IOContext AttachStream(AVFormatContext* ctx, TStream& stream, bool write);

    // ---- preview recordings ----
    // The recording InFile (".video") as H.264 in MP4, FFV1 in Matroska, or raw RGB video in NUT
    // (whatever OutFile's extension). False when the first record can't be read (no file is
    // made); every other failure raises.
    bool TempVideoFile2MP4(const QString& OutFile, const QString& InFile, const QString& ColorSpace);
    bool TempVideoFile2MKV(const QString& OutFile, const QString& InFile, const QString& ColorSpace);
    bool TempVideoFile2MOV(const QString& OutFile, const QString& InFile, const QString& ColorSpace);
    // The video of VideoFile copied and the recorded ".audio" encoded to AAC, into OutputFile
    // (container from its name). Raises on every failure.
    bool CombineTempFiles(const QString& VideoFile, const QString& AudioFile, const QString& OutputFile,
                          const QString& ColorSpace);
    bool CombineTempFilesMKV(const QString& VideoFile, const QString& AudioFile, const QString& OutputFile,
                             const QString& ColorSpace);

    // ---- silence ----
    bool GenerateSilentMP3(const QString& OutputFile, int DurationSeconds, int BitRate, int Channels);
    bool GenerateAudioFile(const QString& OutputFile, int Duration);
    bool GenerateSilentAudio(const QString& InputVideoFile, const QString& OutputWaveFile);
    bool GenerateSilentAudio(const QString& OutputWaveFile, const QString& SampleRate, const QString& BitDepth,
                             const QString& Channel, int DurationInSeconds);
    bool GenerateSilentRawWav(const QString& OutputWaveFile, double audioDurationInSeconds, int SampleRate,
                              int Channels, int BitDepth);
    bool GenerateSilentRawWav(TMemoryStream& msOut, double audioDurationInSeconds, int SampleRate, int Channels,
                              int BitDepth);
    bool GenerateSilentRawWav(TFileStream& fsOut, double audioDurationInSeconds, int SampleRate, int Channels,
                              int BitDepth);

    // ---- Annex B framing of H.264/HEVC (none raises) ----
    // Annex B expected for this codec (FFmpeg id) in the container of that long name.
    static bool FormatIsAnnexB(int codecId, const QString& formatLongName);
    // The block of size bytes begins with a start code.
    static bool IsDataAnnexB(const uint8_t* data, size_t size);
    // The file name's extension is one of the containers that carry Annex B streams.
    static bool IsAnnexBContainer(const QString& FilePath);
    // The first video stream's extradata begins with a start code. False, with the reason in
    // LastError(), when the file can't be opened or read.
    bool VideoStreamIsAnnexB(const QString& FilePath, const QString& ForceFormat);
    static bool IsPacketAnnexB(const AVPacket* packet, bool IsH264);
    static bool PacketContainParameterSet(const AVPacket* packet, int codecId);

    // ---- H.264 encoding of decoded pictures (TYUVFrame, packed) ----
    // Colour range for a pixel format: 2 full (yuvj*), 1 limited (yuv 4:2:0/4:2:2/4:4:4, gray8,
    // gray10, nv12, nv21), 0 unspecified.
    static int GetColorRangeFromPixFmt(int pixFmt);
    // One-picture-at-a-time encoder (codecID, e.g. AV_CODEC_ID_H264; GOP 1, no delay). The
    // caller owns ptrCodecCtx and frees it with FreeH264Encoder.
    bool InitH264Encoder(const TYUVFrame& oYUVFrame, int codecID, AVCodecContext*& ptrCodecCtx);
    void FreeH264Encoder(AVCodecContext*& ptrCodecCtx);
    // Encodes one picture (stamped idx) into oPacket; a frame of another size replaces the
    // encoder. False when the encoder can't be made or the picture not sent.
    bool YUV2H264Packet(const TYUVFrame& oYUVFrame, TEncodedPacket& oPacket, int codecID, int idx,
                        AVCodecContext*& ptrCodecCtx);
    // Encodes the pictures (yuv420p, the first one's size) to one packet per picture, filed under
    // that picture's dpn with its key flag and dts. False on any failure.
    bool Encode2H264Packets(const std::vector<TYUVFrame*>& aYUVFrames, TEncodedPackets& H264Packets, int GOPSize);
    // Encodes the pictures to an MP4 laid out and timed like the first video stream of InputFile.
    // H264Packets is not used. Raises ERemuxError on failure.
    bool EncodeYUVP2MP4(const std::vector<TYUVFrame*>& aYUVFrames, TEncodedPackets& H264Packets,
                        const QString& InputFile, const QString& ForceFormat, const QString& OutputFile, int GOPSize);
    // The same into ms from position 0 (bytes beyond the new end stay).
    bool EncodeYUVP2MP4(const std::vector<TYUVFrame*>& aYUVFrames, TEncodedPackets& H264Packets,
                        const QString& InputFile, const QString& ForceFormat, TMemoryStream& ms, int GOPSize);

    // ---- combining one file's video with another's audio ----
    // The video copied; PCM audio (16/24-bit, float) encoded to AAC at 128 kbit/s, other audio
    // copied. Output container from OutputFile's name. Raise ERemuxError on every failure,
    // "No video stream found" / "No audio stream found" for a missing stream.
    bool CombineFile(const QString& VideoFile, const QString& AudioFile, const QString& OutputFile);
    // AudioFile is headerless 16-bit stereo PCM at 44.1 kHz, encoded to AAC; reports progress.
    bool CombineFileEx(const QString& VideoFile, const QString& AudioFile, const QString& OutputFile);
    // AudioFile as for CombineFileEx: kept as PCM when VideoFile's name contains ".mkv", else AAC.
    bool CombineFileRawAudio(const QString& VideoFile, const QString& AudioFile, const QString& OutputFile);

    // Raw PCM (sampleRate, channels) kept as PCM beside the copied video, written in time order.
    // False on every failure.
    bool CombineFileRawAudio(const QString& inVideo, const QString& inAudio, const QString& outMerged,
                             int sampleRate, int channels, int bitDepth);
    // Video and audio copied into "<VideoFile without extension>.merged.<extension>". False on
    // every failure, a failed write included.
    bool MergeFiles(const QString& VideoFile, const QString& AudioFile);
    // The same from two memory streams (read from their present positions) into OutputFile.
    bool MergeStreamsToFile(TMemoryStream& VideoStream, TMemoryStream& AudioStream, const QString& OutputFile);

    // ---- audio as 16-bit PCM ----
    // The best audio stream of InputFile as 16-bit PCM at SampleRate and Channels, in a WAV file.
    // Raise ERemuxError on every failure ("No audio stream found" for a file without audio).
    bool TranscodeAudio(const QString& InputFile, const QString& OutputFile, int64_t SampleRate, int Channels);
    // As TranscodeAudio, with PadStart seconds of silence first; the input is read until
    // DesiredDuration seconds are written, and silence fills up to DesiredDuration.
    bool TranscodeAudioPad(const QString& InputFile, const QString& OutputFile, int64_t SampleRate, int Channels,
                           double PadStart, double DesiredDuration);
    // Headerless PCM aligned to the file's video: the audio's late start becomes silence and the
    // end is filled up to the video's length.
    bool TranscodeRawWavPadding(const QString& InputFile, const QString& OutputFile, int64_t SampleRate,
                                int Channels);
    bool TranscodeRawWavPadding(const QString& InputFile, TFileStream& fsOut, int64_t SampleRate, int Channels);
    // The first audio stream of every input (AddInput), joined into one 44.1 kHz stereo WAV at
    // OutputFile(). Unreadable inputs are skipped; false when nothing could be set up, and false
    // with no file left when not one input could be read as audio.
    bool TranscodeWaveAudio();
    // The first audio stream of InputFile appended to ms as interleaved 16-bit PCM at its own rate
    // and channel count. False on any failure (bytes already appended stay).
    bool ExtractAsPCMAudio(const QString& InputFile, TMemoryStream& ms);

    // The sample format whose name the text contains (planar names first), else Default.
    static AVSampleFormat GetAudioSampleFormat(const QString& Name, AVSampleFormat Default);
    static bool IsPlanarSampleFmt(int SampleFmt);
    static int BytesPerSample(int SampleFmt);  // 2 for values that are no sample format
    // "num/den" with both non-zero sets the stream's time base; any other text changes nothing.
    static void SetTimeBaseFromString(AVStream* Stream, const QString& Text);
    // ceil(a * b / c) for the non-negative values used here; raises when c <= 0.
    static int64_t RescaleRnd(int64_t a, int64_t b, int64_t c);

    // ---- one stream copied out; video re-timed ----
    // Stream StreamIndex of InFile, copied into the container its codec suits; FilePath gets
    // outFile with that container's extension. ForceFormat names a demuxer; a non-empty EditList
    // turns the demuxer's advanced edit lists off. False on every failure.
    bool ExtractStream(const QString& InFile, const QString& outFile, const QString& ForceFormat,
                       const QString& EditList, int StreamIndex, QString& FilePath);
    // Into ms at its position, rewound afterwards; outputExtension gets the container's extension.
    bool ExtractStream(const QString& InFile, const QString& ForceFormat, const QString& EditList, int StreamIndex,
                       TMemoryStream& ms, QString& outputExtension);
    // Only the packets at byte positions StartPOS..EndPOS, StartPTS taken off their known stamps.
    bool ExtractStream(const QString& InFile, const QString& ForceFormat, const QString& EditList, int StreamIndex,
                       TMemoryStream& ms, int64_t StartPOS, int64_t EndPOS, int64_t StartPTS,
                       QString& outputExtension);
    // The packets at byte positions StartPOS..EndPOS added to oEncodedPackets, numbered by their
    // positions, StartPTS taken off their known stamps.
    bool ExtractPackets(const QString& InFile, const QString& ForceFormat, const QString& EditList, int StreamIndex,
                        TEncodedPackets& oEncodedPackets, int64_t StartPOS, int64_t StartPTS, int64_t EndPOS);
    // The video re-timed to NewFPS frames per second in display order, the audio kept.
    bool SetConstantFPS(const QString& InFile, const QString& OutFile, double NewFPS);
    // The video alone re-timed; OldFrameRate is not needed.
    bool ChangeVideoFPS(const QString& InFile, const QString& OutFile, double OldFrameRate, double NewFrameRate);
    // Appended to ms at its position; ext gets the container's extension.
    bool ChangeVideoFPS(const QString& InFile, double OldFrameRate, double NewFrameRate, TMemoryStream& ms,
                        QString& ext);

    // ---- concatenation: the inputs (AddInput) joined one after another into OutputFile() ----
    // Packets are copied, never decoded, and re-stamped so that each input starts one packet
    // after the previous one ended; H.264/HEVC samples are written in the framing the output
    // container stores. The first input that can be read and has video opens the output. True
    // when the output was written and closed; LastError() keeps the last input's failure text,
    // Log() one line per joined input and a "Files:" summary. Raises ERemuxError when the output
    // context cannot be made.
    // Video, and on request the first audio and subtitle stream; audio is cut at the video's
    // length and a shorter audio leaves a gap, so each input's audio starts with its video.
    bool ConcatenateSimple(bool bIncludeAudio, bool bIncludeSubtitle);
    // As ConcatenateSimple with every audio packet kept, and each input's parameter sets in front
    // of its first video packet.
    bool ConcatenateEx(bool bIncludeAudio, bool bIncludeSubtitle);
    // Video only; the output stream is defined by input PrimaryStreamIndex (false when no such
    // input), and every key packet carries its own input's parameter sets.
    bool ConcatenateVideos(int PrimaryStreamIndex);

private:
    friend class TConcatRun;

public:
    // ---- end of concatenation ----
    // ---- trimming: lossless and smart cuts (begin) ----
    // The packets of video stream StreamIndex (and, when asked, of the last audio and subtitle
    // streams) from byte position StartPos on, video from StartPTS on, until the first packet at or
    // beyond EndPos once OutFrame - InFrame + 1 video packets are written; stamps rebased to the
    // piece's start. EditList, FPS and EndPTS are not used. False with the reason in LastError()
    // (unchanged when StreamIndex names no video stream); raises "Could not create output
    // context." when OutputFile names no container.
    bool LosslessTrim(const QString& OutputFile, const QString& VideoFile, const QString& ForceFormat,
                      const QString& EditList, bool IncludeAudio, bool IncludeSubtitle, double FPS, int64_t seekPTS,
                      int64_t seekPOS, int StreamIndex, bool SearchByPOS, int64_t StartPos, int64_t StartPTS,
                      int64_t EndPos, int64_t EndPTS, int64_t InFrame, int64_t OutFrame,
                      const QString& SoftwareVersion, int64_t& EncodedCount);
    // The piece oSmart describes: the first ReEncodeHeadCount packets of oEncodedPackets, the source's
    // video packets from CopiedPOS up to ReEncodeTailPOS, then the next ReEncodeTailCount packets of
    // the list. Video only: IncludeAudio and IncludeSubtitle are not used, nor are EditList, FPS,
    // StartPTS, StartPOS, EndPTS and EndPOS. EncodedCount: tail packets written, or without a tail
    // the copied ones.
    bool SmartTrim(const QString& OutputFile, const QString& VideoFile, const QString& ForceFormat,
                   const QString& EditList, bool IncludeAudio, bool IncludeSubtitle, double FPS, int64_t seekPTS,
                   int64_t seekPOS, int StreamIndex, bool SearchByPOS, int64_t StartPTS, int64_t StartPOS,
                   int64_t EndPTS, int64_t EndPOS, const TSmartTrimParam& oSmart, TEncodedPackets& oEncodedPackets,
                   const QString& SoftwareVersion, int64_t& EncodedCount);
    // The entries before IndexOfCopyPackets as re-encoded packets, then the rest in decoding order,
    // shifted (in the list itself) to follow them. The stream is that of SourceFile's first video.
    bool WrapPackets(const QString& SourceFile, const QString& OutputFile, const QString& ForceFormat,
                     bool bHasBFrame, TEncodedPackets& oEncodedPackets, int IndexOfCopyPackets,
                     const QString& SoftwareVersion, int64_t& EncodedCount);
    // The payload begins as a packet of that codec (FFmpeg id) should.
    static bool IsValidPacket(const uint8_t* data, int size, int codecId);

private:
    // av_seek_frame on the stream: to seekPOS by bytes, or to seekPTS at any frame; flushes codecCtx
    // when one is given and the seek succeeded.
    static bool SeekInput(AVFormatContext* formatCtx, AVCodecContext* codecCtx, int64_t seekPTS, int64_t seekPOS,
                          int streamIndex, bool SearchByPOS);
    static bool IsValidSmallPacket(const uint8_t* data, int size, int codecId);

public:
    // ---- trimming: lossless and smart cuts (end) ----
    // ---- pictures encoded to video: still bitmaps, bitmap sequences, YUV sequences ----
    // Bitmaps are 24-bit QImages (Format_BGR888, top row first; other formats and, in a sequence,
    // other sizes are converted first); the videos show them upright.
    using TBitmap = QImage;
    // Called with FrameNumber 0, 1, 2, ...: bValid false ends the sequence, else bmpEx is the next
    // picture, nominally Width x Height.
    using TGetBitmapDataCallback = void (*)(int64_t FrameNumber, void* pParam, int Width, int Height, bool& bValid,
                                            QImage& bmpEx);

    // The bitmap as an H.264 MP4 of FrameRate x DurationInSeconds pictures (every one a key
    // picture). Raises ERemuxError naming the failed step.
    void EncodeBitmapToMP4(const TBitmap& bitmap, const QString& outputFile, int DurationInSeconds, int FrameRate);
    // The same with the codec named by sCodec ("hevc", "h264", "ffv1", "vp8", "vp9", "wmv",
    // "mpeg2", "mpeg4", "av1", "theora", "prores", "dnxhd"; anything else H.264), container from
    // the file name; the longer form adds a silent audio track of the codec's companion audio.
    // AudioFormat is not used.
    void EncodeBitmap(const TBitmap& bitmap, const QString& outputFile, const QString& sCodec, int DurationInSeconds,
                      int FrameRate);
    void EncodeBitmap(const TBitmap& bitmap, const QString& outputFile, const QString& sCodec, int DurationInSeconds,
                      int FrameRate, bool IncludeAudio, int64_t SampleRate, int Channels, const QString& AudioFormat);
    // The callback's bitmaps in order, one picture each. False when the output can't be set up
    // or a picture can't be encoded or written (the file is finished as far as it got).
    bool EncodeBitmaps(const QString& OutputFile, double dFrameRate, const QString& CodecIDString,
                       const QString& PixFmt, int Width, int Height, TGetBitmapDataCallback cbGetBitmap,
                       void* cbParam);
    // The callback's packed pictures: FFV1 in Matroska when OutputFile contains "mkv", else H.264
    // in MP4, at the first picture's size and format (later ones are scaled to it). InputFile is
    // not used. False on failure.
    bool EncodeYUVs(const QString& InputFile, const QString& OutputFile, double dFrameRate,
                    TGetYUVDataCallback cbGetYUVFrame, void* cbParam);
    // Whether such an output can be made: opens the encoder and the file, writes the header and
    // releases everything (the file stays, holding the header).
    bool OpenYUVEncoder(const QString& OutputFile, const QString& CodecString, double dFrameRate, int Width,
                        int Height, int Format);
    // The decoder's, else the encoder's id of that name (blanks and case ignored); H.264 else.
    static int GetCodecID(const QString& name);
    // FFmpeg's pixel format of that name; yuv420p for an unknown name.
    static int GetPixFmtFromString(const QString& name);
    // The time base the muxer named Ext gives an H.264 stream at that rate, and the ticks of one
    // frame. TempFile is left holding the header, for the caller to delete. Raises on failure.
    bool GetTimeBaseData(const QString& TempFile, const QString& Ext, double dFrameRate, int64_t& Num,
                         int64_t& Den, int64_t& TicksPerFrame);
    // ---- end of pictures encoded to video ----
    // ---- re-wrapping into another container ----
    // One line per video, audio and subtitle stream: "video: ok; audio: transcode"; "ok" when
    // RewrapFile copies the stream. "error: cannot open input" when nothing opens the input.
    QString TestWrap(const QString& InputFile, const QString& OutputFile, const QString& ForceFormat);
    // The input's streams into the container OutputFile's extension names: copied where it holds
    // the codec, re-encoded with its default encoder where not (audio, video), dropped otherwise.
    // Streams: letters "v", "a", "s" (case and spaces ignored; '' for all). ForceFormat names the
    // input demuxer. True only when the whole file was written and closed.
    bool RewrapFile(const QString& InputFile, const QString& Streams, const QString& OutputFile,
                    TFileRewrapCallback cb, const QString& ForceFormat);
    // The first video stream of SourceFile rebuilt into OutputFile() from the numbered packet
    // files "1.raw" .. "<PacketCount>.raw" of PacketFolder, one encoded packet each. False when
    // the source can't be read or the output started; raises ERemuxError when no output context
    // can be made and EFOpenError naming a missing packet file.
    bool Rebuild(const QString& SourceFile, const QString& PacketFolder, int PacketCount);
    // ---- image sequences to video; one stream kind copied from every input ----
    // Every image becomes one lossless PNG frame (24-bit RGB) stamped n in 1/round(FrameRate).
    // The PNG files of InFolder ("*.png" in any case, that folder only, names in case-blind order)
    // into a MOV. A file that does not decode, or is not Width x Height, is skipped and its frame
    // number used up; other pixel formats are converted to 24-bit RGB. No PNG files: a video
    // without frames, true. False when the output can't be set up or written.
    bool RewrapPNG2MOV(const QString& OutFile, const QString& InFolder, double FrameRate, int Width, int Height);
    // PNG files handed over by Callback into a MOV. False when an image does not decode or is not
    // 24-bit RGB of Width x Height (the file is left incomplete), or the output can't be written.
    bool RewrapPNG2MOVEx(const QString& OutFile, double FrameRate, int Width, int Height, void* ptr,
                         TGetPNGDataAsMSCallback Callback);
    // Pictures that Callback draws into a 24-bit bitmap (QImage::Format_BGR888, Width x Height,
    // owned by the operation) into the container OutFile's name implies.
    bool RewrapBGR24ToMOVEx(const QString& OutFile, double FrameRate, int Width, int Height, void* Ptr,
                            TGetFrameBitmapCallback Callback);
    // The first stream of StreamType of every input (AddInput), one input after the other, into
    // OutputFile(): packets copied, each input starting after the previous one's last displayed
    // frame; H.264/HEVC samples in the framing the output stream's record implies. Log() gets a
    // line per copied input and a "Files:" summary. False (reason in LastError()) when nothing
    // was copied into a finished file; raises ERemuxError("Could not create output context.")
    // when the output's name gives no muxer.
    bool CopyVideoStream(TStreamCopyMode StreamType);
    // The lines the last list-based operation logged.
    QStringList Log() const { return m_Log; }

private:
    friend struct TRemuxerPrivateAccess;  // tests
    // NTSC-family rates as exact fractions, others as FFmpeg's nearest fraction (terms <= 10^6).
    static AVRational FrameRateToRational(double rate);
    // ---- end of image sequences and stream copy ----

private:
    enum class TTempForm { Mp4, Mkv, Mov };
    bool EncodeYUVP2MP4To(const std::vector<TYUVFrame*>& aYUVFrames, const QString& InputFile,
                          const QString& ForceFormat, const QString* OutputFile, TMemoryStream* ms, int GOPSize);
    bool TempVideoFile2(TTempForm form, const QString& OutFile, const QString& InFile, const QString& ColorSpace);
    // Raises "Failed to load DLL" unless loaded.
    void RequireLoaded() const;

    bool m_Loaded = false;
    QString m_LastError;
    QStringList m_Log;
    int m_HasBFrame = 0;
    QString FOutputFile;
    std::unique_ptr<QStringList> FInputs;
    std::unique_ptr<QStringList> FForceFormats;
    std::unique_ptr<QStringList> FTimeBases;
    std::unique_ptr<TIntList> FHasBFrame;
    TRemuxProgressCallback FCallback;
    void* FCallbackParam = nullptr;
};
