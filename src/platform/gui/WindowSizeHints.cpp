/*
 * Reads and writes the aspect ratio fields of a window's size hints straight through the X
 * connection that Qt already uses. Writing is a read, change and replace of the whole property, so
 * the fields set by others survive. Both public functions first get the connection and give up
 * without one, and both share one reader for the raw fields.
 */
#include "platform/gui/WindowSizeHints.h"

#include <QGuiApplication>
#include <QWindow>
#include <qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace tolvek {
namespace {

// WM_SIZE_HINTS: 18 CARD32 fields.
constexpr int kFieldCount = 18;
constexpr uint32_t kAspectFlag = 1u << 7;
constexpr uint32_t kBaseSizeFlag = 1u << 8;
// Positions in the array of 32-bit fields; the ones not named here are carried through untouched.
enum Field { flags = 0, minAspectX = 11, minAspectY = 12, maxAspectX = 13, maxAspectY = 14, baseWidth = 15, baseHeight = 16 };

// Null before the application object exists or when Qt runs on another platform. The connection
// belongs to Qt and must not be closed here.
xcb_connection_t* connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Nothing is returned only when the request itself fails; a window without the property yields all
// zeros.
std::optional<std::array<uint32_t, kFieldCount>> readHints(xcb_connection_t* c, xcb_window_t window) {
    const xcb_get_property_cookie_t cookie =
        xcb_get_property(c, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, kFieldCount);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply) return std::nullopt;
    std::array<uint32_t, kFieldCount> fields{};
    if (reply->format == 32 && reply->type == XCB_ATOM_WM_SIZE_HINTS) {
        // A shorter property fills just the first fields, and the rest stay zero.
        const int count = std::min(kFieldCount, xcb_get_property_value_length(reply) / 4);
        std::memcpy(fields.data(), xcb_get_property_value(reply), size_t(count) * 4);
    }
    std::free(reply);
    return fields;
}

}  // namespace

bool setWindowAspectHint(QWindow& window, WindowAspectHint hint) {
    xcb_connection_t* c = connection();
    if (!c || hint.ratio.isEmpty()) return false;
    const auto id = xcb_window_t(window.winId());
    auto fields = readHints(c, id).value_or(std::array<uint32_t, kFieldCount>{});
    fields[flags] |= kAspectFlag;
    // Equal minimum and maximum pin one exact ratio.
    fields[minAspectX] = fields[maxAspectX] = uint32_t(hint.ratio.width());
    fields[minAspectY] = fields[maxAspectY] = uint32_t(hint.ratio.height());
    if (hint.baseHeight > 0) {
        fields[flags] |= kBaseSizeFlag;
        // The base size is taken off before the ratio is compared: with 16:9 and a base height of
        // 30, a 1600 × 930 window fits.
        fields[baseWidth] = 0;
        fields[baseHeight] = uint32_t(hint.baseHeight);
    }
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                        kFieldCount, fields.data());
    // Requests are buffered, so without this the change could wait until something else flushes.
    xcb_flush(c);
    return true;
}

std::optional<WindowAspectHint> windowAspectHint(QWindow& window) {
    xcb_connection_t* c = connection();
    if (!c) return std::nullopt;
    const auto fields = readHints(c, xcb_window_t(window.winId()));
    if (!fields || !((*fields)[flags] & kAspectFlag)) return std::nullopt;
    WindowAspectHint hint;
    hint.ratio = QSize(int((*fields)[minAspectX]), int((*fields)[minAspectY]));
    if ((*fields)[flags] & kBaseSizeFlag) hint.baseHeight = int((*fields)[baseHeight]);
    return hint;
}

}  // namespace tolvek
