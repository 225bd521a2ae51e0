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
#include "uYUVFrame.h"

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

// Rounds to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4): the rounding
// of every duration, sample count and tick count in this library.
int64_t RoundHalfEven(double value);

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
