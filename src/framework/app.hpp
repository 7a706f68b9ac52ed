#pragma once
// The window-shell framework: an application built from a configuration, run on a platform
// backend. The application code sees only this header; the backend (GTK here, an in-memory fake
// in unit tests) implements Platform.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "acl.hpp"
#include "assets.hpp"
#include "bridge.hpp"
#include "json.hpp"
#include "result.hpp"

namespace qfw {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  static std::optional<SemVer> parse(std::string_view text);
  std::string dotted() const;  // "major.minor.patch"
};

struct Identity {
  std::string product_name;
  SemVer version;
  std::string identifier;
  std::string package_name;
  std::string description;
};

struct WindowDefinition {
  std::string label;
  bool create = true;  // false: only the setup hook creates it
  std::string url;     // relative to the asset origin
  std::string title;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height, max_width, max_height, x, y;
  bool center = false;
  bool visible = true;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true;
  bool focus = true, focusable = true;
  bool drag_drop_enabled = true;
  bool background_throttling = true;  // false: page keeps full speed while hidden
  std::string additional_browser_args;
  bool allow_link_preview = true, general_autofill_enabled = true;
  bool fullscreen = false, maximized = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, skip_taskbar = false;
  bool incognito = false, zoom_hotkeys = false, javascript = true;
};

struct Image {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

struct AppConfig {
  Identity identity;
  std::vector<WindowDefinition> windows;
  AssetOrigin asset_origin;
  AssetTable assets;
  Acl acl;
  std::string bridge_global;  // name of the page global that carries invoke/listen/unlisten
  std::optional<Image> default_icon;
};

enum class Attention { none, critical, informational };

class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status request_attention(Attention kind) = 0;
  virtual Status eval(std::string script) = 0;
  virtual bool visible() const = 0;
};

struct MenuEntry {
  enum class Kind { item, check, separator };
  Kind kind = Kind::item;
  std::string id, label;
  bool checked = false;
  bool enabled = true;
};

struct TrayEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { up, down };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::up;
};

class AppHandle;

struct TrayDefinition {
  std::string id;
  Image icon;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  bool menu_on_left_click = false;
  std::function<void(const AppHandle&, const TrayEvent&)> on_event;
  std::function<void(const AppHandle&, std::string_view entry_id)> on_menu;
};

class TrayOps {
 public:
  virtual ~TrayOps() = default;
  virtual Status set_tooltip(std::string text) = 0;
  virtual Status set_checked(std::string_view entry_id, bool checked) = 0;
};

class AutostartService {
 public:
  virtual ~AutostartService() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Status enable() = 0;
  virtual Status disable() = 0;
};

struct Notification {
  std::string title, body;
  bool silent = true;
  bool urgent = false;
  std::function<void()> on_click;  // may run on any thread
};

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  virtual Status show(Notification notification) = 0;
};

// Services, started in the order they are registered.
using SecondInstanceHandler =
    std::function<void(const AppHandle&, std::vector<std::string> args, std::string cwd)>;
struct SingleInstanceSettings {
  SecondInstanceHandler on_second_instance;
};
struct AutostartSettings {
  std::vector<std::string> args;
  std::optional<std::string> app_name;  // default: the product name
};
struct WindowStateSettings {
  std::string file_name;
  bool size = true, position = true, maximized = true, decorations = true, fullscreen = true;
  // Visibility is never kept.
};
struct NotificationSettings {};
using ServiceSpec = std::variant<SingleInstanceSettings, AutostartSettings, WindowStateSettings,
                                 NotificationSettings>;

struct WindowEvent {
  enum class Kind { close_requested, focused, unfocused, moved, resized };
  Kind kind;
  bool prevent_close = false;  // set by the handler on close_requested to keep the window
};
using WindowEventHandler =
    std::function<void(const AppHandle&, std::string_view label, WindowEvent& event)>;
using SetupHook = std::function<Status(const AppHandle&)>;

class AppCore;

// What a backend must provide. Every method but post() is called on the main thread.
class Platform {
 public:
  virtual ~Platform() = default;
  // Starts one service; for a second copy the single-instance service hands over and ends the
  // process with status 0.
  virtual Status start_service(const ServiceSpec& spec, const AppHandle& app) = 0;
  virtual AutostartService* autostart() = 0;
  virtual NotificationService* notifications() = 0;
  virtual Status create_window(const AppHandle& app, const WindowDefinition& def,
                               const std::vector<std::string>& init_scripts) = 0;
  virtual WindowOps* find_window(std::string_view label) = 0;
  virtual Status create_tray(const AppHandle& app, TrayDefinition def) = 0;
  virtual TrayOps* find_tray(std::string_view id) = 0;
  // Delivers one event to the page of one window (the framework decides who listens).
  virtual void deliver_event(std::string_view label, std::string_view event,
                             const Json& payload) = 0;
  virtual void post(std::function<void()> work) = 0;  // any thread
  virtual int run(std::function<void()> on_ready) = 0;
  virtual void exit(int status) = 0;
  virtual std::vector<std::string> args() const = 0;
  // Decodes a PNG (or any image the backend reads) to RGBA; nothing when it cannot.
  virtual std::optional<Image> decode_image(std::string_view bytes) const {
    (void)bytes;
    return std::nullopt;
  }
};

// Cheap to copy; a copy may be kept on another thread, where only post() may be used directly.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  const AppConfig& config() const;
  WindowOps* window(std::string_view label) const;
  TrayOps* tray(std::string_view id) const;
  AutostartService* autostart() const;
  NotificationService* notifications() const;
  Status create_window(const WindowDefinition& def, const std::vector<std::string>& scripts) const;
  Status create_tray(TrayDefinition def) const;
  // To every page that listens for `event`.
  void emit(std::string_view event, const Json& payload) const;
  void post(std::function<void(const AppHandle&)> work) const;
  void exit(int status) const;
  std::vector<std::string> args() const;

 private:
  friend void handle_invoke(const AppHandle& app, const Invoke& call, Responder responder);
  friend void page_reset(const AppHandle& app, std::string_view label);
  friend void handle_window_event(const AppHandle& app, std::string_view label, WindowEvent& event);
  std::shared_ptr<AppCore> core_;
};

// The framework's side of one page call: permission decision, the event plugin, then the
// application's command handler. Backends call this for every message from a page.
void handle_invoke(const AppHandle& app, const Invoke& call, Responder responder);
// A window's page navigated: its event listeners are gone.
void page_reset(const AppHandle& app, std::string_view label);
// Window events from the backend.
void handle_window_event(const AppHandle& app, std::string_view label, WindowEvent& event);

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
  AppHandle handle() const { return AppHandle(core_); }
  // Runs the event loop; gives the exit status. A failed setup hook is fatal.
  int run();

 private:
  std::shared_ptr<AppCore> core_;
};

class Builder {
 public:
  Builder& service(ServiceSpec spec);
  Builder& on_command(CommandHandler handler);
  Builder& on_window_event(WindowEventHandler handler);
  Builder& setup(SetupHook hook);
  // Starts the services in order.
  Result<App> build(AppConfig config, std::unique_ptr<Platform> platform);

 private:
  std::vector<ServiceSpec> services_;
  CommandHandler command_;
  WindowEventHandler window_event_;
  SetupHook setup_;
};

}  // namespace qfw
