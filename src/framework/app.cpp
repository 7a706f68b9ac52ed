/*
 * Holds the runtime shared by one application: its config, platform backend, user handlers and,
 * per window label, the events the page listens for. `Builder` collects handlers and services, and
 * `build` creates the shared core, starts services in the order they were added and wraps the core
 * in an `App`, whose `run` hands the setup hook to the platform loop. Page calls enter through
 * `handle_invoke`, which applies the ACL before serving the built-in listen and unlisten commands
 * or passing the call to the user handler. `emit` sends an event to each window with a listener
 * for it, and `page_reset` forgets a window's listeners. Exceptions are caught at each entry
 * called from the backend's C callbacks.
 */
#include "app.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <iostream>
#include <map>

#include "framework/text.hpp"

namespace qfw {

// Everything one application owns. Lives as long as the longest-held AppHandle; the platform
// backend lives inside it, so windows and trays go away with the application.
class AppCore {
 public:
  struct Listener {
    std::string event;
    // The handler number the page chose; it identifies the listener within its window.
    std::uint32_t id = 0;
  };

  AppConfig config;
  std::unique_ptr<Platform> platform;
  CommandHandler command;
  WindowEventHandler window_event;
  SetupHook setup;
  // Per window label: the events its current page listens for.
  std::map<std::string, std::vector<Listener>, std::less<>> listeners;
};

namespace {

constexpr std::string_view kListen = "plugin:event|listen";
constexpr std::string_view kUnlisten = "plugin:event|unlisten";

// Used only to name a service in `build`'s error message.
std::string_view service_name(const ServiceSpec& spec) {
  struct Names {
    std::string_view operator()(const SingleInstanceSettings&) const { return "single-instance"; }
    std::string_view operator()(const AutostartSettings&) const { return "autostart"; }
    std::string_view operator()(const WindowStateSettings&) const { return "window-state"; }
    std::string_view operator()(const NotificationSettings&) const { return "notification"; }
  };
  return std::visit(Names{}, spec);
}

void listen(AppCore& core, const Invoke& call, Responder& responder) {
  auto event = arg_string(call, "event");
  if (!event) return responder.reject(event.error().message);
  auto id = arg_u32(call, "handler");
  if (!id) return responder.reject(id.error().message);
  auto& mine = core.listeners[call.window_label];
  // Handler ids are unique per window: listening again with id 7 moves that listener to the new
  // event instead of adding one.
  auto same = std::find_if(mine.begin(), mine.end(),
                           [&](const AppCore::Listener& l) { return l.id == id.value(); });
  if (same != mine.end()) {
    same->event = event.value();
  } else {
    mine.push_back({event.value(), id.value()});
  }
  responder.resolve(id.value());
}

void unlisten(AppCore& core, const Invoke& call, Responder& responder) {
  auto event = arg_string(call, "event");
  if (!event) return responder.reject(event.error().message);
  auto id = arg_u32(call, "eventId");
  if (!id) return responder.reject(id.error().message);
  if (auto it = core.listeners.find(call.window_label); it != core.listeners.end()) {
    // Only a listener matching both id and event is removed; the window's entry is dropped once
    // empty, and the call resolves even when nothing matched.
    std::erase_if(it->second, [&](const AppCore::Listener& l) {
      return l.id == id.value() && l.event == event.value();
    });
    if (it->second.empty()) core.listeners.erase(it);
  }
  responder.resolve(nullptr);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<std::uint64_t> numeric_identifier(std::string_view s) {
  // Leading zeros are refused except for "0" itself; from_chars fails on values past 64 bits.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer out;
  // Build metadata is split at the first "+" before looking for "-", so "1.0.0-rc.1+b-2" gives pre
  // "rc.1" and build "b-2".
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto part : split_dots(build)) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    out.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    std::string_view pre = text.substr(dash + 1);
    for (auto part : split_dots(pre)) {
      if (!identifier_chars(part)) return std::nullopt;
      // Numeric pre-release parts may not have leading zeros ("rc.01" fails); build parts may.
      if (all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    }
    out.pre = std::string(pre);
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  // Exactly three numbers must remain, as in "1.2.3".
  if (core.size() != 3) return std::nullopt;
  auto major = numeric_identifier(core[0]);
  auto minor = numeric_identifier(core[1]);
  auto patch = numeric_identifier(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  out.major = *major;
  out.minor = *minor;
  out.patch = *patch;
  return out;
}

std::string SemVer::dotted() const {
  // Pre-release and build are left out.
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

// ---------------------------------------------------------------------------------------------

const AppConfig& AppHandle::config() const {
  return core_->config;
}

WindowOps* AppHandle::window(std::string_view label) const {
  return core_->platform->find_window(label);
}

TrayOps* AppHandle::tray(std::string_view id) const {
  return core_->platform->find_tray(id);
}

AutostartService* AppHandle::autostart() const {
  return core_->platform->autostart();
}

NotificationService* AppHandle::notifications() const {
  return core_->platform->notifications();
}

Status AppHandle::create_window(const WindowDefinition& def,
                                const std::vector<std::string>& scripts) const {
  return core_->platform->create_window(*this, def, scripts);
}

Status AppHandle::create_tray(TrayDefinition def) const {
  return core_->platform->create_tray(*this, std::move(def));
}

void AppHandle::emit(std::string_view event, const Json& payload) const {
  // Collected first: delivering may run page code that changes who listens.
  std::vector<std::string> labels;
  for (const auto& [label, listeners] : core_->listeners) {
    // Event names compare exactly, and a window with several listeners for the event is still
    // delivered to once.
    bool listens = std::any_of(listeners.begin(), listeners.end(),
                               [&](const AppCore::Listener& l) { return l.event == event; });
    if (listens) labels.push_back(label);
  }
  for (const auto& label : labels) core_->platform->deliver_event(label, event, payload);
}

void AppHandle::post(std::function<void(const AppHandle&)> work) const {
  // Weak: queued work must not keep a finished application alive, nor run against one.
  std::weak_ptr<AppCore> weak = core_;
  core_->platform->post([weak, work = std::move(work)] {
    auto core = weak.lock();
    if (!core) return;
    // The loop runs this from a C callback, which an exception must never cross.
    try {
      // The handle holds the locked core, keeping it alive while the work runs.
      work(AppHandle(core));
    } catch (const std::exception& e) {
      std::cerr << "posted work failed: " << e.what() << '\n';
    }
  });
}

void AppHandle::exit(int status) const {
  core_->platform->exit(status);
}

std::vector<std::string> AppHandle::args() const {
  return core_->platform->args();
}

// ---------------------------------------------------------------------------------------------

void handle_invoke(const AppHandle& app, const Invoke& call, Responder responder) {
  const AppConfig& config = app.config();
  // Checked before anything else, so even listen and unlisten need a permission.
  if (!acl_allows(config.acl, config.asset_origin, call.command, call.window_label,
                  call.page_url)) {
    return responder.reject(acl_refusal(call.command));
  }
  // Backends call this from C callbacks, which an exception must never cross.
  try {
    AppCore& core = *app.core_;
    if (call.command == kListen) return listen(core, call, responder);
    if (call.command == kUnlisten) return unlisten(core, call, responder);
    // A false return means the handler did not take the command; a reply is sent only when none
    // was sent already.
    bool handled = core.command && core.command(call, app, responder);
    if (!handled && !responder.answered()) responder.reject(command_not_found(call.command));
  } catch (const std::exception& e) {
    responder.reject(std::string("command ") + call.command + " failed: " + e.what());
  }
}

void page_reset(const AppHandle& app, std::string_view label) {
  auto& listeners = app.core_->listeners;
  // A window's listeners belong to its current page, so they are dropped when the page is
  // replaced.
  if (auto it = listeners.find(label); it != listeners.end()) listeners.erase(it);
}

void handle_window_event(const AppHandle& app, std::string_view label, WindowEvent& event) {
  const auto& handler = app.core_->window_event;
  // Without a handler the event is left as the backend passed it; handler exceptions are logged,
  // not propagated.
  if (!handler) return;
  try {
    handler(app, label, event);
  } catch (const std::exception& e) {
    std::cerr << "window event handler failed: " << e.what() << '\n';
  }
}

// ---------------------------------------------------------------------------------------------

int App::run() {
  std::weak_ptr<AppCore> weak = core_;
  // Setup runs from inside the platform loop; a failure or exception is logged and exits with
  // status 1, and run returns whatever the platform's run returns.
  return core_->platform->run([weak] {
    auto core = weak.lock();
    if (!core || !core->setup) return;
    Status status = success();
    try {
      status = core->setup(AppHandle(core));
    } catch (const std::exception& e) {
      status = failure(e.what());
    }
    if (!status) {
      std::cerr << "error during setup: " << status.error().message << '\n';
      core->platform->exit(1);
    }
  });
}

Builder& Builder::service(ServiceSpec spec) {
  services_.push_back(std::move(spec));
  return *this;
}

Builder& Builder::on_command(CommandHandler handler) {
  command_ = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
  window_event_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

Result<App> Builder::build(AppConfig config, std::unique_ptr<Platform> platform) {
  if (!platform) return failure("no platform backend");
  auto core = std::make_shared<AppCore>();
  core->config = std::move(config);
  core->platform = std::move(platform);
  // Handlers are copied, so the Builder keeps its own.
  core->command = command_;
  core->window_event = window_event_;
  core->setup = setup_;
  AppHandle handle(core);
  // Services start in the order they were added; the first that fails aborts the build with a
  // message naming its kind.
  for (const auto& spec : services_) {
    auto started = core->platform->start_service(spec, handle);
    if (!started) {
      return failure("the " + std::string(service_name(spec)) +
                     " service did not start: " + started.error().message);
    }
  }
  return App(core);
}

}  // namespace qfw
