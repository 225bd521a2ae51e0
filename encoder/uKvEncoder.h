#pragma once
// The suite's in-process encoder and muxer on the FFmpeg libraries. One object serves one output
// at a time: frame by frame (open, add frames or packets, close; each call answers a Boolean) or
// through the whole-file jobs that later units add to the same class. Every operation runs on its
// caller's thread; one object is used by one thread at a time.

#include "FFmpegHolders.h"
#include "FFmpegLog.h"
#include "uStreamTimingData.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class QIODevice;
class QImage;

// Pull callback of the whole-file jobs: the callback copies the next item into ptr, sets ptrSize
// to its byte count (0 ends the input) and describes it through the other references.
using TGetPacketData = std::function<void(void* ptr, void* cbParam, int64_t& ptrSize, int64_t& pkt_pts,
                                          int64_t& pkt_dts, QString& MediaType, int32_t& tbNum,
                                          int32_t& tbDen, int64_t TotalWritten)>;
// The same for encoded packets, which also carry their duration and FFmpeg packet flags.
using TGetEncodedPacketData =
    std::function<void(void* ptr, void* cbParam, int64_t& ptrSize, int64_t& pkt_pts, int64_t& pkt_dts,
                       int64_t& pkt_duration, int32_t& pkt_flags, QString& MediaType, int32_t& tbNum,
                       int32_t& tbDen, int64_t TotalWritten)>;
using TMergeProgressProc = std::function<void(int64_t BytesWritten, double ProgressPct)>;
// Capture callbacks: buffers stay the encoder's; the callback copies what it keeps.
using TDecodedVideoCallback = std::function<void(int64_t FrameNumber, void* pParam, void* ptrYUV,
                                                 int ptrYUVSize, int Format, int Width, int Height)>;
using TDecodedAudioCallback = std::function<void(int64_t FrameNumber, void* pParam, uint8_t* ASample, int ASize,
                                                 int ASampleRate, int AChannels, int ABitDepth)>;
using TDecodedVideoCallbackEx =
    std::function<void(int64_t FrameNumber, void* ptrYUV, int ptrYUVSize, int Format, int Width, int Height,
                       void* ptrPacket, int ptrPacketSize, int InputPixFmt, int64_t pkt_pts, int64_t pkt_dts,
                       int StreamIndex, const QString& MediaType, int TBNum, int TBDen)>;
using TDecodedAudioCallbackEx =
    std::function<void(int64_t FrameNumber, uint8_t* ASample, int ASize, int ASampleRate, int AChannels,
                       int ABitDepth, void* ptrPacket, int ptrPacketSize, int InputFmt, int64_t pkt_pts,
                       int64_t pkt_dts, int StreamIndex, const QString& MediaType, int TBNum, int TBDen)>;

// Where a memory output writes: the caller's seekable device and its position when the output
// was opened. Positions the muxer sees start at that base, so bytes before it stay untouched.
struct TMemoryStreamTarget {
    QIODevice* Stream = nullptr;
    qint64 Base = 0;
};

// Custom output I/O over a TMemoryStreamTarget (the opaque value).
int MemoryStreamWritePacket(void* opaque, uint8_t* buf, int buf_size);
int64_t MemoryStreamSeek(void* opaque, int64_t offset, int whence);

// Codec identifiers of the names the opens take for pass-through streams (trimmed, any case);
// AV_CODEC_ID_NONE for anything else.
AVCodecID AudioCodecIDFromName(const QString& name);
AVCodecID SubtitleCodecIDFromName(const QString& name);

// Masks the SSE floating-point exceptions when the first encoder of the process is created.
void InitFPUMask();

// Appends "yyyy-mm-dd hh:nn:ss.zzz text" and CR LF to "tapeweir.log" on the user's desktop.
// Thread-safe (one lock for the process); I/O errors are swallowed.
void WriteCaptureLog(const QString& text);

class KvEncoder {
public:
    // Stands for whether the FFmpeg libraries could be bound. They are linked at build time, so
    // an encoder made normally is always usable; NotLoaded gives the unusable object of a failed
    // load so that callers' handling of it can be tested.
    enum class TLibraryState { Loaded, NotLoaded };

    KvEncoder();
    explicit KvEncoder(TLibraryState state);
    ~KvEncoder();
    KvEncoder(const KvEncoder&) = delete;
    KvEncoder& operator=(const KvEncoder&) = delete;

    bool Opened() const { return m_FmtCtx != nullptr; }
    QString ActiveGPUEncoder() const { return FActiveGPUEncoder; }
    bool WGCFrame() const { return FWGCFrame; }
    void SetWGCFrame(bool value) { FWGCFrame = value; }
    QString LastError() const { return FLastError; }

    // Classic frame path. Formats are pixel formats of the linked FFmpeg (AVPixelFormat values).
    bool OpenEncoder(const QString& OutputFile, const QString& CodecString, const QString& PixFmt,
                     double dFrameRate, int InWidth, int InHeight, int InFormat, int GOPSize, int MaxBFrames);
    // The encoder's own GOP and B-frame defaults; the audio arguments are accepted and unused.
    bool OpenEncoder(const QString& OutputFile, const QString& CodecString, const QString& PixFmt,
                     double dFrameRate, int InWidth, int InHeight, int InFormat, const QString& AudioCodecString,
                     int SampleRate, int BitDepth, int Channel);
    // One packed picture of the open's size and input format. True when the encoder took the
    // frame and every packet it gave back was written (also when it only buffered the frame).
    bool AddYUVFrame(const void* ptrYUV, int ptrYUVSize, int Width, int Height, int Format);
    // As AddYUVFrame; each packet carries the pkt_pts given with its own frame (in the stream's
    // time base) and a decoding stamp taken from the frame it decodes at.
    bool AddYUVFrameEx(const void* ptrYUV, int ptrYUVSize, int Width, int Height, int Format, int64_t pkt_pts,
                       int64_t pkt_dts);
    bool AddPacket(const void* pDataPtr, int iDataSize, int64_t pkt_pts, int64_t pkt_dts, int num, int dem,
                   const QString& MediaType);
    // Drains the encoder, writes the trailer and closes the output. False (LastError says why)
    // when a packet, the trailer or the last bytes could not be written: the file is incomplete.
    // True when nothing was open.
    bool CloseEncoder();

    // Further opens: to a file (container from its extension) or into a caller's seekable device
    // (OutputContainer names the muxer), with optional pass-through audio and subtitle streams.
    bool OpenEncoderNoAudioNew(const QString& OutputFile, const QString& VideoCodecName,
                               const QString& OutputPixelFormatName, double OutputFrameRate, int SourceWidth,
                               int SourceHeight, int SourcePixelFormat, int GOPSize, int MaxBFrames);
    bool OpenEncoderNoAudioNew(QIODevice* OutputStream, const QString& OutputContainer,
                               const QString& VideoCodecName, const QString& OutputPixelFormatName,
                               double OutputFrameRate, int SourceWidth, int SourceHeight, int SourcePixelFormat,
                               int GOPSize, int MaxBFrames);
    bool OpenEncoderWithAudioNew(const QString& OutputFile, const QString& VideoCodecName,
                                 const QString& OutputPixelFormatName, double OutputFrameRate, int SourceWidth,
                                 int SourceHeight, int SourcePixelFormat, const QString& AudioCodecName,
                                 int AudioSampleRate, int AudioBitDepth, int AudioChannels, int GOPSize,
                                 int MaxBFrames);
    bool OpenEncoderWithAudioNew(QIODevice* OutputStream, const QString& OutputContainer,
                                 const QString& VideoCodecName, const QString& OutputPixelFormatName,
                                 double OutputFrameRate, int SourceWidth, int SourceHeight, int SourcePixelFormat,
                                 const QString& AudioCodecName, int AudioSampleRate, int AudioBitDepth,
                                 int AudioChannels, int GOPSize, int MaxBFrames);
    bool OpenEncoderWithAudioAndSubtitlesNew(const QString& OutputFile, const QString& VideoCodecName,
                                             const QString& OutputPixelFormatName, double OutputFrameRate,
                                             int SourceWidth, int SourceHeight, int SourcePixelFormat,
                                             const QString& AudioCodecName, int AudioSampleRate,
                                             int AudioBitDepth, int AudioChannels,
                                             const QString& SubtitleCodecName, int SubtitleTimeBaseNum,
                                             int SubtitleTimeBaseDen, const void* SubtitleExtraData,
                                             int SubtitleExtraDataSize, int GOPSize, int MaxBFrames);
    bool OpenEncoderWithAudioAndSubtitlesNew(QIODevice* OutputStream, const QString& OutputContainer,
                                             const QString& VideoCodecName, const QString& OutputPixelFormatName,
                                             double OutputFrameRate, int SourceWidth, int SourceHeight,
                                             int SourcePixelFormat, const QString& AudioCodecName,
                                             int AudioSampleRate, int AudioBitDepth, int AudioChannels,
                                             const QString& SubtitleCodecName, int SubtitleTimeBaseNum,
                                             int SubtitleTimeBaseDen, const void* SubtitleExtraData,
                                             int SubtitleExtraDataSize, int GOPSize, int MaxBFrames);

    // Negative stamps and durations mean "not given". Frame stamps are in the encoder's time
    // base (one tick per frame); each packet carries its own frame's stamps.
    bool AddFrameNew(const void* FrameData, int FrameDataSize, int FrameWidth, int FrameHeight,
                     int FramePixelFormat, int64_t FramePTS, int64_t FrameDTS, int64_t FrameDuration);
    bool AddImageNew(const void* ImageData, int ImageDataSize, int ImageWidth, int ImageHeight,
                     int ImagePixelFormat, int64_t ImagePTS, int64_t ImageDTS, int64_t ImageDuration);
    // The bitmap is converted in place to 24-bit BGR; the output must take bgr24 frames.
    bool AddImageNew(QImage& Image, int64_t ImagePTS, int64_t ImageDTS, int64_t ImageDuration);
    // PacketMediaType "audio", "subtitle"/"subtitles" (any case, blanks ignored), else video.
    bool AddPacketNew(const void* PacketData, int PacketDataSize, int64_t PacketPTS, int64_t PacketDTS,
                      int64_t PacketDuration, int PacketFlags, int SourceTimeBaseNum, int SourceTimeBaseDen,
                      const QString& PacketMediaType);

    // The hardware device types the linked libraries support, joined by ",".
    QString SupportedHardwareEncoders() const;

    // Name lookups shared by the opens and the later jobs.
    static AVCodecID FindCodecID(const QString& name);
    static AVPixelFormat FindPixelFormat(const QString& name);
    static AVRational FrameRateToRational(double rate);

    // ---- Packet re-wrapping: encoded packets (and raw PCM) into a container, unchanged ----
    // Whole-file jobs: they pull every packet through the callback and finish the file; they
    // neither use nor change the open output. RewrapPackets reads every stamp in 100 ns units.
    bool RewrapPackets(const QString& OutputFile, const QString& VideoCodec, const QString& Container, int Width,
                       int Height, double FrameRate, int SampleRate, int Channels, int BitDepth,
                       const TGetPacketData& cbGetPacket, void* cbParam);
    // LastError holds the reason when it answers False.
    bool RewrapPackets2(const QString& OutputFile, const QString& VideoCodec, const QString& Container, int Width,
                        int Height, double FrameRate, const void* FirstVideoPacket, int FirstVideoPacketSize,
                        const TGetEncodedPacketData& cbGetPacket, void* cbParam);
    // Frame-by-frame: an output for packets of the codec; stamps given to AddPacket4Rewrap are
    // in the stream's time base. CloseEncoder finishes the file.
    bool OpenEncoder4Rewrap(const QString& OutputFile, const QString& CodecString, const QString& PixFmt,
                            const QString& Container, double dFrameRate, int InWidth, int InHeight);
    bool AddPacket4Rewrap(const void* pDataPtr, int iDataSize, int64_t pkt_pts, int64_t pkt_dts,
                          int64_t pkt_duration, int flag, int num, int dem, const QString& MediaType);
    // ---- end of packet re-wrapping ----

    // ---- Stream merging: a video file with separate audio and subtitle files into one ----
    bool MergeStreams(const QString& InVideo, const QString& InAudio, const QString& InSubtitle,
                      const QString& OutFile, const TMergeProgressProc& OnProgress);
    // ---- end of stream merging ----

    // ---- PCM audio files: pulled raw PCM into MP3, FLAC or WAV ----
    bool EncodePCMAudio(const QString& OutputFile, const QString& Container, int SampleRate, int Channels,
                        int BitDepth, const TGetPacketData& cbGetPacket, void* cbParam);
    // ---- end of PCM audio files ----

    // Capture devices: V4L2 video and PulseAudio or ALSA audio (see platform/CaptureDevices.h for
    // the names), each read on a reader thread of its own that the call joins before it returns;
    // decoding, conversion and every callback happen on the caller's thread. Stamps handed out
    // are wall-clock times of one clock in 1/10,000,000 s.
    // Copies the devices' streams into OutputFile for DurationSecs seconds (<= 0: until the input
    // ends). True when every packet was written and the file was finished.
    bool DirectshowCaptureToFile(const QString& VideoDevice, const QString& AudioDevice, const QString& OutputFile,
                                 int Width, int Height, double FrameRate, int SampleRate, int SampleSize,
                                 int Channels, int DurationSecs);
    // Decodes until bCancel (set from another thread) or the end of the input: pictures in the
    // planar format of CallbackPixelFormat, audio as 44100 Hz stereo 16-bit. True only when the
    // input ended before a cancel.
    bool DirectshowCapture(const QString& VideoDevice, const QString& AudioDevice, int Width, int Height,
                           double FrameRate, const QString& VCodec, const QString& PixFmt, int SampleRate,
                           int BitDepth, int Channels, TDecodedVideoCallback VideoCallback,
                           TDecodedAudioCallback AudioCallback, void* pParam, std::atomic<bool>& bCancel);
    // As above with the packets and their stamps; an open failure fills LastError and is appended
    // to "tapeweir.log" on the desktop.
    bool DirectshowCapture(const QString& VideoDevice, const QString& AudioDevice, int Width, int Height,
                           double FrameRate, const QString& VCodec, const QString& PixFmt, int SampleRate,
                           int BitDepth, int Channels, TDecodedVideoCallbackEx VideoCallback,
                           TDecodedAudioCallbackEx AudioCallback, std::atomic<bool>& bCancel);
    // The planar format a decoded picture of the given format is handed out in.
    static AVPixelFormat CallbackPixelFormat(AVPixelFormat decoded);

private:
    // What a caller said about one frame, kept until its packets are written.
    // Encoder: the caller's stamps are in the encoder's time base and get rescaled; Stream:
    // they are already in the stream's time base.
    enum class TStampBase { Encoder, Stream };
    struct TFrameStamps {
        int64_t pts = 0;
        int64_t duration = -1;
        TStampBase base = TStampBase::Encoder;
    };

    struct TVideoSettings {
        QString codecName;
        QString pixFmtName;
        double frameRate = 0;
        int width = 0, height = 0, inFormat = 0;
        bool setGop = true;
        int gopSize = 0, maxBFrames = 0;
    };
    struct TAudioSettings {
        QString codecName;
        int sampleRate = 0, bitDepth = 0, channels = 0;
    };
    struct TSubtitleSettings {
        QString codecName;
        int tbNum = 0, tbDen = 0;
        const void* extraData = nullptr;
        int extraDataSize = 0;
    };

    bool OpenEncoderNew(QIODevice* OutputStream, const QString& OutputContainer, const QString& OutputFile,
                        const TVideoSettings& video, const TAudioSettings& audio,
                        const TSubtitleSettings& subtitles);
    bool AddVideoStream(const TVideoSettings& video);
    bool AddAudioStream(const TAudioSettings& audio);
    bool AddSubtitleStream(const TSubtitleSettings& subtitles);
    bool OpenFileOutput(const QString& OutputFile);
    bool OpenMemoryOutput(QIODevice* OutputStream);
    bool WriteHeaderAndFrame(int inFormat);
    bool EncodeFrame(const void* data, int size, int width, int height, const TFrameStamps& stamps);
    // A picture of the encoder's format that the encoder no longer holds; nullptr when none can be had.
    AVFrame* FreePicture();
    bool DrainPackets();
    void StampPacket(AVPacket* pkt);
    int64_t CallerStamp(int64_t frameIndex, TStampBase base) const;
    bool WriteRawPacket(AVStream* stream, const void* data, int size, int64_t pts, int64_t dts,
                        int64_t duration, int flags, AVRational source);

    bool m_Loaded = false;
    bool m_EncoderReady = false;
    QString FLastError;
    QString FActiveGPUEncoder;
    bool FWGCFrame = false;
    int64_t m_FrameIndex = 0;
    int64_t m_AudioPacketIndex = 0;
    int64_t m_SubtitlePacketIndex = 0;
    ff::IOContext m_OutputAVIOContext;  // declared before m_FmtCtx: freed after it
    ff::OutputFormat m_FmtCtx;
    ff::CodecContext m_CodecCtx;
    ff::Frame m_Frame;
    std::vector<ff::Frame> m_SparePictures;  // beside m_Frame while the encoder still holds it
    ff::Frame m_InFrame;      // the caller's picture, described in place (owns no buffer)
    ff::AvBuffer m_PaddedIn;  // a copy of it where the converter's reads could leave its memory
    TMemoryStreamTarget m_OutputMemoryStream;
    ff::Sws m_sws;
    bool m_WroteHeader = false;
    AVStream* m_VideoStream = nullptr;
    AVStream* m_AudioStream = nullptr;
    AVStream* m_SubtitleStream = nullptr;
    TStreamTimingData m_VideTiming;

    // The open's input layout, which every added frame must match.
    AVPixelFormat m_InFormat = AV_PIX_FMT_NONE;
    int m_InWidth = 0, m_InHeight = 0;
    // Caller stamps by frame index, and how packets are stamped from them.
    std::map<int64_t, TFrameStamps> m_PendingStamps;
    int64_t m_StampStep = 0;  // caller ticks between frames 0 and 1; 0 until known
    int64_t m_LastVideoDTS = AV_NOPTS_VALUE;

    // ---- Packet re-wrapping (frame-by-frame) ----
    // H.264/HEVC: the header waits for the first packet, whose parameter sets describe the
    // stream; the packets' framing (0: Annex B, else the length-prefix size) is kept to convert.
    bool m_RewrapHeaderPending = false;
    int m_RewrapLengthPrefix = 0;
    bool WriteRewrapHeader(const void* firstPacket, int size);
    // ---- end of packet re-wrapping ----

    // ---- Whole-recording transcodes (uKvEncoderTranscode.cpp) ----
public:
    // Each pulls items through cbGetPacket until it answers ptrSize 0 and writes one whole file;
    // true when the trailer was written. Every failure raises ETranscodeError (uTranscodeError.h),
    // also when the file was written but packets were lost on the way; exceptions the callback
    // raises pass through unchanged.
    bool EncodeFrames(const QString& OutFile, const QString& InVideoCodec, const QString& InAudioCodec,
                      const QString& OutContainer, const QString& OutVideoCodec, const QString& OutAudioCodec,
                      int InWidth, int InHeight, int InFmt, double OutFrameRate, int InAudioSampleRate,
                      int InAudioChannels, int InAudioBitDepth, const TGetPacketData& cbGetPacket, void* cbParam);
    // Stamps in 1/InDSTBDen kept as given; audio follows its stamps through drift compensation.
    bool EncodeFramesNoPTSCalc(const QString& OutFile, const QString& InVideoCodec, const QString& InAudioCodec,
                               const QString& OutContainer, const QString& OutVideoCodec,
                               const QString& OutAudioCodec, int InWidth, int InHeight, int InFmt,
                               double OutFrameRate, int InAudioSampleRate, int InAudioChannels,
                               int InAudioBitDepth, int InDSTBDen, const TGetPacketData& cbGetPacket,
                               void* cbParam);
    // Video items may be encoded packets: copied when the codecs match, else decoded and encoded.
    bool EncodeFramesEx(const QString& OutFile, const QString& InVideoCodec, const QString& OutVideoCodec,
                        const QString& OutAudioCodec, const QString& OutContainer, int InWidth, int InHeight,
                        int InFmt, double OutFrameRate, int InAudioSampleRate, int InAudioChannels,
                        int InAudioBitDepth, const TGetPacketData& cbGetPacket, void* cbParam);
    // Hardware encoders the transcodes tried to open since this object was made (a test seam).
    int HardwareEncoderAttempts() const { return m_HardwareEncoderAttempts; }

private:
    friend class TTranscodeJob;
    int m_HardwareEncoderAttempts = 0;
    // ---- end of whole-recording transcodes ----
};

// ---- Packet re-wrapping ----
// Codec of the names the re-wrap jobs take (trimmed, any case): h264, hevc, ffv1, qtrle, rgb24
// (raw video), mjpeg, jpeg2000; AV_CODEC_ID_NONE for anything else.
AVCodecID VideoCodecIDFromName(const QString& name);
// ---- end of packet re-wrapping ----

// Encoders kept by name (the caller's names, compared without regard to case, in insertion
// order); the list owns them.
class KvEncoders {
public:
    KvEncoders() = default;
    ~KvEncoders();
    KvEncoders(const KvEncoders&) = delete;
    KvEncoders& operator=(const KvEncoders&) = delete;

    // A new encoder under the name; nullptr when the name is already present.
    KvEncoder* AddEncoder(const QString& EncoderName);
    KvEncoder* GetEncoder(const QString& EncoderName) const;
    void CloseEncoders();  // first to last
    void Clear();          // frees last to first
    int Count() const { return int(m_Items.size()); }

private:
    std::vector<std::pair<QString, std::unique_ptr<KvEncoder>>> m_Items;
};
