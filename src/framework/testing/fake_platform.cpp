/*
 * Gives tests a platform that works in memory. Each fake window, tray, autostart and notification
 * object records the calls it gets, can be set to fail, and keeps its resulting state in public
 * fields for assertions. FakePlatform owns the windows and trays it creates, keyed by label or id,
 * and creates the autostart and notification fakes when those services start. It runs posted work
 * only when drain or run is called. build_fake_app gives the platform to the builder and keeps a
 * raw pointer so the test can inspect it.
 */
#include "fake_platform.hpp"

namespace qfw::testing {
namespace {

// Gives the suffix of the "attention:<kind>" entry in calls; none, and any value outside the enum,
// both read as "none".
std::string_view attention_name(Attention kind) {
  switch (kind) {
    case Attention::critical:
      return "critical";
    case Attention::informational:
      return "informational";
    case Attention::none:
      break;
  }
  return "none";
}

Status failed(std::string_view op) {
  return failure("fake " + std::string(op) + " failed");
}

}  // namespace

// The window starts focused only when the definition makes it both visible and focused.
FakeWindow::FakeWindow(WindowDefinition def, std::vector<std::string> scripts)
    : definition(std::move(def)), init_scripts(std::move(scripts)) {
  is_visible = definition.visible;
  focused = is_visible && definition.focus;
}

// The call is recorded before the failure check, so a failed call still appears in calls.
Status FakeWindow::show() {
  calls.push_back("show");
  if (fails("show")) return failed("show");
  is_visible = true;
  return success();
}

Status FakeWindow::hide() {
  calls.push_back("hide");
  if (fails("hide")) return failed("hide");
  is_visible = false;
  focused = false;
  return success();
}

Status FakeWindow::unminimize() {
  calls.push_back("unminimize");
  if (fails("unminimize")) return failed("unminimize");
  minimized = false;
  return success();
}

Status FakeWindow::set_focus() {
  calls.push_back("set_focus");
  if (fails("set_focus")) return failed("set_focus");
  // Focusing a hidden or minimized window succeeds and is recorded, but leaves the window
  // unfocused.
  focused = is_visible && !minimized;
  return success();
}

Status FakeWindow::request_attention(Attention kind) {
  calls.push_back("attention:" + std::string(attention_name(kind)));
  if (fails("attention")) return failed("attention");
  attention = kind;
  return success();
}

Status FakeWindow::eval(std::string script) {
  calls.push_back("eval");
  if (fails("eval")) return failed("eval");
  evaluated.push_back(std::move(script));
  return success();
}

// Seeds the state of each check entry from the definition, so that set_checked can find it.
FakeTray::FakeTray(TrayDefinition def) : definition(std::move(def)) {
  tooltip = definition.tooltip;
  for (const auto& entry : definition.menu) {
    if (entry.kind == MenuEntry::Kind::check) checks[entry.id] = entry.checked;
  }
}

Status FakeTray::set_tooltip(std::string text) {
  if (fail_tooltip) return failed("set_tooltip");
  tooltip = std::move(text);
  return success();
}

Status FakeTray::set_checked(std::string_view entry_id, bool checked) {
  if (fail_checked) return failed("set_checked");
  auto it = checks.find(entry_id);
  // Ids that are unknown or not check items fail even when fail_checked is off.
  if (it == checks.end()) return failure("no check item " + std::string(entry_id));
  it->second = checked;
  return success();
}

Result<bool> FakeAutostart::is_enabled() {
  calls.push_back("is_enabled");
  if (query_error) return failure(*query_error);
  return enabled;
}

Status FakeAutostart::enable() {
  calls.push_back("enable");
  if (enable_error) return failure(*enable_error);
  // With changes_take_effect off, enable reports success but is_enabled keeps giving the old
  // answer.
  if (changes_take_effect) enabled = true;
  return success();
}

Status FakeAutostart::disable() {
  calls.push_back("disable");
  if (disable_error) return failure(*disable_error);
  if (changes_take_effect) enabled = false;
  return success();
}

Status FakeNotifications::show(Notification notification) {
  // Counted before the error check, so failed attempts are counted too.
  ++attempts;
  if (error) return failure(*error);
  shown.push_back(std::move(notification));
  return success();
}

Status FakePlatform::start_service(const ServiceSpec& spec, const AppHandle&) {
  struct Kind {
    std::string operator()(const SingleInstanceSettings&) const { return "single-instance"; }
    std::string operator()(const AutostartSettings&) const { return "autostart"; }
    std::string operator()(const WindowStateSettings&) const { return "window-state"; }
    std::string operator()(const NotificationSettings&) const { return "notification"; }
  };
  // Maps each settings type to a name. A fail_service equal to that name refuses only that
  // service, and nothing is recorded for it.
  std::string kind = std::visit(Kind{}, spec);
  if (fail_service == kind) return failure("fake " + kind + " service refused to start");
  started.push_back(kind);
  started_specs.push_back(spec);
  // Created only when none exists, so a fake the test installed beforehand is kept.
  if (kind == "autostart" && !autostart_service) {
    autostart_service = std::make_unique<FakeAutostart>();
  }
  if (kind == "notification" && !notification_service) {
    notification_service = std::make_unique<FakeNotifications>();
  }
  return success();
}

Status FakePlatform::create_window(const AppHandle&, const WindowDefinition& def,
                                   const std::vector<std::string>& init_scripts) {
  if (fail_create_window) return failure(*fail_create_window);
  // Labels are unique; a second window with the same label fails and leaves the first one
  // untouched.
  if (windows.count(def.label)) return failure("a window labelled " + def.label + " exists");
  windows[def.label] = std::make_unique<FakeWindow>(def, init_scripts);
  return success();
}

FakeWindow* FakePlatform::find_window(std::string_view label) {
  auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

Status FakePlatform::create_tray(const AppHandle&, TrayDefinition def) {
  if (fail_create_tray) return failure(*fail_create_tray);
  if (trays.count(def.id)) return failure("a tray icon " + def.id + " exists");
  std::string id = def.id;
  trays[id] = std::make_unique<FakeTray>(std::move(def));
  return success();
}

FakeTray* FakePlatform::find_tray(std::string_view id) {
  auto it = trays.find(id);
  return it == trays.end() ? nullptr : it->second.get();
}

void FakePlatform::deliver_event(std::string_view label, std::string_view event,
                                 const Json& payload) {
  delivered.push_back({std::string(label), std::string(event), payload});
}

void FakePlatform::post(std::function<void()> work) {
  std::lock_guard lock(queue_mutex_);
  queue_.push_back(std::move(work));
}

// Releases the lock before each item runs, so work may post more items, which this same loop then
// runs. It returns only when it finds the queue empty, with the number of items run.
int FakePlatform::drain() {
  int ran_items = 0;
  while (true) {
    std::function<void()> work;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return ran_items;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
    ++ran_items;
  }
}

std::size_t FakePlatform::pending() const {
  std::lock_guard lock(queue_mutex_);
  return queue_.size();
}

int FakePlatform::run(std::function<void()> on_ready) {
  ran = true;
  on_ready();
  drain();
  return exit_status.value_or(0);
}

void FakePlatform::exit(int status) {
  // Only the first status is kept and later calls are ignored. run returns this status, or 0 when
  // exit was never called.
  if (!exit_status) exit_status = status;
}

Result<FakeApp> build_fake_app(AppConfig config, Builder builder) {
  auto owned = std::make_unique<FakePlatform>();
  // Takes the raw pointer before ownership moves into builder.build, so the FakeApp can still give
  // the test access to the platform.
  FakePlatform* platform = owned.get();
  auto built = builder.build(std::move(config), std::move(owned));
  if (!built) return built.error();
  return FakeApp{std::move(built.value()), platform};
}

}  // namespace qfw::testing
