#pragma once
// The commands pages may send to the shell, and the dispatcher that answers them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace quorvane {

inline constexpr std::string_view OPEN_ROUTE_EVENT = "desktop://open-route";

// The command handler registered with the framework: false for a name it does not serve (the
// framework then answers "not found"), true once it has answered the responder.
bool dispatch_command(const qfw::Invoke& call, const qfw::AppHandle& app,
                      qfw::Responder& responder);

// The panel's origin: QUORVANE_DESKTOP_URL, read at each call and trimmed of white space and then
// of trailing slashes, or the built-in default when that leaves nothing (or is not UTF-8).
std::string panel_target();

qfw::Json desktop_info(const qfw::AppHandle& app);
std::string desktop_target();
qfw::Json desktop_offline_kit();

std::string unread_tooltip(std::uint32_t count);
void desktop_set_unread(const qfw::AppHandle& app, std::uint32_t count);

struct NotifyPayload {
  std::string title;
  std::string body;
  std::optional<std::string> route;
  bool urgent = false;
};
// The error is the reason part of the argument-error text ("missing field `title`").
qfw::Result<NotifyPayload> decode_notify_payload(const qfw::Json& value);
// Shows one notification whose click brings the main window forward and then tells the pages
// which route it was about.
qfw::Status show_desktop_notification(const qfw::AppHandle& app, const NotifyPayload& payload);
qfw::Status desktop_notify(const qfw::AppHandle& app, const NotifyPayload& payload);

qfw::Result<bool> desktop_set_autostart(const qfw::AppHandle& app, bool enabled);

}  // namespace quorvane
