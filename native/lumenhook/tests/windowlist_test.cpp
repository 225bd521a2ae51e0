// The window list and titles, on a private display without a window manager and under openbox.
#include "ListHelpers.h"
#include "Lumenhook.h"
#include "PrivateDisplay.h"
#include "XTestWindow.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using lhtest::CaptureWindows;
using lhtest::Handle;
using lhtest::Title;

// A display with or without openbox, for one test.
class WindowListTest : public ::testing::TestWithParam<bool> {
protected:
    // The display is created here and not as a plain member because its options depend on the test
    // parameter: true asks for a window manager.
    void SetUp() override
    {
        vtest::PrivateDisplayOptions options;
        options.windowManager = GetParam();
        m_display = std::make_unique<vtest::PrivateDisplay>(options);
        ASSERT_TRUE(m_display->IsRunning()) << m_display->Error();
    }

    // Creates a window without mapping it and keeps it until the test ends. The returned reference
    // stays valid while the vector grows, because the vector moves only the pointers. EXPECT is
    // used since ASSERT cannot stand in a function that returns a value.
    vtest::XTestWindow& Window(const vtest::XTestWindowOptions& options)
    {
        m_windows.push_back(std::make_unique<vtest::XTestWindow>(options));
        EXPECT_TRUE(m_windows.back()->IsValid()) << m_windows.back()->Error();
        return *m_windows.back();
    }

    vtest::XTestWindow& MappedWindow(const std::string& title)
    {
        vtest::XTestWindowOptions options;
        options.title = title;
        vtest::XTestWindow& window = Window(options);
        EXPECT_TRUE(window.Map()) << title;
        return window;
    }

    bool Managed() const { return GetParam(); }

private:
    // Declared before the windows on purpose: members are destroyed in reverse order, so the
    // windows go while their display still runs.
    std::unique_ptr<vtest::PrivateDisplay> m_display;
    std::vector<std::unique_ptr<vtest::XTestWindow>> m_windows;
};

std::string ManagerName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "UnderOpenbox" : "WithoutWindowManager";
}

// One row of the table below. The rows are filled by position, so a new field in the middle shifts
// the values of every row after it.
struct WindowKind {
    const char* kind;
    std::string title;
    bool map = true;
    bool iconify = false;        // needs a window manager
    bool ownedByFirst = false;   // WM_TRANSIENT_FOR the first window of the table
    std::string type;            // _NET_WM_WINDOW_TYPE
    bool overrideRedirect = false;
    vtest::TitleProperties titleProperties = vtest::TitleProperties::Both;
    std::string titleReadBack;  // empty: not listed
};

TEST_P(WindowListTest, ListsTheWindowsAUserCanPick)
{
    // The first row must stay an ordinary window, as the transient row names it as its owner. The
    // last two rows set only one of the two title properties, so each source is read on its own.
    // Five of these twelve rows are expected in the list.
    std::vector<WindowKind> table{
        {"titled normal window", "Normal", true, false, false, "", false,
         vtest::TitleProperties::Both, "Normal"},
        {"untitled", "", true, false, false, "", false, vtest::TitleProperties::Both, ""},
        {"unmapped", "Unmapped", false, false, false, "", false, vtest::TitleProperties::Both, ""},
        {"transient for another", "Transient", true, false, true, "", false,
         vtest::TitleProperties::Both, ""},
        {"UTILITY type", "Utility", true, false, false, "_NET_WM_WINDOW_TYPE_UTILITY", false,
         vtest::TitleProperties::Both, ""},
        {"DOCK type", "Dock", true, false, false, "_NET_WM_WINDOW_TYPE_DOCK", false,
         vtest::TitleProperties::Both, ""},
        {"TOOLTIP type", "Tooltip", true, false, false, "_NET_WM_WINDOW_TYPE_TOOLTIP", false,
         vtest::TitleProperties::Both, ""},
        {"DIALOG without owner", "Dialog", true, false, false, "_NET_WM_WINDOW_TYPE_DIALOG", false,
         vtest::TitleProperties::Both, "Dialog"},
        {"NORMAL type", "Typed", true, false, false, "_NET_WM_WINDOW_TYPE_NORMAL", false,
         vtest::TitleProperties::Both, "Typed"},
        {"override-redirect", "Popup", true, false, false, "", true, vtest::TitleProperties::Both,
         ""},
        {"UTF-8 title", "Überwachung – Kamera 3", true, false, false, "", false,
         vtest::TitleProperties::NetWmNameOnly, "Überwachung – Kamera 3"},
        {"Latin-1 WM_NAME only", "Straße Café", true, false, false, "", false,
         vtest::TitleProperties::WmNameOnly, "Straße Café"},
    };
    // Iconifying needs a manager, so this row exists only under openbox. Unlike the window that
    // was never mapped, an iconified one is still expected in the list, which raises the expected
    // number from five to six.
    if (Managed())
        table.push_back({"iconified", "Iconified", true, true, false, "", false,
                         vtest::TitleProperties::Both, "Iconified"});

    std::vector<vtest::XTestWindow*> windows;
    for (const WindowKind& row : table) {
        vtest::XTestWindowOptions options;
        options.title = row.title;
        options.titleProperties = row.titleProperties;
        options.windowType = row.type;
        options.overrideRedirect = row.overrideRedirect;
        // Takes the id of row 0, so that row must already be created; the flag cannot be set on
        // the first row, where the vector is still empty.
        if (row.ownedByFirst)
            options.transientFor = windows.front()->Id();
        vtest::XTestWindow& window = Window(options);
        if (row.map) {
            ASSERT_TRUE(window.Map()) << row.kind;
        }
        if (row.iconify) {
            ASSERT_TRUE(window.Iconify()) << row.kind;
        }
        windows.push_back(&window);
    }

    // Read once after all windows exist, so the rows are judged together and each window also has
    // to be told apart from the others.
    const std::vector<HWND> listed = CaptureWindows();
    size_t expected = 0;
    for (size_t i = 0; i < table.size(); ++i) {
        const bool isListed =
            std::find(listed.begin(), listed.end(), Handle(windows[i]->Id())) != listed.end();
        // An empty titleReadBack means that the window must be absent, so one field decides both
        // the listing and the title.
        EXPECT_EQ(isListed, !table[i].titleReadBack.empty()) << table[i].kind;
        if (!table[i].titleReadBack.empty()) {
            ++expected;
            // The handle is the client window itself (not a frame): its title reads back.
            EXPECT_EQ(Title(Handle(windows[i]->Id())), table[i].titleReadBack) << table[i].kind;
        }
    }
    // Every expected window was searched for above, so an equal count leaves no room for an extra
    // entry.
    EXPECT_EQ(listed.size(), expected) << "nothing else is listed, frames included";
}

TEST_P(WindowListTest, RaisedWindowComesFirst)
{
    vtest::XTestWindow& b = MappedWindow("B");
    vtest::XTestWindow& a = MappedWindow("A");
    // The list runs from the top of the stack down. A was mapped last and comes first; raising B
    // then turns the order round. Comparing whole vectors checks the order and the absence of
    // other windows at once.
    EXPECT_EQ(CaptureWindows(), (std::vector<HWND>{Handle(a.Id()), Handle(b.Id())}));
    ASSERT_TRUE(b.Raise());
    EXPECT_EQ(CaptureWindows(), (std::vector<HWND>{Handle(b.Id()), Handle(a.Id())}));
}

TEST_P(WindowListTest, UnmappedAndDestroyedWindowsLeaveTheList)
{
    vtest::XTestWindow& kept = MappedWindow("Kept");
    vtest::XTestWindow& hidden = MappedWindow("Hidden");
    vtest::XTestWindow& gone = MappedWindow("Gone");
    // Shows that all three were listed before, so their later absence comes from the unmapping and
    // the destruction.
    ASSERT_EQ(CaptureWindows().size(), 3u);
    ASSERT_TRUE(hidden.Unmap());
    ASSERT_TRUE(gone.Destroy());
    EXPECT_EQ(CaptureWindows(), std::vector<HWND>{Handle(kept.Id())});
    // The handle of a destroyed window gives an empty title.
    EXPECT_EQ(Title(Handle(gone.Id())), "");
}

// Runs each parameterised test twice, once without and once with the window manager.
INSTANTIATE_TEST_SUITE_P(Lumenhook, WindowListTest, ::testing::Bool(), ManagerName);

class WindowListPlain : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_display.IsRunning()) << m_display.Error(); }

    // The fixture keeps the window alive, so a caller may ignore the returned reference, as the
    // next test does.
    vtest::XTestWindow& MappedWindow(const std::string& title)
    {
        vtest::XTestWindowOptions options;
        options.title = title;
        m_windows.push_back(std::make_unique<vtest::XTestWindow>(options));
        EXPECT_TRUE(m_windows.back()->Map()) << title;
        return *m_windows.back();
    }

    vtest::PrivateDisplay m_display;
    std::vector<std::unique_ptr<vtest::XTestWindow>> m_windows;
};

// Callers first ask for the count with a null array, then pass an array of that size. The checks
// also cover arrays that are too small and a missing count.
TEST_F(WindowListPlain, TwoCallPattern)
{
    for (int i = 0; i < 5; ++i)
        MappedWindow("Window " + std::to_string(i));
    MappedWindow("");  // matches nothing
    const std::vector<HWND> all = CaptureWindows();
    ASSERT_EQ(all.size(), 5u);

    int32_t count = -1;
    EXPECT_EQ(WGC_EnumCaptureWindows(nullptr, 0, &count), 1);
    EXPECT_EQ(count, 5);

    // Marks the slots of the array, so that one the call never wrote can be told from one it
    // filled.
    HWND* const sentinel = reinterpret_cast<HWND*>(0x5A5A5A5A);
    std::vector<HWND> outputs(5, sentinel);
    count = -1;
    EXPECT_EQ(WGC_EnumCaptureWindows(outputs.data(), 3, &count), 1);
    // With an array, the count is the number of handles copied: 3 here, not the 5 that exist. They
    // are the first three of the full list, and slot 3 keeps its mark.
    EXPECT_EQ(count, 3);
    EXPECT_EQ(std::vector<HWND>(outputs.begin(), outputs.begin() + 3),
              std::vector<HWND>(all.begin(), all.begin() + 3));
    EXPECT_EQ(outputs[3], sentinel);

    // An array with no room, or a negative capacity, counts everything and copies nothing.
    for (int32_t capacity : {0, -4}) {
        std::fill(outputs.begin(), outputs.end(), sentinel);
        count = -1;
        EXPECT_EQ(WGC_EnumCaptureWindows(outputs.data(), capacity, &count), 1);
        EXPECT_EQ(count, 5) << capacity;
        EXPECT_EQ(outputs, std::vector<HWND>(5, sentinel)) << capacity;
    }

    // The count is the one output that must be given: without it the call returns 0, yet sets no
    // error text.
    EXPECT_EQ(WGC_EnumCaptureWindows(outputs.data(), 5, nullptr), 0);
    EXPECT_STREQ(WGC_GetLastError(), "");
}

TEST_F(WindowListPlain, TitlesAreCutAtCharacterBoundaries)
{
    const HWND window = Handle(MappedWindow("Überwachung").Id());
    char buffer[64];
    struct Case {
        int size;
        int result;
        const char* text;
    };
    // The size includes the terminating zero, and "Ü" takes two bytes. Size 2 leaves room for one
    // byte, so nothing fits and the result is 0; size 3 holds "Ü", size 4 "Üb". A shortened title
    // still counts as success.
    for (const Case& c : {Case{1, 0, ""}, Case{2, 0, ""}, Case{3, 1, "Ü"}, Case{4, 1, "Üb"},
                          Case{64, 1, "Überwachung"}}) {
        // Refilled for each case so that text left by the case before cannot pass as the result.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(WGC_GetWindowTitle(window, buffer, c.size), c.result) << c.size;
        EXPECT_STREQ(buffer, c.text) << c.size;
    }
    // Size 0 has no room even for the terminator, so the buffer must stay untouched, while size 1
    // above receives an empty string.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(WGC_GetWindowTitle(window, buffer, 0), 0);
    EXPECT_EQ(buffer[0], 'x');
    EXPECT_EQ(WGC_GetWindowTitle(window, nullptr, 64), 0);
    EXPECT_EQ(WGC_GetWindowTitle(nullptr, buffer, 64), 0);
    // X window ids have 32 bits, so this value cannot name a window; its lower 32 bits are all
    // zero.
    EXPECT_EQ(WGC_GetWindowTitle(reinterpret_cast<HWND>(uintptr_t{1} << 40), buffer, 64), 0);
    EXPECT_STREQ(WGC_GetLastError(), "");
}

TEST_F(WindowListPlain, LongTitlesAreReadUpTo511Bytes)
{
    // The limit of 511 bytes falls inside the 256th "ä". Only 255 whole characters fit, which is
    // 510 bytes. The buffer of 1024 bytes is larger than the title, so the cut does not come from
    // the buffer.
    std::string title;
    for (int i = 0; i < 300; ++i)
        title += "ä";  // two bytes each: 600 bytes
    const HWND window = Handle(MappedWindow(title).Id());
    std::vector<char> buffer(1024);
    ASSERT_EQ(WGC_GetWindowTitle(window, buffer.data(), static_cast<int32_t>(buffer.size())), 1);
    EXPECT_EQ(std::string(buffer.data()), title.substr(0, 510));
}

// What a window manager leaves behind when it ends without cleaning up.
TEST_F(WindowListPlain, StaleManagerListIsIgnored)
{
    vtest::XTestWindow& lower = MappedWindow("Lower");
    vtest::XTestWindow& upper = MappedWindow("Upper");
    vtest::XTestWindow& checkWindow = MappedWindow("");
    // Destroying the window leaves an id that names nothing, as a check window does once its
    // manager has gone.
    const xcb_window_t dead = checkWindow.Id();
    ASSERT_TRUE(checkWindow.Destroy());

    // A null name makes xcb use DISPLAY, which must point to the private display here.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The 0 lets the server create the atom if it is missing. The reply belongs to the caller and
    // has to be freed.
    const auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply->atom;
        free(reply);
        return value;
    };
    // The stacking property runs from bottom to top, so this order claims that Lower is on top. A
    // reader that believed it would return Lower first, the reverse of what is expected below.
    const xcb_window_t staleOrder[] = {upper.Id(), lower.Id()};  // bottom first: wrong now
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_SUPPORTING_WM_CHECK"),
                        XCB_ATOM_WINDOW, 32, 1, &dead);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_CLIENT_LIST_STACKING"),
                        XCB_ATOM_WINDOW, 32, 2, staleOrder);
    // Property changes have no reply and may still wait in the buffer. The server handles one
    // connection's requests in order, so this reply proves that both are in place before the list
    // is read.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    EXPECT_EQ(CaptureWindows(), (std::vector<HWND>{Handle(upper.Id()), Handle(lower.Id())}));
    xcb_disconnect(c);
}

// A reparenting window manager that publishes no stacking list: its frames hold the clients.
TEST_F(WindowListPlain, FramesOfAManagerWithoutListGiveTheirClients)
{
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t value = reply->atom;
        free(reply);
        return value;
    };
    // Creates and maps a plain window inside the given parent. Every level must be mapped, or the
    // client inside would not be viewable.
    const auto create = [&](xcb_window_t parent) {
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, parent, 0, 0, 100, 80, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c, window);
        return window;
    };
    // frame > border > client; only the client has WM_STATE and a title.
    const xcb_window_t frame = create(screen->root);
    const xcb_window_t border = create(frame);
    const xcb_window_t client = create(border);
    // WM_STATE holds two values: 1 for the normal state, then the icon window, none here. The
    // property's type is the atom WM_STATE itself.
    const uint32_t normalState[] = {1, XCB_WINDOW_NONE};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, atom("WM_STATE"), atom("WM_STATE"), 32, 2,
                        normalState);
    const char title[] = "Framed";
    // The length leaves out the terminating zero, since property text is counted and not
    // terminated.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, client, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof title - 1, title);
    // Waits for a reply so that the whole tree and its properties exist before the list is read.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    // Only the client, two levels below the root's child list entry, is expected; neither the
    // frame nor the border may appear.
    EXPECT_EQ(CaptureWindows(), std::vector<HWND>{Handle(client)});
    EXPECT_EQ(Title(Handle(client)), "Framed");
    // Closing the connection destroys the windows created through it, so it has to follow the
    // checks.
    xcb_disconnect(c);
}

}  // namespace
