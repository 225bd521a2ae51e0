// Build-time tool: writes "audio.wav", the sound of title videos that ask for audio, into the
// program folder: five seconds of 16-bit stereo silence at 44.1 kHz.
// Usage: make_audio_wav OUTPUT_FILE
#include "uTFFmpegRemuxer.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_audio_wav OUTPUT_FILE\n");
        return 2;
    }
    try {
        TFFmpegRemuxer remuxer;
        if (remuxer.GenerateSilentAudio(QString::fromLocal8Bit(argv[1]), QStringLiteral("44100"), QStringLiteral("16"),
                                        QStringLiteral("2"), 5))
            return 0;
        std::fprintf(stderr, "make_audio_wav: %s\n", qPrintable(remuxer.LastError()));
    } catch (const ERemuxError& error) {
        std::fprintf(stderr, "make_audio_wav: %s\n", error.what());
    }
    return 1;
}
