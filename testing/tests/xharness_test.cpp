// The X harness: private displays that never collide, and test windows whose pixels, states and
// cursor are what tests will compute from them.
#include "PrivateDisplay.h"
#include "XTestWindow.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// xcb allocates replies with malloc and leaves them to the caller, so the deleter has to be free,
// not delete. It is a plain function pointer, which is why each use passes &free.
template <typename Reply>
using Owned = std::unique_ptr<Reply, decltype(&free)>;

// A client of the test's own, separate from the one inside XTestWindow, so it sees what the server
// really holds. It connects to whatever DISPLAY names at that moment and must therefore be created
// after the PrivateDisplay.
struct Connection {
    Connection() : c(xcb_connect(nullptr, nullptr)) {}
    ~Connection() { xcb_disconnect(c); }
    xcb_window_t Root() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
    xcb_connection_t* c;
};

// The window's pixels as 0xRRGGBB, row by row.
std::vector<uint32_t> ReadPixels(xcb_connection_t* c, xcb_drawable_t drawable, int x, int y,
                                 int width, int height)
{
    // Asks for all planes in Z format, and waits for the answer. The server refuses a window that
    // is not viewable, so tests map it first.
    Owned<xcb_get_image_reply_t> image(
        xcb_get_image_reply(c,
                            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable,
                                          static_cast<int16_t>(x), static_cast<int16_t>(y),
                                          static_cast<uint16_t>(width),
                                          static_cast<uint16_t>(height), ~0u),
                            nullptr),
        &free);
    // A refused request gives an empty vector; callers notice it through a size check or through
    // at(), which throws.
    if (!image)
        return {};
    // Reads one 32-bit word per pixel with no padding between rows, so pixel (x, y) ends up at
    // index y * width + x.
    const auto* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(image.get()));
    std::vector<uint32_t> pixels(data, data + static_cast<size_t>(width) * height);
    // The top byte is no part of the colour and may hold anything; with it cleared, 0xFF3366CC
    // compares equal to 0x3366CC.
    for (uint32_t& p : pixels)
        p &= 0xFFFFFF;
    return pixels;
}

std::string DisplayVariable()
{
    const char* value = std::getenv("DISPLAY");
    // A std::string must not be built from a null pointer, and the marker also keeps an unset
    // variable apart from an empty one.
    return value ? value : "(unset)";
}

TEST(PrivateDisplay, EachServerHasItsOwnNumberAndDisplayComesBack)
{
    const std::string before = DisplayVariable();
    {
        vtest::PrivateDisplay first;
        ASSERT_TRUE(first.IsRunning()) << first.Error();
        EXPECT_EQ(DisplayVariable(), first.Name());
        {
            vtest::PrivateDisplay second;
            ASSERT_TRUE(second.IsRunning()) << second.Error();
            EXPECT_NE(second.Name(), first.Name());
            EXPECT_EQ(DisplayVariable(), second.Name());
        }
        // The first server still answers: ending the second ended only its own process.
        Connection connection;
        // xcb_connect returns an object even when it fails, so only the error code tells. The
        // connection was opened through DISPLAY after the inner scope closed, so it also depends
        // on the variable naming the first server again.
        EXPECT_EQ(xcb_connection_has_error(connection.c), 0);
    }
    EXPECT_EQ(DisplayVariable(), before);
}

TEST(PrivateDisplay, SwitchesExtensionsOffAsAsked)
{
    vtest::PrivateDisplayOptions options;
    options.disabledExtensions = {"DAMAGE"};
    vtest::PrivateDisplay display(options);
    ASSERT_TRUE(display.IsRunning()) << display.Error();
    Connection connection;
    const auto present = [&](const char* name) {
        Owned<xcb_query_extension_reply_t> reply(
            xcb_query_extension_reply(connection.c,
                                      xcb_query_extension(connection.c, strlen(name), name), nullptr),
            &free);
        // A missing reply counts as an absent extension.
        return reply && reply->present;
    };
    EXPECT_FALSE(present("DAMAGE"));
    // Shows that the query itself works, so that the absence of DAMAGE is not just a failed
    // request.
    EXPECT_TRUE(present("Composite"));
}

TEST(XTestWindow, PaintsSolidColourAndPatternAndRepaintsAfterResize)
{
    vtest::PrivateDisplay display;
    ASSERT_TRUE(display.IsRunning()) << display.Error();
    // Wider and taller than 256 so that the pattern's blue byte changes too.
    vtest::XTestWindowOptions options;
    options.title = "Pattern";
    options.width = 300;
    options.height = 270;
    vtest::XTestWindow window(options);
    ASSERT_TRUE(window.IsValid()) << window.Error();
    ASSERT_TRUE(window.Map());
    Connection connection;

    window.PaintSolid(0x3366CC);
    for (uint32_t pixel : ReadPixels(connection.c, window.Id(), 0, 0, 300, 270))
        ASSERT_EQ(pixel, 0x3366CCu);

    window.PaintPattern();
    std::vector<uint32_t> pixels = ReadPixels(connection.c, window.Id(), 0, 0, 300, 270);
    ASSERT_EQ(pixels.size(), 300u * 270u);
    for (int y = 0; y < 270; ++y)
        for (int x = 0; x < 300; ++x)
            ASSERT_EQ(pixels[y * 300 + x], vtest::XTestWindow::PatternPixel(x, y)) << x << "," << y;
    // Worked by hand: red is 257 mod 256 = 1, green is 258 mod 256 = 2, and blue is 1 * 16 + 1 =
    // 17, or 0x11.
    EXPECT_EQ(vtest::XTestWindow::PatternPixel(257, 258), 0x010211u);

    ASSERT_TRUE(window.Resize(400, 50));
    pixels = ReadPixels(connection.c, window.Id(), 0, 0, 400, 50);
    ASSERT_EQ(pixels.size(), 400u * 50u);
    // The last pixel of the new size. Column 399 lay outside the old width of 300, so the pattern
    // can be there only if the window was painted again after the resize.
    EXPECT_EQ(pixels[49 * 400 + 399], vtest::XTestWindow::PatternPixel(399, 49));
}

TEST(XTestWindow, RepaintsWhatAnotherWindowUncovers)
{
    vtest::PrivateDisplay display;
    ASSERT_TRUE(display.IsRunning()) << display.Error();
    vtest::XTestWindowOptions options;
    options.colour = 0x0000FF;  // what the server fills uncovered parts with before the repaint
    vtest::XTestWindow below(options);
    ASSERT_TRUE(below.Map());
    below.PaintPattern();
    vtest::XTestWindowOptions coverOptions;
    coverOptions.x = 20;
    coverOptions.y = 10;
    coverOptions.width = 60;
    coverOptions.height = 50;
    vtest::XTestWindow cover(coverOptions);
    ASSERT_TRUE(cover.Map());
    Connection connection;
    // The cover spans x 20 to 79 and y 10 to 59, so (40, 30) lies beneath it. If the pattern could
    // be read there already, the wait below would prove nothing.
    ASSERT_NE(ReadPixels(connection.c, below.Id(), 40, 30, 1, 1).at(0),
              vtest::XTestWindow::PatternPixel(40, 30));

    ASSERT_TRUE(cover.Unmap());
    // The repaint runs on the lower window's own thread and may come after Unmap has returned, so
    // the area is read again on each wakeup until all 60 x 50 pixels fit. Coordinates are offset
    // by (20, 10) because the pattern counts from the window's corner.
    EXPECT_TRUE(below.WaitFor([&] {
        const std::vector<uint32_t> pixels = ReadPixels(connection.c, below.Id(), 20, 10, 60, 50);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 60; ++x)
                if (pixels.at(y * 60 + x) != vtest::XTestWindow::PatternPixel(20 + x, 10 + y))
                    return false;
        return true;
    }));
}

TEST(XTestWindow, FlipsItsSquareAndCountsFlips)
{
    vtest::PrivateDisplay display;
    ASSERT_TRUE(display.IsRunning()) << display.Error();
    vtest::XTestWindow window;
    ASSERT_TRUE(window.Map());
    window.PaintSolid(0x000000);
    window.StartFlipping(10, 20, 8, 0xFF0000, 0x00FF00, 5);
    ASSERT_TRUE(window.WaitFor([&] { return window.FlipCount() >= 3; }));
    window.StopFlipping();
    // Read after StopFlipping, so that the count belongs to the colour left on the screen.
    const int flips = window.FlipCount();
    Connection connection;
    const std::vector<uint32_t> square = ReadPixels(connection.c, window.Id(), 10, 20, 8, 8);
    // The square starts in the first colour with a count of 0, so an even count means red and an
    // odd one green: after 3 flips it is green.
    for (uint32_t pixel : square)
        ASSERT_EQ(pixel, flips % 2 == 0 ? 0xFF0000u : 0x00FF00u);
    // Column 9 is just left of the square and must keep the black background.
    EXPECT_EQ(ReadPixels(connection.c, window.Id(), 9, 20, 1, 1).at(0), 0u);
    EXPECT_EQ(window.FlipCount(), flips);
}

TEST(XTestWindow, SetsASolidCursor)
{
    vtest::PrivateDisplay display;
    ASSERT_TRUE(display.IsRunning()) << display.Error();
    vtest::XTestWindowOptions options;
    options.x = 50;
    options.y = 40;
    vtest::XTestWindow window(options);
    ASSERT_TRUE(window.Map());
    window.SetCursorColour(0x12AB34, 8);

    Connection connection;
    // XFixes expects a client to negotiate the version before its other requests.
    Owned<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(connection.c, xcb_xfixes_query_version(connection.c, 5, 0),
                                       nullptr),
        &free);
    ASSERT_TRUE(version);
    // The cursor image is that of the cursor now shown, so the pointer has to be inside the
    // window. (20, 20) is relative to the window, which is at (50, 40) on the screen. The server
    // handles one client's requests in order, so the move comes before the image is fetched.
    xcb_warp_pointer(connection.c, XCB_WINDOW_NONE, window.Id(), 0, 0, 0, 0, 20, 20);
    Owned<xcb_xfixes_get_cursor_image_reply_t> cursor(
        xcb_xfixes_get_cursor_image_reply(connection.c, xcb_xfixes_get_cursor_image(connection.c),
                                          nullptr),
        &free);
    ASSERT_TRUE(cursor);
    EXPECT_EQ(cursor->width, 8);
    EXPECT_EQ(cursor->height, 8);
    const uint32_t* image = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    // Cursor pixels are ARGB, so an opaque one has 0xFF on top. Indexes 0 and 63 are the first and
    // last of the 8 x 8 pixels.
    EXPECT_EQ(image[0], 0xFF12AB34u);
    EXPECT_EQ(image[63], 0xFF12AB34u);
}

TEST(XTestWindow, UnderOpenboxIsFramedIconifiesAndRaises)
{
    vtest::PrivateDisplayOptions options;
    options.windowManager = true;
    vtest::PrivateDisplay display(options);
    ASSERT_TRUE(display.IsRunning()) << display.Error();
    vtest::XTestWindowOptions placed;
    placed.title = "Lower";
    placed.x = 30;
    placed.y = 40;
    vtest::XTestWindow lower(placed);
    // Both windows ask for the same place and differ only in title.
    placed.title = "Upper";
    vtest::XTestWindow upper(placed);
    ASSERT_TRUE(lower.Map());
    ASSERT_TRUE(upper.Map());

    Connection connection;
    Owned<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection.c, xcb_query_tree(connection.c, lower.Id()), nullptr), &free);
    ASSERT_TRUE(tree);
    // Without a window manager's frame, a top-level window's parent is the root.
    EXPECT_NE(tree->parent, connection.Root()) << "openbox reparents into a frame";

    EXPECT_TRUE(lower.Raise());
    EXPECT_TRUE(upper.Iconify());
    // Unmaps a window that is already iconified, so this must succeed from that state too.
    EXPECT_TRUE(upper.Unmap());
}

}  // namespace
