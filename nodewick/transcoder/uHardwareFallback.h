#pragma once
// A hardware encoder named in the output options ("h264_nvenc", "hevc_qsv", "h264_amf",
// "h264_vaapi") works only where its device is. Where it cannot be opened, the options are
// rewritten for the software encoder of the same codec, so the output is still made: libx264
// (libx264rgb for RGB pictures) or libx265; options only the hardware encoder knows are dropped,
// and a lossless preset becomes "-qp 0" so the result stays lossless.

#include <QString>
#include <QStringList>

// The output arguments to use. note (may be null) receives one line per replaced encoder, for
// the debug output; empty when nothing was replaced.
QStringList ApplyHardwareFallback(const QStringList& args, QString* note = nullptr);

// True when the encoder name is one of a hardware family above.
bool IsHardwareEncoderName(const QString& name);
