#pragma once
// The audio half of the whole-recording transcodes: interleaved signed 16-bit chunks are
// converted to the encoder's format, cut into encoder frames through a sample FIFO, stamped by
// counting samples and written interleaved into the job's output. Also the copied-audio stream,
// and the drift compensation that keeps captured audio on its stamps. Runs on the job's thread.

#include "FFmpegHolders.h"
#include "uDriftCompensator.h"
#include "uTranscodeError.h"

#include <QString>

#include <cstdint>

// The wanted sample format when the encoder takes it, else the encoder's first: libopus takes no
// planar float, the 24- and 32-bit PCM encoders only s32.
AVSampleFormat ChooseSampleFormat(const AVCodec* codec, AVSampleFormat wanted);
// The rate when the encoder takes it, else the nearest rate it lists (Opus: 48 kHz for 44.1 kHz).
int ChooseSampleRate(const AVCodec* codec, int rate);

// How one job's audio stage differs from the others'.
struct TAudioStageOptions {
    QString Prefix;             // put before every message
    QString NoEncoderText;      // "%1": the codec name
    QString OpenFailedText;     // "%1": FFmpeg's code
    bool ResampleAlways = false;  // resample even at equal rates, so drift compensation works
};

class TTranscodeAudioStage {
public:
    TTranscodeAudioStage(AVFormatContext* output, TAudioStageOptions options, TTranscodeFailures& failures);
    ~TTranscodeAudioStage();
    TTranscodeAudioStage(const TTranscodeAudioStage&) = delete;
    TTranscodeAudioStage& operator=(const TTranscodeAudioStage&) = delete;

    // Encoder, resampler, FIFO, frame and stream; raises ETranscodeError.
    void SetUpEncoded(const QString& codecName, int inputRate, int inputChannels);
    // A stream for copied s16le PCM items at the input rate and channels.
    void SetUpCopied(int inputRate, int inputChannels);

    AVStream* Stream() const { return m_Stream; }
    bool Copied() const { return !m_Encoder; }
    const AVCodecContext* Encoder() const { return m_Encoder.get(); }
    int SampleRate() const;  // the output's rate; the encoder may need another than the input's
    int InputRate() const { return m_InputRate; }
    int64_t SampleCounter() const { return m_SampleCounter; }
    bool Started() const { return m_Started; }
    // Sets where the first queued sample lies (in output samples); later calls change nothing.
    void StartAt(int64_t position);

    // n: samples per channel in the buffer.
    void QueueAudioSamples(const uint8_t* buffer, int n);
    // expected: where the next chunk of n input samples should start, in output samples.
    void UpdateAudioDriftCompensation(int64_t expected, int n);
    const TDriftState& DriftState() const { return m_Drift; }
    // Drains the resampler, encodes what the FIFO holds and drains the encoder.
    void Finish();

private:
    [[noreturn]] void Fail(const QString& text) const;
    void EncodeAudioFrame(AVFrame* frame);
    void EncodeFromFifo(bool final);
    // Through the resampler, or the converter given.
    int Convert(const uint8_t* buffer, int n, int capacity, SwrContext* converter = nullptr);
    void DrainResampler();  // what the resampler holds, into the FIFO

    AVFormatContext* m_Output;
    TAudioStageOptions m_Options;
    TTranscodeFailures& m_Failures;
    ff::CodecContext m_Encoder;
    ff::Swr m_Resampler;
    ff::Swr m_Plain;  // format only, at equal rates and channels when the encoder wants no s16
    ff::AudioFifo m_Fifo;
    ff::Frame m_Frame;
    ff::Packet m_Packet;
    AVStream* m_Stream = nullptr;
    uint8_t** m_Converted = nullptr;  // the resampler's output, kept between chunks
    int m_ConvertedCapacity = 0;
    int m_InputRate = 0;
    int64_t m_SampleCounter = 0;
    bool m_Started = false;
    bool m_Passthrough = false;   // input and encoder rates and channels agree
    bool m_Compensating = false;  // a drift correction runs through the resampler
    TDriftState m_Drift;
};
