#pragma once
// An in-memory platform backend for unit tests: no windows, no loop, no bus. Everything the
// application asks of it is recorded where a test can read it, and every answer a test may want
// to vary (a failing service, a failing window operation) can be set.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace qfw::testing {

class FakeWindow : public WindowOps {
 public:
  FakeWindow(WindowDefinition def, std::vector<std::string> scripts);

  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status request_attention(Attention kind) override;
  Status eval(std::string script) override;
  bool visible() const override { return is_visible; }

  WindowDefinition definition;
  std::vector<std::string> init_scripts;
  bool is_visible = false;
  bool minimized = false;
  bool focused = false;
  Attention attention = Attention::none;
  std::vector<std::string> evaluated;
  // Every operation in call order, failed ones included: "unminimize", "show", "set_focus",
  // "hide", "attention:critical" / "attention:informational" / "attention:none", "eval".
  std::vector<std::string> calls;
  // Operations (by the names above without the attention kind: "attention") that fail.
  std::set<std::string> failing;

 private:
  bool fails(const std::string& op) const { return failing.count(op) > 0; }
};

class FakeTray : public TrayOps {
 public:
  explicit FakeTray(TrayDefinition def);

  Status set_tooltip(std::string text) override;
  Status set_checked(std::string_view entry_id, bool checked) override;

  TrayDefinition definition;
  std::string tooltip;
  std::map<std::string, bool, std::less<>> checks;  // check items by id
  bool fail_tooltip = false;
  bool fail_checked = false;
};

class FakeAutostart : public AutostartService {
 public:
  Result<bool> is_enabled() override;
  Status enable() override;
  Status disable() override;

  bool enabled = false;
  std::optional<std::string> query_error, enable_error, disable_error;
  // False: enable and disable report success but change nothing (a registration that another
  // place overrides).
  bool changes_take_effect = true;
  std::vector<std::string> calls;  // "is_enabled", "enable", "disable"
};

class FakeNotifications : public NotificationService {
 public:
  Status show(Notification notification) override;

  std::vector<Notification> shown;
  std::optional<std::string> error;  // set: show fails with this text and shows nothing
  int attempts = 0;
};

struct DeliveredEvent {
  std::string label;
  std::string event;
  Json payload;
};

class FakePlatform : public Platform {
 public:
  FakePlatform() = default;

  Status start_service(const ServiceSpec& spec, const AppHandle& app) override;
  AutostartService* autostart() override { return autostart_service.get(); }
  NotificationService* notifications() override { return notification_service.get(); }
  Status create_window(const AppHandle& app, const WindowDefinition& def,
                       const std::vector<std::string>& init_scripts) override;
  FakeWindow* find_window(std::string_view label) override;
  Status create_tray(const AppHandle& app, TrayDefinition def) override;
  FakeTray* find_tray(std::string_view id) override;
  void deliver_event(std::string_view label, std::string_view event, const Json& payload) override;
  void post(std::function<void()> work) override;
  // Calls on_ready, then runs posted work until none is left; gives the exit status (0 when
  // nothing asked to exit).
  int run(std::function<void()> on_ready) override;
  void exit(int status) override;
  std::vector<std::string> args() const override { return process_args; }

  // Runs posted work, including work posted meanwhile, until the queue is empty; gives how many
  // items ran.
  int drain();
  std::size_t pending() const;

  // Service kinds in start order: "single-instance", "autostart", "window-state",
  // "notification"; their settings beside them.
  std::vector<std::string> started;
  std::vector<ServiceSpec> started_specs;
  std::optional<std::string> fail_service;  // kind whose start fails

  // Created when the matching service starts; a test may also install or remove them.
  std::unique_ptr<FakeAutostart> autostart_service;
  std::unique_ptr<FakeNotifications> notification_service;

  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows;
  std::optional<std::string> fail_create_window;
  std::map<std::string, std::unique_ptr<FakeTray>, std::less<>> trays;
  std::optional<std::string> fail_create_tray;

  std::vector<DeliveredEvent> delivered;
  std::optional<int> exit_status;
  std::vector<std::string> process_args{"/usr/bin/app"};
  bool ran = false;

 private:
  mutable std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
};

// An application on a fake platform; `platform` stays valid while `app` lives.
struct FakeApp {
  App app;
  FakePlatform* platform;
  AppHandle handle() const { return app.handle(); }
};
Result<FakeApp> build_fake_app(AppConfig config, Builder builder = {});

}  // namespace qfw::testing
