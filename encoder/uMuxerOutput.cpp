// Output files of the whole-file jobs.
#include "uMuxerOutput.h"

#include "FileNameBytes.h"

int OpenMuxerFile(AVFormatContext* output, const QString& path)
{
    if (output->oformat->flags & AVFMT_NOFILE)
        return 0;
    return avio_open(&output->pb, FileNameToBytes(path).constData(), AVIO_FLAG_WRITE);
}

bool FinishMuxerFile(AVFormatContext* output, bool writeTrailer)
{
    bool ok = !writeTrailer || av_write_trailer(output) >= 0;
    if (!(output->oformat->flags & AVFMT_NOFILE) && output->pb) {
        // Buffered bytes reach the disk only here; a full disk shows up now or never.
        avio_flush(output->pb);
        if (output->pb->error < 0)
            ok = false;
        if (avio_closep(&output->pb) < 0)
            ok = false;
    }
    return ok;
}

int64_t MuxerBytesWritten(const AVFormatContext* output)
{
    return output && output->pb ? output->pb->bytes_written : 0;
}
