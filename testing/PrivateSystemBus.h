#pragma once
// A private D-Bus bus that stands in for the system bus during one test, optionally with a fake
// BlueZ on it.
//
// The bus is a dbus-daemon of its own that listens in a private folder; DBUS_SYSTEM_BUS_ADDRESS
// names it while it lives (the previous value comes back after), so code that opens "the system
// bus" reaches it and never the machine's real one. The fake BlueZ is python-dbusmock's "bluez5"
// template; its org.bluez.Mock methods add adapters and devices. Only the processes started here
// are ended.

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace vtest {

class PrivateSystemBus {
public:
    enum class Services { None, FakeBluez };
    explicit PrivateSystemBus(Services services = Services::FakeBluez);
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // False when the bus or the fake BlueZ did not start; Error() says why.
    bool IsRunning() const { return m_error.isEmpty(); }
    const QString& Error() const { return m_error; }
    // The address DBUS_SYSTEM_BUS_ADDRESS holds while the bus lives.
    const QString& Address() const { return m_address; }
    // The test's own connection to the bus.
    QDBusConnection Connection() const;

private:
    bool StartDaemon();
    bool StartFakeBluez();
    void Stop();

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QProcess m_mock;
    QString m_error;
    QString m_address;
    QString m_connectionName;
    bool m_hadAddress = false;
    QByteArray m_previousAddress;
};

}  // namespace vtest
