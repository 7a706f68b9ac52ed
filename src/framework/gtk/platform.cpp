/*
 * Provides the GTK and WebKitGTK implementation of Platform: it opens the display lazily, runs the
 * GLib main loop and owns one web window per label. Services start through start_service. The
 * single-instance service can end the process before any display is opened. The window-state
 * service loads saved geometry that create_window passes to each new window and that run writes
 * back once the loop ends. All windows share one WebKitWebContext, built on first use, which keeps
 * data and cookies under per-identifier user folders and serves the app's assets through a custom
 * URI scheme.
 */
#include "framework/gtk/platform.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <map>

#include "framework/gtk/glib_ptr.hpp"
#include "framework/gtk/notifications.hpp"
#include "framework/gtk/single_instance.hpp"
#include "framework/gtk/web_window.hpp"
#include "framework/services/window_state.hpp"

namespace qfw::gtk {
namespace {

// Joins a base folder and the identifier with a slash, e.g. "/home/u/.cache" and "demo" give
// "/home/u/.cache/demo".
std::string user_dir(const char* base, const std::string& identifier) {
  return std::string(base) + "/" + identifier;
}

// Reads the saved geometry at start and writes it back when the loop ends.
class WindowStateStore {
 public:
  // When state_file_path yields nothing, path_ stays empty and no state is loaded. save then
  // writes nothing, so windows just use their definitions.
  WindowStateStore(const std::string& identifier, WindowStateSettings settings)
      : settings_(std::move(settings)) {
    auto path = window_state::state_file_path(identifier, settings_.file_name);
    if (!path) return;
    path_ = path.value();
    states_ = window_state::load(*path_, settings_);
  }
  // Returns a copy of the state recorded under the label, or nothing for a label that was never
  // loaded or remembered.
  std::optional<window_state::WindowState> saved(const std::string& label) const {
    auto it = states_.find(label);
    if (it == states_.end()) return std::nullopt;
    return it->second;
  }
  // Replaces any earlier entry for the label; nothing reaches disk until save.
  void remember(const std::string& label, const window_state::WindowState& state) {
    states_[label] = state;
  }
  // The result of window_state::save is dropped, so a write that fails at shutdown goes
  // unreported.
  void save() const {
    if (path_) (void)window_state::save(*path_, states_, settings_);
  }

 private:
  WindowStateSettings settings_;
  std::optional<std::filesystem::path> path_;
  window_state::StateMap states_;
};

class GtkPlatform final : public Platform {
 public:
  GtkPlatform(int argc, char** argv) {
    for (int i = 0; i < argc; ++i) args_.emplace_back(argv[i] ? argv[i] : "");
  }

  // Windows are destroyed first, while the web context, services and signal sources they were
  // created alongside still exist. The signal sources, whose callbacks hold this pointer, go next.
  ~GtkPlatform() override {
    windows_.clear();
    signal_sources_.clear();
  }

  // Only the single-instance service skips the toolkit, so a later copy can hand its start to the
  // running copy without ever opening the display.
  Status start_service(const ServiceSpec& spec, const AppHandle& app) override {
    // Everything after the hand-over needs the display.
    if (!std::holds_alternative<SingleInstanceSettings>(spec)) {
      if (auto ready = init_toolkit(); !ready) return ready;
    }
    // Picks the start overload matching the variant's settings type; the generic lambda compiles
    // for each alternative, so every settings type needs an overload below.
    return std::visit([&](const auto& settings) { return start(settings, app); }, spec);
  }

  // There is no autostart here; callers must cope with a null service.
  AutostartService* autostart() override { return nullptr; }
  // Null until the notification service has started, and also when make_notification_service found
  // no session bus.
  NotificationService* notifications() override { return notifications_.get(); }

  Status create_window(const AppHandle& app, const WindowDefinition& def,
                       const std::vector<std::string>& init_scripts) override {
    if (auto ready = init_toolkit(); !ready) return ready;
    // Labels key windows_, so a duplicate label fails before any GTK or WebKit object is made.
    if (windows_.count(def.label)) return failure("a window labelled " + def.label + " exists");
    std::optional<Geometry> saved;
    // Saved geometry is consulted only after the window-state service has started; otherwise the
    // definition alone decides size and place.
    if (window_state_) saved = window_state_->saved(def.label);
    // context() builds the shared web context and registers the asset scheme on the first window
    // only; later windows reuse it.
    auto window = WebWindow::create(app, context(app), def, init_scripts, saved);
    if (!window) return window.error();
    windows_.emplace(def.label, std::move(window.value()));
    return success();
  }

  // The pointer stays valid until the window is removed from windows_, which happens on
  // destruction or at the end of run.
  WindowOps* find_window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second.get();
  }

  // Always fails, and find_tray always answers null.
  Status create_tray(const AppHandle&, TrayDefinition) override {
    return failure("no tray on this desktop yet");
  }
  TrayOps* find_tray(std::string_view) override { return nullptr; }

  // Events for labels with no window are dropped silently.
  void deliver_event(std::string_view label, std::string_view event, const Json& payload) override {
    auto it = windows_.find(std::string(label));
    if (it != windows_.end()) it->second->deliver(event, payload);
  }

  void post(std::function<void()> work) override {
    // The closure goes to GLib as a raw pointer; the destroy notify below rebuilds a unique_ptr to
    // free it, whether or not the work ran.
    auto task = std::make_unique<std::function<void()>>(std::move(work));
    // A null context means the default main context. GLib runs the work at once when the calling
    // thread owns or can acquire that context; otherwise it is queued.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          // Exceptions are swallowed here because they must not unwind through GLib's C callback.
          try {
            (*static_cast<std::function<void()>*>(data))();
          } catch (...) {
          }
          return G_SOURCE_REMOVE;
        },
        task.release(),
        [](gpointer data) {
          // The temporary unique_ptr deletes the closure when the statement ends.
          std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(data));
        });
  }

  int run(std::function<void()> on_ready) override {
    // Failure to open the display ends run with status 1 before any loop exists.
    if (auto ready = init_toolkit(); !ready) {
      std::fprintf(stderr, "%s\n", ready.error().message.c_str());
      return 1;
    }
    loop_.reset(g_main_loop_new(nullptr, FALSE));
    // A session that ends, or ^C in a terminal, quits like the tray's Quit: state is kept.
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
      // Each source stays registered until signal_sources_ is cleared, and while the loop runs
      // each of these signals ends it with status 0.
      signal_sources_.emplace_back(g_unix_signal_add(
          sig,
          [](gpointer self) -> gboolean {
            static_cast<GtkPlatform*>(self)->exit(0);
            // The source is kept so a second signal is also handled; repeating exit is harmless.
            return G_SOURCE_CONTINUE;
          },
          this));
    }
    // Because post can run on_ready synchronously before the loop exists, on_ready may already
    // have called exit. quit_requested_ records that, since a quit issued before g_main_loop_run
    // would not stop it.
    post(std::move(on_ready));
    if (!quit_requested_) g_main_loop_run(loop_.get());
    // Geometry is taken from every window still open when the loop ends, so windows destroyed
    // earlier keep whatever was loaded for them.
    if (window_state_) {
      for (const auto& [label, window] : windows_)
        window_state_->remember(label, window->geometry());
      window_state_->save();
    }
    // Windows are destroyed here, after their state was read, so run does not leave them alive
    // until the platform itself goes.
    windows_.clear();
    return exit_status_;
  }

  // Safe to call before run: the status and flag are stored and loop_ may still be null.
  void exit(int status) override {
    exit_status_ = status;
    quit_requested_ = true;
    if (loop_) g_main_loop_quit(loop_.get());
  }

  std::vector<std::string> args() const override { return args_; }

  // Decodes any format the gdk-pixbuf loaders know. The bytes are fed in one write, and the loader
  // is closed so it finishes decoding.
  std::optional<Image> decode_image(std::string_view bytes) const override {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    ErrorSlot write_error, close_error;
    bool written =
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                bytes.size(), write_error.out());
    bool closed = gdk_pixbuf_loader_close(loader.get(), close_error.out());
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // A failed write, a failed close or no pixbuf all give nothing; the loader errors are
    // discarded.
    if (!written || !closed || !decoded) return std::nullopt;
    // add_alpha with substitution off returns a copy with an opaque alpha channel, or a copy of an
    // image that already had one, so the rows are 4 bytes per pixel.
    GObjectPtr<GdkPixbuf> rgba(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
    // Only 8 bits per sample fit the byte-per-channel layout copied below.
    if (!rgba || gdk_pixbuf_get_bits_per_sample(rgba.get()) != 8) return std::nullopt;
    Image image;
    image.width = gdk_pixbuf_get_width(rgba.get());
    image.height = gdk_pixbuf_get_height(rgba.get());
    // A row may be padded, so the stride can exceed width * 4.
    const int stride = gdk_pixbuf_get_rowstride(rgba.get());
    const guchar* pixels = gdk_pixbuf_get_pixels(rgba.get());
    image.rgba.reserve(static_cast<std::size_t>(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
      const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
      // Only width * 4 bytes of each row are copied, e.g. width 3 with stride 16 copies 12 bytes
      // and skips 4. The result is tightly packed.
      image.rgba.insert(image.rgba.end(), row, row + image.width * 4);
    }
    return image;
  }

 private:
  struct LoopUnref {
    void operator()(GMainLoop* l) const { g_main_loop_unref(l); }
  };

  Status init_toolkit() {
    if (toolkit_) return success();
    // gtk_init_check is given no arguments, so GTK's own command-line options in args_ are not
    // consumed. On failure toolkit_ stays false and a later call tries again.
    if (!gtk_init_check(nullptr, nullptr)) return failure("cannot open the display");
    toolkit_ = true;
    return success();
  }

  // Built once and cached. The AppHandle of the first caller decides the folders and the asset
  // table for every later window.
  WebKitWebContext* context(const AppHandle& app) {
    if (context_) return context_.get();
    const std::string& id = app.config().identity.identifier;
    std::string data = user_dir(g_get_user_data_dir(), id);
    std::string cache = user_dir(g_get_user_cache_dir(), id);
    GObjectPtr<WebKitWebsiteDataManager> manager(WEBKIT_WEBSITE_DATA_MANAGER(
        g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                     "base-cache-directory", cache.c_str(), nullptr)));
    // Cookies persist in an SQLite file inside the data folder, e.g. "<data
    // dir>/demo/cookies.sqlite".
    std::string cookies = data + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    // The context takes its own reference to the manager, so the local GObjectPtr may release it
    // at return.
    context_.reset(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_WEB_BROWSER);
    // Registering the asset scheme before any view loads ensures the first start_url of the asset
    // scheme can be served.
    register_asset_scheme(context_.get(), app);
    return context_.get();
  }

  // Sends this copy's arguments and working folder to a running copy, or becomes the copy that
  // listens for later ones.
  Status start(const SingleInstanceSettings& settings, const AppHandle& app) {
    HandOver ours;
    ours.args = args_;
    GCharPtr cwd(g_get_current_dir());
    // An unknown current folder is sent as an empty string.
    ours.cwd = cwd ? cwd.get() : "";
    // The handler and a copy of the handle are captured by value so the callback stays usable
    // after this call returns.
    auto handler = settings.on_second_instance;
    AppHandle handle = app;
    auto started = start_single_instance(
        app.config().identity.identifier, ours, [handler, handle](HandOver message) {
          if (handler) handler(handle, std::move(message.args), std::move(message.cwd));
        });
    // Another copy accepted our start, so this process ends here with status 0 and never runs its
    // loop.
    if (started.handed_over) std::exit(0);
    // Kept for the life of the platform; the endpoint holds the lock and the listening socket.
    instance_ = std::move(started.endpoint);
    return success();
  }

  Status start(const AutostartSettings&, const AppHandle&) { return success(); }

  // Loads the saved states now, so it must start before windows are created for them to use saved
  // geometry.
  Status start(const WindowStateSettings& settings, const AppHandle& app) {
    window_state_ = std::make_unique<WindowStateStore>(app.config().identity.identifier, settings);
    return success();
  }

  // The product name is shown as the sender and the identifier is given as the desktop entry.
  Status start(const NotificationSettings&, const AppHandle& app) {
    const Identity& id = app.config().identity;
    notifications_ = make_notification_service(id.product_name, id.identifier);
    return success();  // without a session bus the shell runs on, silently
  }

  std::vector<std::string> args_;
  bool toolkit_ = false;
  bool quit_requested_ = false;
  int exit_status_ = 0;
  std::unique_ptr<GMainLoop, LoopUnref> loop_;
  std::vector<SourceId> signal_sources_;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<InstanceEndpoint> instance_;
  std::unique_ptr<WindowStateStore> window_state_;
  std::unique_ptr<NotificationService> notifications_;
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
};

}  // namespace

std::unique_ptr<Platform> make_platform(int argc, char** argv) {
  return std::make_unique<GtkPlatform>(argc, argv);
}

}  // namespace qfw::gtk
