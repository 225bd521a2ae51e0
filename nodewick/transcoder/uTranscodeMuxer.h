#pragma once
// The output of a run: a file through OpenMuxerFile/FinishMuxerFile, the numbered files of an
// image muxer, or a QIODevice behind a custom I/O context. It remembers every file it opened so
// that a failed or stopped run removes what it wrote: a cut file must not pass for a result.

#include "FFmpegHolders.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

#include <vector>

class TTranscodeMuxer {
public:
    // ctx: the muxer context (owned by the caller); device null for a file at path.
    TTranscodeMuxer(AVFormatContext* ctx, const QString& path, QIODevice* device);
    ~TTranscodeMuxer();
    TTranscodeMuxer(const TTranscodeMuxer&) = delete;
    TTranscodeMuxer& operator=(const TTranscodeMuxer&) = delete;

    // Opens the file or the device. FFmpeg's result code.
    int Open();
    // Writes the header with the muxer's options. FFmpeg's result code.
    int WriteHeader(AVDictionary** options);
    bool HeaderWritten() const { return m_HeaderWritten; }
    // Hands a packet to the interleaving muxer; a write error of the I/O counts. FFmpeg's code.
    int Write(AVPacket* packet);
    // Trailer, flush and close: true only when each succeeded.
    bool Finish();
    // Removes the files this run opened for writing (a failed or stopped run).
    void RemoveOutputs();

private:
    static int OpenHook(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
    static int CloseHook(AVFormatContext* s, AVIOContext* pb);
    static int WriteDevice(void* opaque, uint8_t* buffer, int size);
    static int64_t SeekDevice(void* opaque, int64_t offset, int whence);
    AVIOContext* MakeDeviceContext();

    AVFormatContext* m_Ctx;
    QString m_Path;
    QIODevice* m_Device;
    bool m_HeaderWritten = false;
    bool m_Finished = false;
    bool m_DeviceFailed = false;
    QStringList m_Written;                    // files opened for writing
    std::vector<ff::IOContext> m_DeviceContexts;
    int (*m_DefaultOpen)(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) = nullptr;
    int (*m_DefaultClose)(AVFormatContext*, AVIOContext*) = nullptr;
};
