// BTA_GetDevices against the fake BlueZ: which devices are listed, in which order, with which
// names, and what is written into the caller's out.
#include "ChirpwellFixture.h"

#include <QTemporaryDir>

#include <algorithm>

using namespace chirpwelltest;

namespace {

// Fills the caller's id and name arrays with a sentinel, lets BTA_GetDevices write into them and
// checks both what was written and what was left alone. A device takes one fixed-size slot in each
// array, at the same index, and its text ends with a null. A sentinel still standing in the slot
// after the last device shows that nothing ran over. The fixture's tests shape the devices of the
// fake BlueZ first; the last two do without the fixture and take away BlueZ or the bus itself.
constexpr char16_t kSentinel = u'#';

// Caller out for count devices, filled with the sentinel.
struct SlotArrays {
    explicit SlotArrays(size_t count)
        : ids(count * BTA_ID_SLOT_UNITS, kSentinel), names(count * BTA_NAME_SLOT_UNITS, kSentinel)
    {
    }
    // Slot i starts i slot widths into the array. The read stops at the terminator, so ask only
    // for slots that were filled: a run of sentinels has none.
    QString Id(size_t i) const { return FromUtf16(ids.data() + i * BTA_ID_SLOT_UNITS); }
    QString Name(size_t i) const { return FromUtf16(names.data() + i * BTA_NAME_SLOT_UNITS); }
    bool Untouched() const
    {
        return std::all_of(ids.begin(), ids.end(), [](char16_t c) { return c == kSentinel; }) &&
               std::all_of(names.begin(), names.end(), [](char16_t c) { return c == kSentinel; });
    }
    std::vector<char16_t> ids, names;
};

// maxCount is separate from the size of the arrays so that a test can leave spare slots or pass 0
// or less. It must not exceed the count the arrays were made for.
int32_t GetDevices(SlotArrays& out, int32_t maxCount)
{
    return BTA_GetDevices(out.ids.data(), out.names.data(), maxCount);
}

using DevicesTest = ChirpwellTest;

TEST_F(DevicesTest, ListsPairedDevicesThatCanSendAudio)
{
    const QString phone = m_bluez->AddPhone("AA:BB:CC:DD:EE:01", "Examiner's phone");
    // A headset: paired, but it only receives audio.
    const QString headset = m_bluez->AddDevice("AA:BB:CC:DD:EE:02", "Headset");
    m_bluez->UpdateProperties(headset, {{"Paired", true},
                                        {"UUIDs", QStringList{"0000110b-0000-1000-8000-00805f9b34fb",
                                                              "0000111e-0000-1000-8000-00805f9b34fb"}}});
    // A phone that was seen but never paired.
    const QString stranger = m_bluez->AddDevice("AA:BB:CC:DD:EE:03", "Stranger");
    // Has the audio source profile but is not paired, the reverse of the headset: either condition
    // alone is not enough.
    m_bluez->UpdateProperties(stranger, {{"UUIDs", QStringList{kAudioSourceUuid}}});
    ASSERT_TRUE(m_bluez->Error().isEmpty()) << m_bluez->Error().toStdString();

    SlotArrays out(4);
    // Room for four, so it is the filter and not the limit that leaves one of the three devices.
    ASSERT_EQ(GetDevices(out, 4), 1);
    EXPECT_EQ(out.Id(0), phone);
    EXPECT_EQ(out.Name(0), "Examiner's phone");
    EXPECT_EQ(out.ids[BTA_ID_SLOT_UNITS], kSentinel);
    EXPECT_EQ(out.names[BTA_NAME_SLOT_UNITS], kSentinel);
}

TEST_F(DevicesTest, TwoPhonesComeInPathOrderWithTheirAliases)
{
    // Added in the other order, and an alias that differs from the name.
    const QString second = m_bluez->AddPhone("AA:BB:CC:DD:EE:20", "Phone B");
    const QString first = m_bluez->AddPhone("AA:BB:CC:DD:EE:10", "Phone A");
    m_bluez->UpdateProperties(first, {{"Alias", "Desk phone"}});
    // Guards the test itself: the paths must sort against the order of adding, or the order of the
    // list would prove nothing.
    ASSERT_LT(first, second);

    SlotArrays out(2);
    ASSERT_EQ(GetDevices(out, 2), 2);
    EXPECT_EQ(out.Id(0), first);
    EXPECT_EQ(out.Name(0), "Desk phone");
    EXPECT_EQ(out.Id(1), second);
    EXPECT_EQ(out.Name(1), "Phone B");
    EXPECT_EQ(out.Id(0), "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_10");
}

TEST_F(DevicesTest, NameFallsBackToNameThenAddress)
{
    const QString named = m_bluez->AddPhone("AA:BB:CC:DD:EE:01", "Named");
    // An empty alias counts as no alias, so the name is used; the second phone has an empty name
    // too and falls through to its address.
    m_bluez->UpdateProperties(named, {{"Alias", ""}});
    const QString bare = m_bluez->AddPhone("AA:BB:CC:DD:EE:02", "");

    SlotArrays out(2);
    ASSERT_EQ(GetDevices(out, 2), 2);
    EXPECT_EQ(out.Name(0), "Named");
    EXPECT_EQ(out.Name(1), "AA:BB:CC:DD:EE:02");
}

TEST_F(DevicesTest, MaxCountBoundsWhatIsWritten)
{
    m_bluez->AddPhone("AA:BB:CC:DD:EE:01", "One");
    m_bluez->AddPhone("AA:BB:CC:DD:EE:02", "Two");

    // One slot although no device may be written, so that a stray write would land in memory the
    // test can check.
    SlotArrays none(1);
    // Two phones exist, yet the result is 0: it counts what was written, not what is available.
    EXPECT_EQ(GetDevices(none, 0), 0);
    EXPECT_TRUE(none.Untouched());
    EXPECT_EQ(GetDevices(none, -1), 0);
    EXPECT_TRUE(none.Untouched());

    SlotArrays one(2);
    // The second slot exists but is beyond maxCount; the phone that comes first in path order gets
    // the only place.
    ASSERT_EQ(GetDevices(one, 1), 1);
    EXPECT_EQ(one.Id(0), "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01");
    EXPECT_EQ(one.ids[BTA_ID_SLOT_UNITS], kSentinel);
    EXPECT_EQ(one.names[BTA_NAME_SLOT_UNITS], kSentinel);

    // Either array missing means nothing is listed, even with a valid maxCount and the other array
    // present.
    EXPECT_EQ(BTA_GetDevices(nullptr, one.names.data(), 2), 0);
    EXPECT_EQ(BTA_GetDevices(one.ids.data(), nullptr, 2), 0);
}

TEST_F(DevicesTest, LongNamesAreCutToTheSlot)
{
    struct Case {
        const char* what;
        QString alias;
        QString expected;
    };
    const QString ascii300(300, QChar('x'));
    // A character outside the basic plane would be split by the cut: it goes whole.
    const QString split = QString(254, QChar('y')) + QString::fromUtf8("\xF0\x9F\x8E\xA7") + "z";
    // The last text is 254 + 2 + 1 = 257 units long. A cut at 255 would keep just the first half
    // of the pair, so the text ends at 254, one unit short of what would fit.
    const Case cases[] = {
        {"300 characters", ascii300, ascii300.left(255)},
        {"255 characters", ascii300.left(255), ascii300.left(255)},
        {"surrogate pair at the cut", split, split.left(254)},
    };
    for (const Case& c : cases) {
        const QString path = m_bluez->AddPhone("AA:BB:CC:DD:EE:01", "Phone");
        m_bluez->UpdateProperties(path, {{"Alias", c.alias}});
        SlotArrays out(1);
        ASSERT_EQ(GetDevices(out, 1), 1) << c.what;
        EXPECT_EQ(out.Name(0), c.expected) << c.what;
        // The terminator follows the text directly: at index 255 for the first two cases, at 254
        // for the pair.
        EXPECT_EQ(out.names[size_t(c.expected.size())], u'\0') << c.what;
        // The path is shorter than its slot, and the rest of the slot is not padded.
        EXPECT_EQ(out.ids[BTA_ID_SLOT_UNITS - 1], kSentinel) << c.what;
        // The next case adds the same address again and expects to find exactly one device.
        m_bluez->RemoveDevice(path);
    }
}

// Properties of unexpected types are read as missing, never misread: BlueZ's answer is outside
// input.
TEST_F(DevicesTest, PropertiesOfOtherTypesCountAsMissing)
{
    struct Case {
        const char* what;
        QVariantMap properties;
        bool listed;
        QString name;
    };
    // Each case overrides properties of a phone that would otherwise be listed as "Phone". The
    // upper-case UUID has the right type and still matches, as case is ignored.
    const Case cases[] = {
        {"Paired as a text", {{"Paired", "true"}}, false, {}},
        {"Paired as a number", {{"Paired", 1}}, false, {}},
        {"UUIDs as one text", {{"UUIDs", QString(kAudioSourceUuid)}}, false, {}},
        {"UUIDs in upper case", {{"UUIDs", QStringList{QString(kAudioSourceUuid).toUpper()}}}, true, "Phone"},
        {"Alias as a number", {{"Alias", 7}}, true, "Phone"},
        {"Alias and Name as numbers", {{"Alias", 7}, {"Name", 8}}, true, "AA:BB:CC:DD:EE:01"},
    };
    for (const Case& c : cases) {
        const QString path = m_bluez->AddPhone("AA:BB:CC:DD:EE:01", "Phone");
        m_bluez->UpdateProperties(path, c.properties);
        // Had the fake refused the odd value, the phone would keep its own alias and some listed
        // cases would pass untested.
        ASSERT_TRUE(m_bluez->Error().isEmpty()) << c.what << ": " << m_bluez->Error().toStdString();
        SlotArrays out(1);
        ASSERT_EQ(GetDevices(out, 1), c.listed ? 1 : 0) << c.what;
        if (c.listed)
            EXPECT_EQ(out.Name(0), c.name) << c.what;
        else
            EXPECT_TRUE(out.Untouched()) << c.what;
        m_bluez->RemoveDevice(path);
    }
}

// Without BlueZ, or without a bus at all, the list is empty and nothing is written.
TEST(DevicesWithoutBluez, BusWithoutBluezListsNothing)
{
    vtest::PrivateSystemBus bus(vtest::PrivateSystemBus::Services::None);
    ASSERT_TRUE(bus.IsRunning()) << bus.Error().toStdString();
    SlotArrays out(2);
    EXPECT_EQ(GetDevices(out, 2), 0);
    EXPECT_TRUE(out.Untouched());
}

TEST(DevicesWithoutBluez, NoBusListsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray previous = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // Points at a socket that nothing created in the fresh directory, so connecting to the bus
    // fails at once.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus").toUtf8());
    SlotArrays out(2);
    EXPECT_EQ(GetDevices(out, 2), 0);
    EXPECT_TRUE(out.Untouched());
    EXPECT_EQ(BTA_Connect(u"/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01"), BTA_E_FAIL);
    // The variable belongs to the whole process and must be put back for later tests. A null array
    // means it was unset, which differs from set but empty.
    if (previous.isNull())
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    else
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", previous);
}

}  // namespace
