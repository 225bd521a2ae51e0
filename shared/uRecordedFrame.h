#pragma once
// TRecordFrame: one picture of the preview recorder, written to the temporary recording file as
// a record of its millisecond time stamp and the picture encoded as PNG:
//   Int64 pts, Int32 N (1..2147483646), N bytes of PNG (all little-endian).

#include "TStream.h"

#include <QImage>

#include <cstdint>

// Milliseconds since the system started, counting on through a suspend, so that pts and the
// recording's start and end ticks stay on one clock.
int64_t GetTickCount64();

// How the record's PNG is made. PNG stays readable by Qt and FFmpeg whatever the settings; they
// trade size for speed (see bench/README.md for the figures behind the defaults).
struct TPngSettings {
    int CompressionLevel = 1;  // zlib level 0..9
    int Prediction = 1;        // PNG row filter: 0 none, 1 sub, 2 up, 3 avg, 4 paeth, 5 mixed
};

// Encodes a picture (any QImage format; stored as 24-bit RGB) as a PNG file into out, replacing
// its contents. False when the image is empty or the encoder fails.
bool EncodePng(const QImage& image, TMemoryStream& out, const TPngSettings& settings = {});

class TRecordFrame {
public:
    TRecordFrame();

    int64_t FrameNumber = 0;  // the recorder's sequence number; not stored in the file
    int64_t pts = 0;          // GetTickCount64() when the picture was added
    TMemoryStream ms;         // the encoded picture between Encode and Write, else empty
    QImage bmpEx;             // QImage::Format_BGR888

    // Stamps pts and takes a 24-bit copy of bmp.
    void Add(const QImage& bmp);
    // Stamps pts and stacks bmp below bmpVideo, bmpVideo's width wide; an odd total height gets
    // one more, black row.
    void Add(const QImage& bmpVideo, const QImage& bmp);

    // Encodes bmpEx into ms ahead of Write, so that workers can encode records in parallel while
    // one thread writes them in order. Touches only this record. False when encoding fails.
    bool Encode(const TPngSettings& settings = {});
    // Writes the record at the stream's position (encoding first unless Encode already did) and
    // empties ms. Raises the stream's exception when the file can't be written, and Exception
    // when the picture can't be encoded.
    void Write(TStream& fs);
    // Reads one record at the stream's position into pts and bmpEx. limit is where the records
    // end (the stream's size when negative). False at the end, for a truncated record, an invalid
    // size (the position then stands behind the 12 bytes read) or a picture that does not decode.
    bool Read(TStream& fs, int64_t limit = -1);
    // Read in two steps, so that the picture can be decoded on another thread: ReadEncoded reads
    // the record's pts and PNG bytes into ms (false as Read is, for everything but the picture),
    // Decode turns ms into bmpEx and empties it (false for a picture that does not decode).
    bool ReadEncoded(TStream& fs, int64_t limit = -1);
    bool Decode();
};
