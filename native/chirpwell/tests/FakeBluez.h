#pragma once
// Drives the fake BlueZ of a private system bus: adds devices, decides how their profile calls
// answer, changes their properties and reads back the calls they received.

#include "PrivateSystemBus.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <string>
#include <vector>

namespace chirpwelltest {

inline constexpr const char* kAudioSourceUuid = "0000110a-0000-1000-8000-00805f9b34fb";

class FakeBluez {
public:
    // Adds the adapter "hci0".
    explicit FakeBluez(vtest::PrivateSystemBus& bus);

    // An unpaired device without UUIDs; returns its object path.
    QString AddDevice(const QString& address, const QString& alias);
    // A paired phone: the mock's PairDevice gives it a phone's UUIDs, the audio source among them.
    QString AddPhone(const QString& address, const QString& alias);

    // Forgets the device, as the adapter's RemoveDevice does.
    void RemoveDevice(const QString& path);
    // Sets Device1 properties and emits PropertiesChanged, as BlueZ does.
    void UpdateProperties(const QString& path, const QVariantMap& properties);
    // The device went out of range: Connected false.
    void LoseRange(const QString& path) { UpdateProperties(path, {{"Connected", false}}); }

    enum class Answer { Succeed, Fail };
    // ConnectProfile sets Connected true, DisconnectProfile false (each with PropertiesChanged),
    // or they raise org.bluez.Error.Failed.
    void AnswerConnectProfile(const QString& path, Answer answer);
    void AnswerDisconnectProfile(const QString& path, Answer answer);

    // The arguments of every call of method the device received, in order.
    std::vector<QVariantList> Calls(const QString& path, const QString& method);

    // Whether the last call through this driver failed, and why.
    const QString& Error() const { return m_error; }

private:
    QVariantList Call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments);

    vtest::PrivateSystemBus& m_bus;
    QString m_error;
};

// UTF-16 text as the library takes it, and back.
std::u16string Utf16(const QString& text);
QString FromUtf16(const char16_t* text);

}  // namespace chirpwelltest
