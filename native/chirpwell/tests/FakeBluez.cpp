/*
 * Scripts the mock BlueZ with blocking D-Bus calls that all pass through Call. Requests to the
 * root object add the adapter and add and pair devices; requests to a device's own object install
 * methods, change properties and fetch its call log. The answer to a profile call is a piece of
 * Python handed over in advance, which runs only when the library makes that call. Each call
 * overwrites the stored error, so a caller has to check Error() before the next step.
 */
#include "FakeBluez.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>

namespace chirpwelltest {

namespace {

constexpr const char* kBluez = "org.bluez";
constexpr const char* kMockInterface = "org.bluez.Mock";
constexpr const char* kObjectMockInterface = "org.freedesktop.DBus.Mock";
constexpr const char* kDeviceInterface = "org.bluez.Device1";

// The Python that the mock runs for a profile call.
QString ProfileCode(bool connected, FakeBluez::Answer answer)
{
    // The raised error leaves Connected as it was, so a failed profile call brings no property
    // change.
    if (answer == FakeBluez::Answer::Fail)
        return "raise dbus.exceptions.DBusException('profile unavailable', name='org.bluez.Error.Failed')";
    return QString("self.UpdateProperties('org.bluez.Device1', {'Connected': dbus.Boolean(%1)})")
        .arg(connected ? "True" : "False");
}

}  // namespace

FakeBluez::FakeBluez(vtest::PrivateSystemBus& bus) : m_bus(bus)
{
    Call("/", kMockInterface, "AddAdapter", {"hci0", "examiner-pc"});
}

QString FakeBluez::AddDevice(const QString& address, const QString& alias)
{
    const QVariantList reply = Call("/", kMockInterface, "AddDevice", {"hci0", address, alias});
    return reply.isEmpty() ? QString() : reply.first().toString();
}

QString FakeBluez::AddPhone(const QString& address, const QString& alias)
{
    const QString path = AddDevice(address, alias);
    // Runs even if AddDevice failed, and replaces its error; an empty path is what still tells of
    // that failure.
    Call("/", kMockInterface, "PairDevice", {"hci0", address, 5898764});
    return path;
}

void FakeBluez::RemoveDevice(const QString& path)
{
    // Sent as an object path, since a plain QString would be marshalled as a string and not match
    // the method's signature.
    Call("/org/bluez/hci0", "org.bluez.Adapter1", "RemoveDevice", {QVariant::fromValue(QDBusObjectPath(path))});
}

void FakeBluez::UpdateProperties(const QString& path, const QVariantMap& properties)
{
    Call(path, kObjectMockInterface, "UpdateProperties", {kDeviceInterface, properties});
}

void FakeBluez::AnswerConnectProfile(const QString& path, Answer answer)
{
    Call(path, kObjectMockInterface, "AddMethod",
         {kDeviceInterface, "ConnectProfile", "s", "", ProfileCode(true, answer)});
}

void FakeBluez::AnswerDisconnectProfile(const QString& path, Answer answer)
{
    Call(path, kObjectMockInterface, "AddMethod",
         {kDeviceInterface, "DisconnectProfile", "s", "", ProfileCode(false, answer)});
}

std::vector<QVariantList> FakeBluez::Calls(const QString& path, const QString& method)
{
    std::vector<QVariantList> calls;
    const QVariantList reply = Call(path, kObjectMockInterface, "GetCalls", {});
    // A failed query looks like a device without calls; Error() tells the two apart.
    if (reply.isEmpty())
        return calls;
    // a(tsav): time stamp, method name, arguments.
    const QDBusArgument log = reply.first().value<QDBusArgument>();
    log.beginArray();
    while (!log.atEnd()) {
        quint64 time = 0;
        QString name;
        QVariantList arguments;
        log.beginStructure();
        // All three fields are extracted for other methods too, because only extraction moves the
        // reader on to the next entry.
        log >> time >> name >> arguments;
        log.endStructure();
        if (name == method)
            calls.push_back(arguments);
    }
    log.endArray();
    return calls;
}

QVariantList FakeBluez::Call(const QString& path, const QString& interface, const QString& method,
                             const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kBluez, path, interface, method);
    call.setArguments(arguments);
    const QDBusMessage reply = m_bus.Connection().call(call);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        m_error = method + ": " + reply.errorMessage();
        return {};
    }
    m_error.clear();
    // Also empty when a method succeeds without return values, so only m_error shows whether a
    // call failed.
    return reply.arguments();
}

std::u16string Utf16(const QString& text)
{
    return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
}

QString FromUtf16(const char16_t* text)
{
    return QString::fromUtf16(text);
}

}  // namespace chirpwelltest
