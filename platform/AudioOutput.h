#pragma once
// One PulseAudio playback stream of interleaved signed 16-bit samples on the default sink
// (PULSE_SINK honoured): blocking writes that pace the writer, cork, flush, the stream's volume
// and mute, and the time the server has played. A missing sound server is not an error of the
// program: Open answers false and the caller plays on without sound.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

class AudioOutput {
public:
    AudioOutput();
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Connects and creates the stream, corked when corked is set. False with the reason in *error
    // when no server answers within timeoutMs or the stream is refused. Not thread-safe.
    bool Open(const QString& applicationName, int sampleRate, int channels, bool corked, QString* error,
              int timeoutMs = 2000);
    // Closes the stream and the connection. Not thread-safe (after every writer stopped).
    void Close();
    bool IsOpen() const { return m_open; }

    // Writes whole blocks, waiting while the server's buffer (about 100 ms) is full. False when the
    // stream failed or Abort was called. Thread-safe (one writer).
    bool Write(const void* data, size_t bytes);
    // Wakes a waiting Write, which then answers false, and refuses later writes until Resume.
    // Thread-safe.
    void Abort();
    void Resume();

    // Thread-safe.
    void Cork(bool corked);
    // Drops what is buffered and not yet played. Thread-safe.
    void Flush();
    // 0..128, linear on the stream volume; 128 is the server's normal volume. Thread-safe.
    void SetVolume(int volume);
    void SetMute(bool mute);

    // The stream's played time in microseconds (the server's read position, interpolated); -1
    // before the server reported timing. Thread-safe.
    int64_t PlayedTimeUs() const;
    // Microseconds between what was written last and what is heard now (buffered in the stream
    // and the sink); -1 before the server reported timing. Thread-safe.
    int64_t LatencyUs() const;
    // Microseconds of samples written so far (flushes do not take them back). Thread-safe.
    int64_t WrittenTimeUs() const;
    // The server's stream index (a sink input), or -1. Thread-safe.
    int64_t SinkInputIndex() const;

private:
    QString ConnectStream(const QByteArray& name, bool corked, int timeoutMs);

    struct Pulse;
    std::unique_ptr<Pulse> m_pulse;
    bool m_open = false;
};
