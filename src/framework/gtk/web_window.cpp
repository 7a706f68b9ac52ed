/*
 * Builds and runs each app window: a GTK toplevel holding a WebKit view. The view loads either an
 * outside URL or a page from the app's embedded assets, served through a custom URI scheme.
 * Scripts run in the page before its own. Page messages arrive as JSON strings on a reply-capable
 * handler, are parsed into an Invoke for handle_invoke, and are answered through a Responder with
 * {"ok", "value"} or {"ok", "error"}. Events flow back the other way as function arguments run in
 * the bridge world. GTK signals keep current_ in step with the normal size, position and maximized
 * state. A crashed web process is reloaded, unless nothing ever loaded, in which case the app
 * exits.
 */
#include "framework/gtk/web_window.hpp"

#include <array>
#include <cstdio>
#include <cstring>

#include "framework/gtk/bridge_scripts.hpp"

namespace qfw::gtk {
namespace {

// Hidden pages are throttled, and their sound held back, unless these engine features are off.
constexpr std::array<const char*, 6> kThrottlingFeatures = {
    "HiddenPageDOMTimerThrottling",          "HiddenPageCSSAnimationSuspension",
    "PageVisibilityBasedProcessSuppression", "RequiresPageVisibilityToPlayAudio",
    "InterruptAudioOnPageVisibilityChange",  "InterruptVideoOnPageVisibilityChange"};

// How long an informational attention request keeps the urgency hint set before it is cleared.
constexpr guint kInformationalAttentionMs = 3000;

// Accepts only ASCII letters, digits, '_' and '$' with no leading digit, e.g. "qfw" and "$bridge"
// pass while "1x", "a.b" and "" fail.
bool is_identifier(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

// A null world puts the script in the page's own world; a name puts it in that isolated world.
// Either way it runs in the top frame at document start, before the page's scripts.
void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager keeps its own reference, so ours is dropped at once.
  webkit_user_script_unref(script);
}

// Features this engine does not list are simply never matched, so the list works across engine
// versions.
void keep_full_speed(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    for (const char* wanted : kThrottlingFeatures) {
      if (id && std::strcmp(id, wanted) == 0) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
  }
  webkit_feature_list_unref(features);
}

// Deleter that lets a shared_ptr hold a reply reference; a null reply is ignored.
struct ReplyRef {
  void operator()(WebKitScriptMessageReply* r) const {
    if (r) webkit_script_message_reply_unref(r);
  }
};

std::string start_url(const AppConfig& config, const WindowDefinition& def) {
  if (def.url.find("://") != std::string::npos) return def.url;
  std::string path = def.url;
  if (path.empty() || path[0] != '/') path.insert(0, "/");
  return config.asset_origin.scheme + "://" + config.asset_origin.host + path;
}

// A copy of the asset table and origin owned by WebKit's scheme registration and freed by its
// destroy notify.
struct SchemeData {
  AssetTable table;
  AssetOrigin origin;
};

// Serves every request of the registered scheme. A URI that does not parse, has another host, has
// an explicit port or names no asset gets a plain-text 404.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  const auto* scheme = static_cast<const SchemeData*>(data);
  const char* text = webkit_uri_scheme_request_get_uri(request);
  // With G_URI_FLAGS_ENCODED_PATH the path is passed to find_asset still percent-encoded.
  GUri* parsed = g_uri_parse(text, G_URI_FLAGS_ENCODED_PATH, nullptr);
  std::optional<Asset> asset;
  if (parsed) {
    const char* host = g_uri_get_host(parsed);
    if (host && scheme->origin.host == host && g_uri_get_port(parsed) == -1) {
      asset = find_asset(scheme->table, g_uri_get_path(parsed));
    }
    g_uri_unref(parsed);
  }
  GBytesPtr bytes(asset ? g_bytes_new(asset->bytes.data(), asset->bytes.size())
                        : g_bytes_new_static("Not Found", 9));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  // The asset's mime type and 200 are set on success; 404 otherwise.
  if (asset) {
    std::string mime(asset->mime);
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  } else {
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
    webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
  }
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AppHandle& app) {
  const AppConfig& config = app.config();
  // Ownership moves to WebKit on release; the destroy notify below rebuilds the unique_ptr to free
  // it.
  auto data = std::make_unique<SchemeData>(SchemeData{config.assets, config.asset_origin});
  webkit_web_context_register_uri_scheme(
      context, config.asset_origin.scheme.c_str(), serve_asset, data.release(),
      [](gpointer p) { std::unique_ptr<SchemeData>(static_cast<SchemeData*>(p)); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marking the scheme CORS-enabled allows cross-origin requests to it.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                              config.asset_origin.scheme.c_str());
}

WebWindow::WebWindow(WindowKey, const AppHandle& app, std::string label)
    : app_(app), label_(std::move(label)) {}

// Signal handlers are disconnected and timers removed first, so nothing calls back into this
// object while the widget is destroyed. Destroying the toplevel also destroys the view it
// contains.
WebWindow::~WebWindow() {
  signals_.clear();
  attention_timer_.reset();
  reload_timer_.reset();
  if (window_) gtk_widget_destroy(window_);
}

Result<std::unique_ptr<WebWindow>> WebWindow::create(const AppHandle& app,
                                                     WebKitWebContext* context,
                                                     const WindowDefinition& def,
                                                     const std::vector<std::string>& scripts,
                                                     const std::optional<Geometry>& saved) {
  const AppConfig& config = app.config();
  // The global name is checked first, so a bad name fails before any WebKit object is made.
  if (!is_identifier(config.bridge_global)) {
    return failure("the bridge global is not a plain name: " + config.bridge_global);
  }
  auto self = std::make_unique<WebWindow>(WindowKey{}, app, def.label);

  self->content_.reset(webkit_user_content_manager_new());
  WebKitUserContentManager* content = self->content_.get();
  // The page bridge goes into the page world under the configured global and the relay into
  // kBridgeWorld. Caller scripts follow, so they run after the bridge exists.
  add_script(content, page_bridge_script(config.bridge_global), nullptr);
  add_script(content, relay_script(), kBridgeWorld);
  for (const auto& script : scripts) add_script(content, script, nullptr);
  // The handler lives in kBridgeWorld, so only code in that world can post to it.
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          content, kBridgeHandler, kBridgeWorld)) {
    return failure("the message bridge could not be registered");
  }
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandler;
  // The detailed signal name, e.g. "script-message-with-reply-received::<handler>", limits
  // on_message to this handler.
  self->signals_.push_back(connect(content, signal.c_str(), &WebWindow::on_message, self.get()));

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), def.javascript);
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
  // Throttling is left on unless the definition asks for it off.
  if (!def.background_throttling) keep_full_speed(settings.get());

  GObjectPtr<WebKitWebsitePolicies> policies(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

  // The content manager and settings must be finished before this point because the view takes
  // them at construction.
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings.get(), "website-policies", policies.get(), "is-ephemeral", def.incognito, nullptr));
  if (!self->view_) return failure("the web engine could not create a view");

  self->window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(self->window_), GTK_WIDGET(self->view_));
  gtk_widget_show(GTK_WIDGET(self->view_));
  // apply runs before signals are connected, so its moves and resizes do not pass through
  // on_configure or on_window_state.
  self->apply(def, saved);

  WebWindow* raw = self.get();
  self->signals_.push_back(connect(self->window_, "delete-event", &WebWindow::on_delete, raw));
  self->signals_.push_back(connect(self->window_, "focus-in-event", &WebWindow::on_focus_in, raw));
  self->signals_.push_back(
      connect(self->window_, "configure-event", &WebWindow::on_configure, raw));
  self->signals_.push_back(
      connect(self->window_, "window-state-event", &WebWindow::on_window_state, raw));
  self->signals_.push_back(connect(self->view_, "load-changed", &WebWindow::on_load_changed, raw));
  self->signals_.push_back(connect(self->view_, "notify::uri", &WebWindow::on_uri_changed, raw));
  self->signals_.push_back(
      connect(self->view_, "web-process-terminated", &WebWindow::on_web_process_terminated, raw));

  // The load starts only after load-changed and notify::uri are connected, so the first commit
  // sets page_uri_ and ever_loaded_.
  webkit_web_view_load_uri(self->view_, start_url(config, def).c_str());
  if (def.visible) (void)self->show();
  return self;
}

void WebWindow::apply(const WindowDefinition& def, const std::optional<Geometry>& saved) {
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, def.title.c_str());
  gtk_window_set_resizable(window, def.resizable);
  gtk_window_set_deletable(window, def.closable);
  gtk_window_set_skip_taskbar_hint(window, def.skip_taskbar);
  gtk_window_set_keep_above(window, def.always_on_top);
  gtk_window_set_keep_below(window, def.always_on_bottom);
  gtk_window_set_accept_focus(window, def.focusable);
  gtk_window_set_focus_on_map(window, def.focus);

  // Geometry hints are set only when some bound exists; a missing minimum becomes 0 and a missing
  // maximum G_MAXSHORT.
  if (def.min_width || def.min_height || def.max_width || def.max_height) {
    GdkGeometry hints{};
    int mask = 0;
    if (def.min_width || def.min_height) {
      hints.min_width = def.min_width.value_or(0);
      hints.min_height = def.min_height.value_or(0);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (def.max_width || def.max_height) {
      hints.max_width = def.max_width.value_or(G_MAXSHORT);
      hints.max_height = def.max_height.value_or(G_MAXSHORT);
      mask |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  }

  // With no saved state, an empty Geometry makes every lookup fall back to the definition.
  const Geometry none;
  const Geometry& g = saved ? *saved : none;
  int width = g.size ? g.size->width : def.width;
  int height = g.size ? g.size->height : def.height;
  // Any size is raised to the minimum, e.g. a saved width of 300 with min_width 400 gives 400.
  if (def.min_width) width = std::max(width, *def.min_width);
  if (def.min_height) height = std::max(height, *def.min_height);
  gtk_window_set_default_size(window, width, height);
  // current_ is seeded here so geometry() has a size before any configure event arrives.
  current_.size = window_state::Size{width, height};

  // Saved position wins. Next come the definition's x and y, used only when both are set;
  // centering applies only when neither exists.
  if (g.position) {
    gtk_window_move(window, g.position->x, g.position->y);
    current_.position = g.position;
  } else if (def.x && def.y) {
    gtk_window_move(window, *def.x, *def.y);
  } else if (def.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  }
  bool decorations = g.decorations.value_or(def.decorations);
  gtk_window_set_decorated(window, decorations);
  current_.decorations = decorations;
  if (g.maximized.value_or(def.maximized)) gtk_window_maximize(window);
  if (g.fullscreen.value_or(def.fullscreen)) gtk_window_fullscreen(window);
  current_.maximized = g.maximized.value_or(def.maximized);
  current_.fullscreen = g.fullscreen.value_or(def.fullscreen);

  // Without an icon, or with a zero width, the window keeps the default icon.
  if (const auto& icon = app_.config().default_icon; icon && icon->width > 0) {
    GObjectPtr<GdkPixbuf> pixbuf(
        gdk_pixbuf_new_from_data(const_cast<guchar*>(icon->rgba.data()), GDK_COLORSPACE_RGB, TRUE,
                                 8, icon->width, icon->height, icon->width * 4, nullptr, nullptr));
    // The pixbuf borrows the config's pixels, which live as long as the application.
    gtk_window_set_icon(window, pixbuf.get());
  }
}

Status WebWindow::show() {
  gtk_widget_show(window_);
  return success();
}

Status WebWindow::hide() {
  gtk_widget_hide(window_);
  return success();
}

Status WebWindow::unminimize() {
  gtk_window_deiconify(GTK_WINDOW(window_));
  return success();
}

Status WebWindow::set_focus() {
  // A hidden window cannot be presented, so this fails rather than show it.
  if (!gtk_widget_get_visible(window_)) return failure("the window is not visible");
  gtk_window_present(GTK_WINDOW(window_));
  return success();
}

Status WebWindow::request_attention(Attention kind) {
  GtkWindow* window = GTK_WINDOW(window_);
  // Any pending informational timer is cancelled first, so a new request is never cleared by an
  // old timer.
  attention_timer_.reset();
  if (kind == Attention::none) {
    gtk_window_set_urgency_hint(window, FALSE);
    return success();
  }
  GdkWindow* gdk = gtk_widget_get_window(window_);
  bool minimized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
  // An active window that is not minimized needs no hint; the request succeeds without doing
  // anything.
  if (gtk_window_is_active(window) && !minimized) return success();
  gtk_window_set_urgency_hint(window, TRUE);
  // Only informational requests clear themselves; other kinds keep the hint until Attention::none
  // is requested.
  if (kind == Attention::informational) {
    attention_timer_ = SourceId(g_timeout_add(
        kInformationalAttentionMs,
        [](gpointer self) -> gboolean {
          auto* me = static_cast<WebWindow*>(self);
          // The source is forgotten before returning G_SOURCE_REMOVE so the SourceId does not try
          // to remove it again.
          me->attention_timer_.forget();
          gtk_window_set_urgency_hint(GTK_WINDOW(me->window_), FALSE);
          return G_SOURCE_REMOVE;
        },
        this));
  }
  return success();
}

Status WebWindow::eval(std::string script) {
  // No callback is given: the script's result and any error are discarded.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
  return success();
}

bool WebWindow::visible() const {
  return gtk_widget_get_visible(window_);
}

void WebWindow::deliver(std::string_view event, const Json& payload) {
  // Values reach the page as arguments, never spliced into script text.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  std::string name(event);
  // Invalid UTF-8 in the payload is replaced rather than thrown, so dump cannot fail here.
  std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(text.c_str()));
  static constexpr std::string_view body = "__qfwDeliver(event, payload);";
  // The body calls __qfwDeliver in kBridgeWorld with the vardict's entries as named arguments, and
  // nothing waits for its result.
  webkit_web_view_call_async_javascript_function(
      view_, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&args),
      kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
}

// The handler may set prevent_close. Returning TRUE stops GTK from closing the window, and FALSE
// lets it close.
gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* me = static_cast<WebWindow*>(self);
  WindowEvent event{WindowEvent::Kind::close_requested};
  try {
    // Local copies keep the handle and label usable even if the handler destroys this WebWindow;
    // afterwards only the local event is read.
    AppHandle app = me->app_;
    std::string label = me->label_;
    handle_window_event(app, label, event);
  } catch (...) {
  }
  return event.prevent_close ? TRUE : FALSE;
}

// Returning FALSE lets GTK's own focus handling continue.
gboolean WebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
  auto* me = static_cast<WebWindow*>(self);
  WindowEvent event{WindowEvent::Kind::focused};
  try {
    AppHandle app = me->app_;
    std::string label = me->label_;
    handle_window_event(app, label, event);
  } catch (...) {
  }
  return FALSE;
}

gboolean WebWindow::on_configure(GtkWidget*, GdkEvent*, gpointer self) {
  auto* me = static_cast<WebWindow*>(self);
  // The size and place to come back to are the normal ones, not those of a maximized window.
  if (!me->maximized_ && !me->fullscreen_) {
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(me->window_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(me->window_), &width, &height);
    me->current_.position = window_state::Position{x, y};
    me->current_.size = window_state::Size{width, height};
  }
  return FALSE;
}

gboolean WebWindow::on_window_state(GtkWidget*, GdkEvent* event, gpointer self) {
  auto* me = static_cast<WebWindow*>(self);
  auto state = reinterpret_cast<GdkEventWindowState*>(event)->new_window_state;
  // The flags are updated before the configure event that usually follows, which keeps
  // on_configure from recording the maximized size.
  me->maximized_ = state & GDK_WINDOW_STATE_MAXIMIZED;
  me->fullscreen_ = state & GDK_WINDOW_STATE_FULLSCREEN;
  me->current_.maximized = me->maximized_;
  me->current_.fullscreen = me->fullscreen_;
  me->current_.decorations = gtk_window_get_decorated(GTK_WINDOW(me->window_));
  return FALSE;
}

// provisional_ is true from the start of a load until it commits or finishes. Only the commit
// updates page_uri_, marks the window as loaded and calls page_reset.
void WebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent load, gpointer self) {
  auto* me = static_cast<WebWindow*>(self);
  if (load == WEBKIT_LOAD_STARTED) me->provisional_ = true;
  if (load == WEBKIT_LOAD_FINISHED) me->provisional_ = false;
  if (load != WEBKIT_LOAD_COMMITTED) return;
  me->provisional_ = false;
  me->remember_uri(view);
  me->ever_loaded_ = true;
  try {
    page_reset(me->app_, me->label_);
  } catch (...) {
  }
}

void WebWindow::on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer self) {
  // Same-document navigations (history.pushState, fragments) keep the document and its origin.
  auto* me = static_cast<WebWindow*>(self);
  // While a load is provisional the view's URI already names the new target, so it is not recorded
  // until the commit.
  if (!me->provisional_) me->remember_uri(view);
}

void WebWindow::remember_uri(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  page_uri_ = uri ? uri : "";
}

void WebWindow::on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* me = static_cast<WebWindow*>(self);
  // ever_loaded_ is set only on a commit, so a process that dies before any commit ends the app
  // with status 1.
  if (!me->ever_loaded_) {
    // Nothing has ever loaded: the engine cannot start, and reloading would only spin. Say so
    // and stop, as any other start-up failure does.
    std::fprintf(stderr, "error: the web engine could not start (%s)\n",
                 reason == WEBKIT_WEB_PROCESS_CRASHED ? "its process crashed"
                 : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                     ? "its process ran out of memory"
                     : "its process was ended");
    me->app_.exit(1);
    return;
  }
  // The page is gone with its process; bring it back rather than leave a blank window, after a
  // pause so that an engine that keeps failing does not spin.
  me->reload_timer_ = SourceId(g_timeout_add_seconds(
      1,
      [](gpointer data) -> gboolean {
        auto* window = static_cast<WebWindow*>(data);
        // Forgotten before G_SOURCE_REMOVE so the SourceId does not remove the source a second
        // time.
        window->reload_timer_.forget();
        webkit_web_view_reload(window->view_);
        return G_SOURCE_REMOVE;
      },
      me));
  (void)view;
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
  auto* me = static_cast<WebWindow*>(self);
  // The reply and the JS context are kept in shared_ptrs captured by answer, so the Responder may
  // answer after this handler returns.
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 ReplyRef{});
  std::shared_ptr<JSCContext> js(retain(jsc_value_get_context(value)).release(), GObjectUnref{});
  // Every answer is a JSON string, e.g. {"ok":true,"value":3} or {"ok":false,"error":"..."}.
  auto answer = [held, js](Result<Json> result) {
    Json reply_body = result.ok() ? Json{{"ok", true}, {"value", result.value()}}
                                  : Json{{"ok", false}, {"error", result.error().message}};
    std::string text = reply_body.dump(-1, ' ', false, Json::error_handler_t::replace);
    GObjectPtr<JSCValue> out(jsc_value_new_string(js.get(), text.c_str()));
    webkit_script_message_reply_return_value(held.get(), out.get());
  };
  Responder responder(answer);
  try {
    Json message;
    // A non-string value leaves message null, and so does unparsable text, since parse runs
    // without exceptions and returns a discarded value. Both are rejected below.
    if (jsc_value_is_string(value)) {
      GCharPtr text(jsc_value_to_string(value));
      message = Json::parse(text.get(), nullptr, false);
    }
    if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
      responder.reject("invalid bridge message");
      return TRUE;
    }
    Invoke call;
    call.command = message["cmd"].get<std::string>();
    // When "bytes" is true, args are left empty even if sent; e.g. {"cmd":"save","args":[1]} gives
    // command "save" with args [1].
    call.payload.bytes = message.value("bytes", false);
    if (!call.payload.bytes && message.contains("args")) call.payload.args = message["args"];
    // The label and page URL come from this window, never from the message.
    call.window_label = me->label_;
    // The URI of the document that is showing: the view's own URI already names the target of
    // a navigation that has only started, while the old page can still send.
    call.page_url = me->page_uri_;
    AppHandle app = me->app_;
    // The responder moves into handle_invoke, which decides when to answer.
    handle_invoke(app, call, std::move(responder));
  } catch (const std::exception& e) {
    responder.reject(e.what());
  } catch (...) {
    responder.reject("internal error");
  }
  // TRUE tells WebKit the reply is ours to answer, now or later.
  return TRUE;
}

}  // namespace qfw::gtk
