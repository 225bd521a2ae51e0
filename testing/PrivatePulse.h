#pragma once
// A private PulseAudio daemon for one test, and tone players that play into its sinks.
//
// Each test that records sound starts its own daemon: on one shared server, tests that run side by
// side would hear each other's tones and move each other's default sink. The daemon loads only
// the modules the test names, listens on a socket in a private folder, and PULSE_SERVER names it
// while it lives (the previous value comes back after). Only that daemon is ended.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace vtest {

struct PrivatePulseOptions {
    // Module lines as "load-module" takes them ("module-null-sink sink_name=A"), loaded in order.
    QStringList modules;
    QString defaultSink;  // empty: the daemon's own choice
    QString defaultSource;
};

class PrivatePulse {
public:
    explicit PrivatePulse(const PrivatePulseOptions& options);
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // False when the daemon did not start or did not load every module; Error() says why.
    bool IsRunning() const { return m_error.isEmpty(); }
    const QString& Error() const { return m_error; }
    // "unix:/path/native", the value PULSE_SERVER holds while the daemon lives.
    const QString& Server() const { return m_server; }

    // The module line of a null sink whose description is its name, so lists show the name.
    static QString NullSink(const QString& name, const QString& format = "s16le", int rate = 44100,
                            int channels = 2);

private:
    void Stop();

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_error;
    QString m_server;
    bool m_hadServer = false;
    QByteArray m_previousServer;
};

// Plays sine tones into sinks through ffmpeg's pulse output until destroyed (or until the test
// process dies): one stream per tone, all from one process. The constructor returns once the
// server lists every stream (or after 20 s).
class TonePlayer {
public:
    struct Tone {
        QString sink;
        int frequency = 440;
    };
    explicit TonePlayer(const std::vector<Tone>& tones);
    TonePlayer(const QString& sink, int frequency) : TonePlayer(std::vector<Tone>{{sink, frequency}}) {}
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    bool IsRunning() const { return m_process.state() == QProcess::Running; }
    qint64 Pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

}  // namespace vtest
