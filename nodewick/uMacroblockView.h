#pragma once
// The core of the "mb_ffmpeg" program, which draws macroblock views for the execution: it reads
// its arguments as the ffmpeg program does and runs one transcoder task. FFmpeg no longer draws
// "-debug vis_mb_type" and "-debug vis_qp" itself, so the program does: each macroblock keeps its
// luma and gets the chroma of its type's legend colour (types from the decoder's "mb_type" debug
// report) or of its quantizer (from the decoder's exported encoding parameters). Motion vectors
// and the MPEG family's quantizers are drawn by FFmpeg's codecview filter.

#include <QString>
#include <QStringList>

#include <cstdint>

struct TMacroblockViewJob {
    QString Input;
    QString Output;
    QStringList InputArguments;   // decoder and demuxer options, with what the view needs added
    QStringList OutputArguments;  // between the input and the output file
    bool Types = false;           // "-debug vis_mb_type"
    bool Quantizers = false;      // "-debug vis_qp"
};

// Options before "-i" belong to the input, the rest to the output, the last argument is the output
// file; "-y", "-nostdin", "-hide_banner" and "-loglevel" are taken as the ffmpeg program takes
// them and not passed on. False with ffmpeg's message when no input or output is given.
bool ParseMacroblockViewArguments(const QStringList& arguments, TMacroblockViewJob& job, QString& error);

// Writes the view. False with the error, and no output file.
bool RunMacroblockView(const TMacroblockViewJob& job, QString& error);

// The program: 0 when the file is written; 1 with the error on standard error, and no file.
int MacroblockViewMain(const QStringList& arguments);

// The chroma of an 0xRRGGBB colour in 8-bit limited-range BT.601, as FFmpeg's colour source
// converts it.
void LegendChroma(uint32_t rgb, uint8_t& cb, uint8_t& cr);

// The tint of an H.264 quantizer (0..51, clamped): QP x 128 / 51, the MPEG scale's 128 / 31 over
// H.264's range.
uint8_t H264QuantizerChroma(int qp);
