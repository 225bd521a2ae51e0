/*
 * Runs a dbus-daemon and, on request, a python-dbusmock process as children, then points
 * DBUS_SYSTEM_BUS_ADDRESS at the new bus. The daemon comes first because the mock needs the
 * address it prints. Either start step leaves its reason in m_error, and the constructor then
 * stops both children without touching the environment. The destructor relies on this: an empty
 * m_error together with a known address means the variable was changed and has to be put back.
 */
#include "PrivateSystemBus.h"

#include "TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDeadlineTimer>

#include <signal.h>
#include <sys/prctl.h>

namespace vtest {

namespace {

constexpr int kStartTimeoutMs = 20000;

// Children die with the test process, so a crashed test leaves no bus or mock behind.
void DieWithParent()
{
    // Runs in the child between fork and exec. Linux ties this signal to the thread that started
    // the child, so that thread has to outlive the bus.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
}

}  // namespace

PrivateSystemBus::PrivateSystemBus(Services services)
{
    if (!m_dir.isValid()) {
        m_error = "no temporary folder";
        return;
    }
    if (!StartDaemon() || (services == Services::FakeBluez && !StartFakeBluez())) {
        Stop();
        return;
    }
    // qgetenv gives an empty value both for an unset and for an empty variable, so the flag keeps
    // the two apart for the destructor.
    m_hadAddress = qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS");
    m_previousAddress = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
}

PrivateSystemBus::~PrivateSystemBus()
{
    Stop();
    if (!m_error.isEmpty() || m_address.isEmpty())
        return;
    if (m_hadAddress)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_previousAddress);
    else
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

QDBusConnection PrivateSystemBus::Connection() const
{
    return QDBusConnection(m_connectionName);
}

bool PrivateSystemBus::StartDaemon()
{
    // The session configuration lets the test's own user do everything; the socket lies in the
    // private folder.
    m_daemon.setStandardErrorFile(m_dir.filePath("daemon.log"));
    m_daemon.setChildProcessModifier(DieWithParent);
    m_daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address", "--nopidfile",
                                   "--address=unix:path=" + m_dir.filePath("bus")});
    const QDeadlineTimer deadline(kStartTimeoutMs);
    // Waits for one full line on standard output, the address. The wait fails when the daemon
    // exits, and also once remainingTime() has dropped to 0.
    while (!m_daemon.canReadLine()) {
        if (!m_daemon.waitForReadyRead(int(deadline.remainingTime())) && !m_daemon.canReadLine()) {
            m_error = "dbus-daemon did not start: " + QString::fromUtf8(ReadFile(m_dir.filePath("daemon.log")));
            return false;
        }
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    // Qt keeps connections by name for the whole process and would hand back an existing one, so
    // the address makes the name differ from bus to bus.
    m_connectionName = "vtest-system-bus-" + m_address;
    QDBusConnection connection = QDBusConnection::connectToBus(m_address, m_connectionName);
    if (!connection.isConnected()) {
        m_error = "cannot connect to the private bus: " + connection.lastError().message();
        return false;
    }
    return true;
}

bool PrivateSystemBus::StartFakeBluez()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", m_address);
    // Names a socket that this class never creates, which keeps the mock off the user's real
    // session bus.
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_dir.filePath("no-session-bus"));
    m_mock.setProcessEnvironment(environment);
    m_mock.setStandardOutputFile(QProcess::nullDevice());
    m_mock.setStandardErrorFile(m_dir.filePath("mock.log"));
    m_mock.setChildProcessModifier(DieWithParent);
    // Debian's python3-dbusmock belongs to the system's interpreter, whatever python3 PATH finds.
    m_mock.start("/usr/bin/python3", {"-m", "dbusmock", "--system", "--template", "bluez5"});
    QDBusConnectionInterface* bus = Connection().interface();
    const QDeadlineTimer deadline(kStartTimeoutMs);
    // waitForFinished(20) serves as the pause between two polls and also notices at once when the
    // mock ends early.
    while (!bus->isServiceRegistered("org.bluez").value()) {
        if (m_mock.state() == QProcess::NotRunning || m_mock.waitForFinished(20) || deadline.hasExpired()) {
            m_error = "the fake BlueZ did not start: " + QString::fromUtf8(ReadFile(m_dir.filePath("mock.log")));
            return false;
        }
    }
    return true;
}

void PrivateSystemBus::Stop()
{
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
    // The mock is a client of the bus, so it ends before the daemon. After a failed start this
    // runs again from the destructor and skips what has already ended.
    for (QProcess* process : {&m_mock, &m_daemon}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished();
        }
    }
}

}  // namespace vtest
