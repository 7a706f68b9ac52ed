/*
 * Wires the shell's behaviour into the framework and starts it. assemble registers four services
 * in order, with kMinimizedFlag passed to autostart, plus the command, window-event and setup
 * handlers. run builds the compiled-in configuration and attaches the decoded icon, then builds
 * and runs the app. setup creates the main window with the two page scripts, and shows it unless
 * kMinimizedFlag is among the arguments. Closing the main window hides it instead, and the first
 * close in a process also shows a still-running notice. A second launch brings the window forward.
 */
#include "lib/startup.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "lib/builtin_files.hpp"
#include "lib/commands.hpp"
#include "lib/config.hpp"

namespace quorvane {
namespace {

// Once per run, on the first close of the main window; never reset, never stored.
std::atomic<bool> still_running_notice{false};

NotifyPayload still_running_payload() {
  NotifyPayload payload;
  payload.title = "Quorvane is still running";
  payload.body = "You'll keep getting mail, chat and call alerts. Quit from the tray icon.";
  payload.urgent = false;
  return payload;
}

}  // namespace

bool started_minimized(const std::vector<std::string>& args) {
  // The flag must appear as an exact, whole argument.
  return std::find(args.begin(), args.end(), kMinimizedFlag) != args.end();
}

bool still_running_notice_shown() {
  return still_running_notice.load();
}

void show_main_window(const qfw::AppHandle& app) {
  qfw::WindowOps* window = app.window(MAIN_WINDOW_LABEL);
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

void on_window_event(const qfw::AppHandle& app, std::string_view label, qfw::WindowEvent& event) {
  if (label != MAIN_WINDOW_LABEL) return;
  qfw::WindowOps* window = app.window(MAIN_WINDOW_LABEL);
  switch (event.kind) {
    case qfw::WindowEvent::Kind::close_requested:
      // The close is always cancelled, even when the window cannot be found to hide.
      event.prevent_close = true;
      if (window) (void)window->hide();
      // exchange returns the old value, so only the first close in a process shows the notice. The
      // flag stays set even if the notification fails, so it is never retried.
      if (!still_running_notice.exchange(true)) {
        (void)show_desktop_notification(app, still_running_payload());
      }
      break;
    case qfw::WindowEvent::Kind::focused:
      // Focusing the window clears any attention request left by desktop_notify.
      if (window) (void)window->request_attention(qfw::Attention::none);
      break;
    default:
      break;
  }
}

void on_second_instance(const qfw::AppHandle& app, std::vector<std::string>, std::string) {
  show_main_window(app);
}

qfw::Status setup(const qfw::AppHandle& app) {
  const auto& windows = app.config().windows;
  auto main = std::find_if(windows.begin(), windows.end(), [](const qfw::WindowDefinition& w) {
    return w.label == MAIN_WINDOW_LABEL;
  });
  if (main == windows.end()) {
    return qfw::failure("the configuration has no window labelled `main`");
  }
  const BuiltinTexts& texts = builtin_texts();
  // The refresh script and the offline watcher are attached at creation. A failure is returned
  // unchanged and stops setup.
  if (auto created = app.create_window(
          *main, {std::string(texts.refresh_script), std::string(texts.offline_watcher)});
      !created) {
    return created;
  }
  if (started_minimized(app.args())) return qfw::success();
  show_main_window(app);
  return qfw::success();
}

qfw::Builder assemble() {
  qfw::Builder builder;
  qfw::WindowStateSettings window_state;
  window_state.file_name = std::string(kWindowStateFile);
  builder.service(qfw::SingleInstanceSettings{on_second_instance})
      .service(qfw::AutostartSettings{{std::string(kMinimizedFlag)}, std::nullopt})
      .service(window_state)
      .service(qfw::NotificationSettings{})
      .on_command(dispatch_command)
      .on_window_event(on_window_event)
      .setup(setup);
  return builder;
}

int run(std::unique_ptr<qfw::Platform> platform) {
  // builtin_config throws std::logic_error on bad built-in tables, and run does not catch it.
  auto config = builtin_config();
  // Without a usable icon the window simply has none.
  config.default_icon = platform->decode_image(builtin_icon_png());
  auto app = assemble().build(std::move(config), std::move(platform));
  if (!app) {
    std::fprintf(stderr, "error while building Quorvane: %s\n", app.error().message.c_str());
    // A build failure is printed to stderr and ends the process with status 1.
    return 1;
  }
  return app.value().run();
}

}  // namespace quorvane
