#include "PrivatePulse.h"

#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace vtest {

namespace {

constexpr int kStartTimeoutMs = 20000;

// True once something accepts connections on the Unix socket at path.
bool Accepts(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return accepted;
}

// Children die with the test process, so a crashed test leaves no daemon or player behind.
void DieWithParent()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

}  // namespace

QString PrivatePulse::NullSink(const QString& name, const QString& format, int rate, int channels)
{
    return QString("module-null-sink sink_name=%1 format=%2 rate=%3 channels=%4 "
                   "sink_properties=device.description=%1")
        .arg(name, format)
        .arg(rate)
        .arg(channels);
}

PrivatePulse::PrivatePulse(const PrivatePulseOptions& options)
{
    if (!m_dir.isValid()) {
        m_error = "no temporary folder";
        return;
    }
    const QString socket = m_dir.filePath("native");
    // The protocol is loaded last: once its socket answers, every module before it is there.
    QByteArray script;
    for (const QString& module : options.modules)
        script += "load-module " + module.toUtf8() + "\n";
    script += "load-module module-native-protocol-unix auth-anonymous=1 socket=" + QFile::encodeName(socket) + "\n";
    if (!options.defaultSink.isEmpty())
        script += "set-default-sink " + options.defaultSink.toUtf8() + "\n";
    if (!options.defaultSource.isEmpty())
        script += "set-default-source " + options.defaultSource.toUtf8() + "\n";
    QFile scriptFile(m_dir.filePath("daemon.pa"));
    if (!scriptFile.open(QIODevice::WriteOnly) || scriptFile.write(script) != script.size()) {
        m_error = "cannot write the daemon's script";
        return;
    }
    scriptFile.close();

    // The daemon keeps its state in the private folder, reads no user configuration, and neither
    // reaches a desktop bus nor a display.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", m_dir.path());
    environment.insert("XDG_CONFIG_HOME", m_dir.filePath("config"));
    environment.insert("PULSE_RUNTIME_PATH", m_dir.filePath("runtime"));
    environment.insert("PULSE_STATE_PATH", m_dir.filePath("state"));
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir.filePath("no-bus"));
    environment.remove("DISPLAY");
    environment.remove("PULSE_SERVER");
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setStandardOutputFile(QProcess::nullDevice());
    m_daemon.setStandardErrorFile(m_dir.filePath("daemon.log"));
    m_daemon.setChildProcessModifier(DieWithParent);
    // No CPU limiter: on a loaded test machine it would end the daemon in the middle of a test.
    m_daemon.start("pulseaudio", {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false",
                                  "--system=false", "--no-cpu-limit=true", "--log-target=stderr", "-F",
                                  scriptFile.fileName()});
    if (!m_daemon.waitForStarted()) {
        m_error = "pulseaudio could not be started";
        return;
    }
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!Accepts(socket)) {
        if (m_daemon.state() != QProcess::Running || m_daemon.waitForFinished(20) || deadline.hasExpired()) {
            m_error = "pulseaudio did not start: " + QString::fromUtf8(ReadFile(m_dir.filePath("daemon.log")));
            Stop();
            return;
        }
    }
    m_server = "unix:" + socket;
    m_hadServer = qEnvironmentVariableIsSet("PULSE_SERVER");
    m_previousServer = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", m_server.toUtf8());
}

PrivatePulse::~PrivatePulse()
{
    Stop();
    if (!m_server.isEmpty()) {
        if (m_hadServer)
            qputenv("PULSE_SERVER", m_previousServer);
        else
            qunsetenv("PULSE_SERVER");
    }
}

void PrivatePulse::Stop()
{
    if (m_daemon.state() == QProcess::NotRunning) {
        // It ended on its own while the test ran: what it said goes to the test's output.
        if (!m_server.isEmpty())
            std::fprintf(stderr, "pulseaudio ended during the test:\n%s\n",
                         ReadFile(m_dir.filePath("daemon.log")).constData());
        return;
    }
    m_daemon.terminate();
    if (!m_daemon.waitForFinished(5000)) {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }
}

TonePlayer::TonePlayer(const std::vector<Tone>& tones)
{
    QStringList arguments{"-nostdin", "-hide_banner", "-loglevel", "error"};
    for (const Tone& tone : tones)
        arguments += {"-re", "-f", "lavfi", "-i", QString("sine=frequency=%1").arg(tone.frequency)};
    for (size_t i = 0; i < tones.size(); ++i)
        arguments += {"-map", QString::number(i), "-f", "pulse", "-device", tones[i].sink,
                      QString("tone%1").arg(tones[i].frequency)};
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.setChildProcessModifier(DieWithParent);
    m_process.start("ffmpeg", arguments);
    if (!m_process.waitForStarted())
        return;
    // Back only once the server plays every stream: a loaded machine may take seconds to start
    // ffmpeg, and a recording begun before would hear silence.
    const QByteArray owner = "application.process.id = \"" + QByteArray::number(m_process.processId()) + '"';
    const QDeadlineTimer deadline(kStartTimeoutMs);
    while (!deadline.hasExpired() && IsRunning()) {
        const ProcessResult listed = RunProcess("pactl", {"list", "sink-inputs"}, 5000);
        if (listed.standardOutput.count(owner) >= qsizetype(tones.size()))
            return;
        m_process.waitForFinished(20);
    }
}

TonePlayer::~TonePlayer()
{
    m_process.kill();
    m_process.waitForFinished();
}

}  // namespace vtest
