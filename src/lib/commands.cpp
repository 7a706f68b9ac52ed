/*
 * Answers the commands that pages send to the shell, and works out the panel origin they are
 * given. dispatch_command matches the command name against a fixed table. Each runner reads its
 * arguments from the Invoke and calls one desktop_* function. It then either resolves or rejects
 * the Responder, exactly once. panel_target checks and trims an environment value with a small
 * UTF-8 decoder, and falls back to the built-in origin. Notification clicks reach the main window
 * through app.post, so the work runs on the main thread.
 */
#include "lib/commands.hpp"

#include <array>
#include <cstdlib>

#include "lib/build_config.hpp"
#include "lib/builtin_files.hpp"
#include "lib/config.hpp"
#include "lib/startup.hpp"

namespace quorvane {
namespace {

// ---- panel target ---------------------------------------------------------------------------

// Decodes the code point at `i`; false for bytes that are not UTF-8 (overlong forms, surrogates
// and values past U+10FFFF included).
bool decode_at(std::string_view s, std::size_t i, char32_t& cp, std::size_t& length) {
  // Precondition: i < s.size(). Continuation bytes are bounds-checked below, before they are read.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    length = 1;
    return true;
  }
  char32_t min;
  // The lead byte's high bits fix the length and the payload bits. For example, C3 A9 gives cp =
  // 0x03, then (0x03 << 6) | 0x29 = 0xE9, with length 2.
  if ((b0 & 0xE0) == 0xC0) {
    cp = b0 & 0x1F;
    length = 2;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    cp = b0 & 0x0F;
    length = 3;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    cp = b0 & 0x07;
    length = 4;
    min = 0x10000;
  } else {
    return false;
  }
  // A sequence cut short by the end of the text is invalid, so nothing past s.size() is read.
  if (i + length > s.size()) return false;
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The per-length minimum rejects overlong forms. For example, C0 80 decodes to 0, which is below
  // 0x80. The surrogate range is refused as well.
  return cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
}

bool valid_utf8(std::string_view s) {
  char32_t cp;
  std::size_t length;
  // Each successful decode sets length to at least 1, so the loop always advances.
  for (std::size_t i = 0; i < s.size(); i += length) {
    if (!decode_at(s, i, cp, length)) return false;
  }
  return true;
}

// Covers the Unicode White_Space set: the ASCII controls 09–0D, space, NEL, NBSP, the
// U+2000–U+200A spaces, the line and paragraph separators, and the ideographic space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// `s` is valid UTF-8.
std::string_view trim_white_space(std::string_view s) {
  char32_t cp;
  std::size_t length;
  while (!s.empty() && decode_at(s, 0, cp, length) && is_white_space(cp)) s.remove_prefix(length);
  while (!s.empty()) {
    // Steps back over 10xxxxxx continuation bytes to the lead byte of the last code point. For a
    // trailing U+3000 (E3 80 80), start moves back two bytes.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!decode_at(s, start, cp, length) || !is_white_space(cp)) break;
    s.remove_suffix(s.size() - start);
  }
  return s;
}

// ---- window and notifications ---------------------------------------------------------------

qfw::Json route_json(const std::optional<std::string>& route) {
  // A missing route becomes JSON null, so the event always carries a `route` key.
  return route ? qfw::Json(*route) : qfw::Json(nullptr);
}

// ---- the dispatcher ------------------------------------------------------------------------

using Runner = void (*)(const qfw::Invoke&, const qfw::AppHandle&, qfw::Responder&);

void run_info(const qfw::Invoke&, const qfw::AppHandle& app, qfw::Responder& r) {
  r.resolve(desktop_info(app));
}

void run_target(const qfw::Invoke&, const qfw::AppHandle&, qfw::Responder& r) {
  r.resolve(desktop_target());
}

void run_offline_kit(const qfw::Invoke&, const qfw::AppHandle&, qfw::Responder& r) {
  r.resolve(desktop_offline_kit());
}

void run_set_unread(const qfw::Invoke& call, const qfw::AppHandle& app, qfw::Responder& r) {
  // Argument errors are rejected with their own text. count must fit an unsigned 32-bit value.
  auto count = qfw::arg_u32(call, "count");
  if (!count) return r.reject(count.error().message);
  desktop_set_unread(app, count.value());
  r.resolve(nullptr);
}

void run_notify(const qfw::Invoke& call, const qfw::AppHandle& app, qfw::Responder& r) {
  auto raw = qfw::arg_value(call, "payload");
  if (!raw) return r.reject(raw.error().message);
  auto payload = decode_notify_payload(raw.value());
  if (!payload) {
    // Only the payload decoder's reason is wrapped in the framework's argument-error text,
    // together with the argument and command names.
    return r.reject(qfw::invalid_args("payload", call.command, payload.error().message));
  }
  auto shown = desktop_notify(app, payload.value());
  if (!shown) return r.reject(shown.error().message);
  r.resolve(nullptr);
}

void run_set_autostart(const qfw::Invoke& call, const qfw::AppHandle& app, qfw::Responder& r) {
  auto enabled = qfw::arg_bool(call, "enabled");
  if (!enabled) return r.reject(enabled.error().message);
  auto state = desktop_set_autostart(app, enabled.value());
  if (!state) return r.reject(state.error().message);
  // Resolves with the state read back after the change, not with the requested value.
  r.resolve(state.value());
}

struct Route {
  std::string_view name;
  Runner run;
};

// The array size must equal the number of entries. desktop_bridge_ready is not listed, so it gets
// the framework's "not found" answer.
constexpr std::array<Route, 6> kCommands = {{
    {"desktop_info", run_info},
    {"desktop_target", run_target},
    {"desktop_notify", run_notify},
    {"desktop_set_unread", run_set_unread},
    {"desktop_offline_kit", run_offline_kit},
    {"desktop_set_autostart", run_set_autostart},
}};

}  // namespace

bool dispatch_command(const qfw::Invoke& call, const qfw::AppHandle& app,
                      qfw::Responder& responder) {
  // This is a linear scan with exact name comparison; the first match answers.
  for (const auto& route : kCommands) {
    if (route.name == call.command) {
      route.run(call, app, responder);
      return true;
    }
  }
  return false;
}

std::string panel_target() {
  // Read at every call, so a change to the environment takes effect without a restart.
  const char* raw = std::getenv("QUORVANE_DESKTOP_URL");
  if (raw) {
    std::string_view value(raw);
    if (valid_utf8(value)) {
      value = trim_white_space(value);
      while (!value.empty() && value.back() == '/') value.remove_suffix(1);
      if (!value.empty()) return std::string(value);
    }
  }
  return build::DEFAULT_PANEL_ORIGIN;
}

qfw::Json desktop_info(const qfw::AppHandle& app) {
  bool autostart = false;
  if (qfw::AutostartService* service = app.autostart()) {
    // A query error is reported as false, so desktop_info never fails.
    autostart = service->is_enabled().value_or(false);
  }
  qfw::Json info = qfw::Json::object();
  info["version"] = app.config().identity.version.dotted();
  // The platform name is a fixed string here, whatever the running system.
  info["platform"] = "windows";
  info["target"] = panel_target();
  info["autostart"] = autostart;
  return info;
}

std::string desktop_target() {
  return panel_target();
}

qfw::Json desktop_offline_kit() {
  // Each text is copied into the JSON, because the kit is sent as strings.
  const BuiltinTexts& texts = builtin_texts();
  qfw::Json kit = qfw::Json::object();
  kit["player"] = std::string(texts.player);
  kit["ui"] = std::string(texts.offline_ui);
  kit["animation"] = std::string(texts.animation);
  return kit;
}

// For example, 0 gives the product name alone, 1 gives "Quorvane — 1 new notification", and 3
// gives "Quorvane — 3 new notifications".
std::string unread_tooltip(std::uint32_t count) {
  const std::string name(PRODUCT_NAME);
  if (count == 0) return name;
  if (count == 1) return name + " \u2014 1 new notification";
  return name + " \u2014 " + std::to_string(count) + " new notifications";
}

void desktop_set_unread(const qfw::AppHandle& app, std::uint32_t count) {
  qfw::TrayOps* tray = app.tray(TRAY_ID);
  // Without the tray, the count is dropped. A failure to set the tooltip is ignored as well, so
  // this never fails.
  if (!tray) return;
  (void)tray->set_tooltip(unread_tooltip(count));
}

qfw::Result<NotifyPayload> decode_notify_payload(const qfw::Json& value) {
  // Only title is required. Other absent fields keep their defaults, and keys not named here are
  // ignored.
  if (!value.is_object()) return qfw::failure(qfw::invalid_type(value, "a notification object"));
  auto field = [&](std::string_view key) -> const qfw::Json* {
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  auto wrong = [](std::string_view key, const qfw::Json& v, std::string_view expected) {
    return qfw::failure(qfw::invalid_type(v, expected) + " for field `" + std::string(key) + "`");
  };

  NotifyPayload out;
  const qfw::Json* title = field("title");
  if (!title) return qfw::failure("missing field `title`");
  if (!title->is_string()) return wrong("title", *title, "a string");
  out.title = title->get<std::string>();
  if (const qfw::Json* body = field("body")) {
    if (!body->is_string()) return wrong("body", *body, "a string");
    out.body = body->get<std::string>();
  }
  if (const qfw::Json* route = field("route")) {
    // A null route is accepted and leaves route unset, the same as an absent key.
    if (route->is_string()) {
      out.route = route->get<std::string>();
    } else if (!route->is_null()) {
      return wrong("route", *route, "a string or null");
    }
  }
  if (const qfw::Json* urgent = field("urgent")) {
    if (!urgent->is_boolean()) return wrong("urgent", *urgent, "a boolean");
    out.urgent = urgent->get<bool>();
  }
  return out;
}

qfw::Status show_desktop_notification(const qfw::AppHandle& app, const NotifyPayload& payload) {
  qfw::NotificationService* service = app.notifications();
  if (!service) return qfw::failure("notifications are not available");
  qfw::Notification n;
  n.title = payload.title;
  n.body = payload.body;
  // Every notification is sent silent; only urgent varies.
  n.silent = true;
  n.urgent = payload.urgent;
  // The click may arrive on the service's own thread: only post() is safe there, so the work is
  // carried to the main thread with its own copy of the route.
  n.on_click = [app, route = payload.route] {
    // The AppHandle passed in is the main thread's own, so the window lookup and the emit run
    // there.
    app.post([route](const qfw::AppHandle& main) {
      show_main_window(main);
      // The route event is sent only when the main window exists, after the window has been
      // brought forward.
      if (!main.window(MAIN_WINDOW_LABEL)) return;
      qfw::Json event = qfw::Json::object();
      event["route"] = route_json(route);
      main.emit(OPEN_ROUTE_EVENT, event);
    });
  };
  return service->show(std::move(n));
}

qfw::Status desktop_notify(const qfw::AppHandle& app, const NotifyPayload& payload) {
  if (qfw::WindowOps* window = app.window(MAIN_WINDOW_LABEL)) {
    (void)window->request_attention(payload.urgent ? qfw::Attention::critical
                                                   : qfw::Attention::informational);
  }
  return show_desktop_notification(app, payload);
}

qfw::Result<bool> desktop_set_autostart(const qfw::AppHandle& app, bool enabled) {
  qfw::AutostartService* service = app.autostart();
  if (!service) return qfw::failure("start at login is not available");
  qfw::Status changed = enabled ? service->enable() : service->disable();
  // A failed enable or disable is returned before any re-query.
  if (!changed) return changed.error();
  // If the query fails after a successful change, the result is false.
  return service->is_enabled().value_or(false);
}

}  // namespace quorvane
