#include "framework/gtk/notifications.hpp"

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <utility>

#include "framework/gtk/glib_ptr.hpp"

namespace qfw::gtk {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kDefaultAction = "default";
// A command waits for the answer, so a hung server must not hold the page for long.
constexpr int kCallTimeoutMs = 5000;

constexpr guchar kUrgencyNormal = 1;
constexpr guchar kUrgencyCritical = 2;
constexpr gint32 kExpireServerDefault = -1;
constexpr gint32 kExpireNever = 0;

// Servers that advertise "body-markup" read the body as a small XML-like markup; without this a
// body such as "a < b" could be cut short or styled by whoever wrote it.
std::string escape_body(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string dbus_error_text(GError* error) {
  if (!error) return "unknown error";
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

// One signal subscription, dropped with its owner.
class Subscription {
 public:
  Subscription() = default;
  Subscription(GDBusConnection* bus, guint id) : bus_(retain(bus)), id_(id) {}
  Subscription(Subscription&& other) noexcept
      : bus_(std::move(other.bus_)), id_(std::exchange(other.id_, 0)) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      bus_ = std::move(other.bus_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~Subscription() { reset(); }
  void reset() {
    if (bus_ && id_) g_dbus_connection_signal_unsubscribe(bus_.get(), id_);
    id_ = 0;
    bus_.reset();
  }

 private:
  GObjectPtr<GDBusConnection> bus_;
  guint id_ = 0;
};

// A watch on the server's name, dropped with its owner.
class NameWatch {
 public:
  explicit NameWatch(guint id = 0) : id_(id) {}
  NameWatch(NameWatch&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
  NameWatch& operator=(NameWatch&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~NameWatch() { reset(); }
  void reset() {
    if (id_) g_bus_unwatch_name(id_);
    id_ = 0;
  }

 private:
  guint id_ = 0;
};

class DbusNotifications final : public NotificationService {
 public:
  DbusNotifications(GObjectPtr<GDBusConnection> bus, std::string app_name,
                    std::string desktop_entry)
      : bus_(std::move(bus)),
        app_name_(std::move(app_name)),
        desktop_entry_(std::move(desktop_entry)) {
    // Signals from the server's current owner only, so that no other peer can fake a click.
    action_invoked_ = Subscription(
        bus_.get(),
        g_dbus_connection_signal_subscribe(bus_.get(), kBusName, kInterface, "ActionInvoked",
                                           kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           &DbusNotifications::on_action_invoked, this, nullptr));
    closed_ = Subscription(bus_.get(), g_dbus_connection_signal_subscribe(
                                           bus_.get(), kBusName, kInterface, "NotificationClosed",
                                           kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           &DbusNotifications::on_closed, this, nullptr));
    // A restarted server counts its ids from the start again: a click on some other program's
    // notification must not be taken for one of ours that the old server had shown.
    owner_watch_ = NameWatch(
        g_bus_watch_name_on_connection(bus_.get(), kBusName, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
                                       &DbusNotifications::on_server_vanished, this, nullptr));
  }

  DbusNotifications(const DbusNotifications&) = delete;
  DbusNotifications& operator=(const DbusNotifications&) = delete;

  Status show(Notification notification) override {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "Open");

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (notification.silent)
      g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    g_variant_builder_add(
        &hints, "{sv}", "urgency",
        g_variant_new_byte(notification.urgent ? kUrgencyCritical : kUrgencyNormal));
    if (!desktop_entry_.empty())
      g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                            g_variant_new_string(desktop_entry_.c_str()));

    const std::string body = escape_body(notification.body);
    GVariant* args = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), guint32{0}, "",
                                   notification.title.c_str(), body.c_str(), &actions, &hints,
                                   notification.urgent ? kExpireNever : kExpireServerDefault);

    ErrorSlot error;
    // `args` is floating: the call takes it over.
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), kBusName, kObjectPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, error.out()));
    if (!reply) return failure("Notification service error: " + dbus_error_text(*error.out()));

    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    if (notification.on_click) clicks_[id] = std::move(notification.on_click);
    return success();
  }

 private:
  static void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar*, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    auto* self = static_cast<DbusNotifications*>(data);
    // Every notification offers only the one action, so whatever key the server names is the
    // click; the handler goes before it runs so that a repeated signal cannot run it twice.
    auto it = self->clicks_.find(id);
    if (it == self->clicks_.end()) return;
    std::function<void()> on_click = std::move(it->second);
    self->clicks_.erase(it);
    try {
      if (on_click) on_click();
    } catch (...) {
    }
  }

  static void on_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    static_cast<DbusNotifications*>(data)->clicks_.erase(id);
  }

  static void on_server_vanished(GDBusConnection*, const gchar*, gpointer data) {
    static_cast<DbusNotifications*>(data)->clicks_.clear();
  }

  GObjectPtr<GDBusConnection> bus_;
  std::string app_name_;
  std::string desktop_entry_;
  // Touched only on the main thread: show() runs there and the signals are delivered to the
  // main context, in which the subscriptions were made.
  std::map<guint32, std::function<void()>> clicks_;
  // Last, so that they go first and no signal reaches a half-destroyed service.
  Subscription action_invoked_;
  Subscription closed_;
  NameWatch owner_watch_;
};

}  // namespace

std::unique_ptr<NotificationService> make_notification_service(std::string app_name,
                                                               std::string desktop_entry) {
  ErrorSlot error;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) return nullptr;
  return std::make_unique<DbusNotifications>(std::move(bus), std::move(app_name),
                                             std::move(desktop_entry));
}

}  // namespace qfw::gtk
