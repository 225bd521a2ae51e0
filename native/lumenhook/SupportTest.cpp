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
    xcb_prefetch_extension_data(c, &xcb_composite_id);
    xcb_prefetch_extension_data(c, &xcb_damage_id);
    xcb_prefetch_extension_data(c, &xcb_xfixes_id);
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
    return composite && (composite->major_version > 0 || composite->minor_version >= 2) && damage &&
           xfixes && xfixes->major_version >= 2;
}

const xcb_visualtype_t* RootVisual(const XConnection& x)
{
    const xcb_screen_t& screen = x.Screen();
    for (auto depth = xcb_screen_allowed_depths_iterator(&screen); depth.rem > 0;
         xcb_depth_next(&depth)) {
        for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem > 0;
             xcb_visualtype_next(&visual)) {
            if (visual.data->visual_id == screen.root_visual)
                return visual.data;
        }
    }
    return nullptr;
}

bool StoredAt32Bits(const XConnection& x, uint8_t depth)
{
    const xcb_setup_t* setup = xcb_get_setup(x.Get());
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem > 0;
         xcb_format_next(&format)) {
        if (format.data->depth == depth)
            return format.data->bits_per_pixel == 32;
    }
    return false;
}

bool HasBgraRootVisual(const XConnection& x)
{
    const uint8_t depth = x.Screen().root_depth;
    const xcb_visualtype_t* visual = RootVisual(x);
    return (depth == 24 || depth == 32) && visual && StoredAt32Bits(x, depth) &&
           xcb_get_setup(x.Get())->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
           visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 && visual->blue_mask == 0xFF;
}

}  // namespace

bool DisplaySupportsCapture(const XConnection& x)
{
    return HasBgraRootVisual(x) && HasExtensions(x);
}

}  // namespace lumenhook
