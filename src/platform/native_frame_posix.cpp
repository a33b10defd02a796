/*
 * Measures and places a window's frame on X11 by talking to the server over Qt's own xcb
 * connection, past Qt's scaled coordinates. Placing and checking both start from the frame
 * thickness the window manager announces, since X sizes cover only the area inside the frame:
 * placing subtracts it, checking adds it back. Placing only sends requests, so whether the frame
 * got there is known from a later check. Nothing is kept between calls, and without an xcb
 * connection each public function reports nothing or false.
 */
#include "platform/native_frame.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace miravel::platform {

namespace {

// xcb hands out replies allocated with malloc, so they must go back through free, not delete.
struct Free_Reply {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename Reply>
using Reply_Of = std::unique_ptr<Reply, Free_Reply>;

// The connection belongs to Qt and must not be closed here; null on other platforms such as
// Wayland or offscreen.
xcb_connection_t* Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The 1 asks only for an atom that exists already, so a name nobody has used gives XCB_ATOM_NONE
// instead of being created.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const Reply_Of<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// A property of 32-bit numbers, or nothing when the window has none of at least `count`.
std::optional<std::vector<std::uint32_t>> Numbers(xcb_connection_t* connection, xcb_window_t window,
                                                  const char* name, std::size_t count) {
    const xcb_atom_t atom = Atom(connection, name);
    if (atom == XCB_ATOM_NONE) return std::nullopt;
    const Reply_Of<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection,
        xcb_get_property(connection, 0, window, atom, XCB_ATOM_CARDINAL, 0, std::uint32_t(count)),
        nullptr));
    // The length is in bytes: four numbers need 16. A shorter property is refused, so callers may
    // index up to count - 1 unchecked.
    if (!reply || reply->format != 32 || std::size_t(xcb_get_property_value_length(reply.get())) < 4 * count)
        return std::nullopt;
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // Copied out, because the values lie inside the reply, which is freed on return.
    return std::vector<std::uint32_t>(values, values + count);
}

xcb_window_t Root(xcb_connection_t* connection) {
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The frame's thickness the window manager announces: left, right, top, bottom.
std::optional<std::vector<std::uint32_t>> Frame_Extents(xcb_connection_t* connection, QWidget& window) {
    return Numbers(connection, xcb_window_t(window.winId()), "_NET_FRAME_EXTENTS", 4);
}

}  // namespace

std::optional<Native_Screen> Native_Screen_Of(QWidget& window) {
    xcb_connection_t* connection = Connection();
    // At a ratio of 1 Qt's pixels are the screen's own, so Qt can place the window exactly.
    if (!connection || window.devicePixelRatioF() == 1.0) return std::nullopt;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    Native_Screen native;
    native.geometry = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    // Stays the whole screen when no work area is announced.
    native.available = native.geometry;
    // The work area of the first desktop, as the window manager sets it for every desktop.
    if (const auto area = Numbers(connection, screen->root, "_NET_WORKAREA", 4))
        native.available = QRect(int((*area)[0]), int((*area)[1]), int((*area)[2]), int((*area)[3]))
                               .intersected(native.geometry);
    return native;
}

bool Place_Native_Frame(QWidget& window, const QRect& frame) {
    xcb_connection_t* connection = Connection();
    if (!connection) return false;
    const auto extents = Frame_Extents(connection, window);
    if (!extents) return false;
    const int left = int((*extents)[0]), right = int((*extents)[1]);
    const int top = int((*extents)[2]), bottom = int((*extents)[3]);
    // A frame 747 wide with borders of 1 and 1 leaves 745 for the window. At least 1, as X refuses
    // a zero size and a negative one would turn huge when made unsigned.
    const int width = std::max(1, frame.width() - left - right);
    const int height = std::max(1, frame.height() - top - bottom);
    const xcb_window_t id = xcb_window_t(window.winId());
    // WM_NORMAL_HINTS (ICCCM): the position and size asked for, the size fixed at it, and the
    // frame's top-left corner as the point placed (north-west gravity).
    enum : std::uint32_t { P_Position = 4, P_Size = 8, P_Min_Size = 16, P_Max_Size = 32, P_Win_Gravity = 512 };
    // Fields not set below stay zero, and the flags in the first tell which ones count.
    std::array<std::uint32_t, 18> hints{};
    hints[0] = P_Position | P_Size | P_Min_Size | P_Max_Size | P_Win_Gravity;
    hints[1] = std::uint32_t(frame.x()), hints[2] = std::uint32_t(frame.y());
    hints[3] = std::uint32_t(width), hints[4] = std::uint32_t(height);
    hints[5] = hints[7] = std::uint32_t(width);
    hints[6] = hints[8] = std::uint32_t(height);
    hints[17] = XCB_GRAVITY_NORTH_WEST;
    // Sent before the move, so the window manager finds the new fixed size when it handles the
    // request.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, std::uint32_t(hints.size()), hints.data());
    const std::uint32_t values[] = {std::uint32_t(frame.x()), std::uint32_t(frame.y()),
                                    std::uint32_t(width), std::uint32_t(height)};
    xcb_configure_window(connection, id,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // xcb only queues requests; without this they could wait in its buffer.
    xcb_flush(connection);
    return true;
}

bool Native_Frame_Is(QWidget& window, const QRect& frame) {
    xcb_connection_t* connection = Connection();
    if (!connection) return false;
    const auto extents = Frame_Extents(connection, window);
    if (!extents) return false;
    const xcb_window_t id = xcb_window_t(window.winId());
    const Reply_Of<xcb_get_geometry_reply_t> size(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr));
    // The window's own x and y are relative to its parent, often the window manager's frame, so
    // its corner is translated to the root window.
    const Reply_Of<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
        connection, xcb_translate_coordinates(connection, id, Root(connection), 0, 0), nullptr));
    if (!size || !at) return false;
    const int left = int((*extents)[0]), right = int((*extents)[1]);
    const int top = int((*extents)[2]), bottom = int((*extents)[3]);
    // A window 745 wide at x 101 with borders of 1 gives a frame 747 wide at x 100.
    return QRect(at->dst_x - left, at->dst_y - top, size->width + left + right,
                 size->height + top + bottom) == frame;
}

}  // namespace miravel::platform
