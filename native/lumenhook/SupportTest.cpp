/*
 * Decides whether an X display can be captured: the root visual's pixel layout is judged from the
 * setup data the connection already holds, and only if it fits are the extensions and their
 * versions asked of the server. The layout test joins two lookups, one for the colour masks of a
 * visual and one for the storage of its depth. Both lookups return pointers into data they do not
 * own, so callers must not free them.
 */
#include "SupportTest.h"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/xfixes.h>

namespace lumenhook {

namespace {

bool Present(const XConnection& x, xcb_extension_t* extension)
{
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(x.Get(), extension);
    return data && data->present;
}

bool HasExtensions(const XConnection& x)
{
    xcb_connection_t* c = x.Get();
    // Sends the three extension queries together, so the first Present call waits for one round
    // trip instead of each call paying its own.
    xcb_prefetch_extension_data(c, &xcb_composite_id);
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
    // Must come before the version queries: xcb shuts the connection down when a request is made
    // for an extension the server lacks.
    if (!Present(x, &xcb_composite_id) || !Present(x, &xcb_damage_id) || !Present(x, &xcb_xfixes_id))
        return false;
    const auto compositeCookie = xcb_composite_query_version(c, 0, 4);
    const auto damageCookie = xcb_damage_query_version(c, 1, 1);
    const auto xfixesCookie = xcb_xfixes_query_version(c, 5, 0);
    XReply<xcb_composite_query_version_reply_t> composite(
        xcb_composite_query_version_reply(c, compositeCookie, nullptr));
    XReply<xcb_damage_query_version_reply_t> damage(
        xcb_damage_query_version_reply(c, damageCookie, nullptr));
    XReply<xcb_xfixes_query_version_reply_t> xfixes(
        xcb_xfixes_query_version_reply(c, xfixesCookie, nullptr));
    // A missing reply fails the test. Composite 0.1 is refused, while 0.2, 0.4 and 1.0 pass.
    return composite && (composite->major_version > 0 || composite->minor_version >= 2) && damage &&
           xfixes && xfixes->major_version >= 2;
}

bool HasBgraRootVisual(const XConnection& x)
{
    const uint8_t depth = x.Screen().root_depth;
    return (depth == 24 || depth == 32) && IsBgraLayout(x, x.Screen().root_visual, depth);
}

}  // namespace

const xcb_visualtype_t* FindVisual(const XConnection& x, xcb_visualid_t visual)
{
    for (auto depth = xcb_screen_allowed_depths_iterator(&x.Screen()); depth.rem > 0;
         xcb_depth_next(&depth)) {
        for (auto type = xcb_depth_visuals_iterator(depth.data); type.rem > 0;
             xcb_visualtype_next(&type)) {
            if (type.data->visual_id == visual)
                return type.data;
        }
    }
    return nullptr;
}

const xcb_format_t* PixmapFormat(const XConnection& x, uint8_t depth)
{
    // The format belongs to the connection's setup and is gone once the connection closes.
    for (auto format = xcb_setup_pixmap_formats_iterator(xcb_get_setup(x.Get())); format.rem > 0;
         xcb_format_next(&format)) {
        if (format.data->depth == depth)
            return format.data;
    }
    return nullptr;
}

bool IsBgraLayout(const XConnection& x, xcb_visualid_t visual, uint8_t depth)
{
    // Depth alone does not settle the storage: a server may pack depth 24 into 24 bits per pixel.
    // With these masks and byte order, the pixel 0x00112233 lies in memory as 33 22 11 00, that is
    // blue, green, red and the unused byte.
    const xcb_visualtype_t* type = FindVisual(x, visual);
    const xcb_format_t* format = PixmapFormat(x, depth);
    return type && format && format->bits_per_pixel == 32 &&
           xcb_get_setup(x.Get())->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
           type->red_mask == 0xFF0000 && type->green_mask == 0xFF00 && type->blue_mask == 0xFF;
}

bool DisplaySupportsCapture(const XConnection& x)
{
    return HasBgraRootVisual(x) && HasExtensions(x);
}

}  // namespace lumenhook
