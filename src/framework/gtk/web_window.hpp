#pragma once
// One web-view window: a GtkWindow holding a WebKitWebView, with the bridge, the asset origin
// and the application's initialization scripts.

#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/gtk/glib_ptr.hpp"
#include "framework/services/window_state.hpp"

namespace qfw::gtk {

using Geometry = window_state::WindowState;

// Only create() makes windows.
struct WindowKey {
 private:
  WindowKey() = default;
  friend class WebWindow;
};

class WebWindow final : public WindowOps {
 public:
  // `context` is shared by every window (one profile for the application).
  static Result<std::unique_ptr<WebWindow>> create(const AppHandle& app, WebKitWebContext* context,
                                                   const WindowDefinition& def,
                                                   const std::vector<std::string>& scripts,
                                                   const std::optional<Geometry>& saved);
  WebWindow(WindowKey, const AppHandle& app, std::string label);
  ~WebWindow() override;

  Status show() override;
  Status hide() override;
  Status unminimize() override;
  Status set_focus() override;
  Status request_attention(Attention kind) override;
  Status eval(std::string script) override;
  bool visible() const override;

  void deliver(std::string_view event, const Json& payload);
  Geometry geometry() const { return current_; }
  const std::string& label() const { return label_; }

 private:
  void apply(const WindowDefinition& def, const std::optional<Geometry>& saved);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_uri_changed(WebKitWebView*, GParamSpec*, gpointer self);
  void remember_uri(WebKitWebView* view);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                        gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                             gpointer self);

  AppHandle app_;
  std::string label_;
  GtkWidget* window_ = nullptr;  // owned: destroyed with us
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> content_;
  std::vector<SignalConnection> signals_;
  SourceId attention_timer_;
  Geometry current_;
  bool maximized_ = false, fullscreen_ = false;
  bool ever_loaded_ = false;
  bool provisional_ = false;  // a navigation has started and not yet committed
  std::string page_uri_;      // the committed document's URI, as the permission check sees it
  SourceId reload_timer_;
};

// The asset origin's scheme, served from the application's asset table.
void register_asset_scheme(WebKitWebContext* context, const AppHandle& app);

}  // namespace qfw::gtk
