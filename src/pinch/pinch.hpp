// The touchpad-pinch bridge: pinches on the main view's widget become one
// call of the page's window.ovdPinch each; the widget never zooms itself.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace ovd::pinch {

// The script for one pinch event, or nullopt when the event is consumed
// without forwarding (a non-finite value or a phase above 3). Numbers are
// written with "." whatever the locale.
std::optional<std::string> pinch_script(std::uint8_t phase, double scale, double x, double y);

// Connects the widget's "event" signal (before its own handling).
void connect_pinch_handler(WebKitWebView* view);

}  // namespace ovd::pinch
