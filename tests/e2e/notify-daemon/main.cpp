// qv-notify-daemon: a notification server on the session bus for the end-to-end tests.
//
// stdout: "ready" once the name is owned, then one JSON object per Notify call.
// stdin:  "click <id> [action]" emits ActionInvoked (action "default" unless given);
//         "close <id>" emits NotificationClosed with reason 2 (dismissed by the user).
// Ends on end of input, SIGTERM or SIGINT; status 1 when the name cannot be had.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

constexpr const char* kIntrospection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
</node>
)";

constexpr guint32 kClosedByUser = 2;
constexpr guint32 kClosedByCall = 3;

struct LoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* info) const { g_dbus_node_info_unref(info); }
};
struct ChannelUnref {
  void operator()(GIOChannel* channel) const { g_io_channel_unref(channel); }
};
struct ErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
struct CharFree {
  void operator()(gchar* text) const { g_free(text); }
};

struct Daemon {
  std::unique_ptr<GMainLoop, LoopUnref> loop{g_main_loop_new(nullptr, FALSE)};
  std::unique_ptr<GDBusConnection, ObjectUnref> bus;
  guint32 next_id = 1;
  guint input_watch = 0;
  int status = 0;
};

void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

Json variant_to_json(GVariant* value) {
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
    return static_cast<bool>(g_variant_get_boolean(value));
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT16)) return g_variant_get_int16(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT16)) return g_variant_get_uint16(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) return g_variant_get_int64(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64)) return g_variant_get_uint64(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) return g_variant_get_double(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
    return std::string(g_variant_get_string(value, nullptr));
  std::unique_ptr<gchar, CharFree> printed(g_variant_print(value, TRUE));
  return std::string(printed.get());
}

void emit(Daemon& daemon, const char* signal, GVariant* parameters) {
  GError* raw = nullptr;
  g_dbus_connection_emit_signal(daemon.bus.get(), nullptr, kPath, kInterface, signal, parameters,
                                &raw);
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (error) std::fprintf(stderr, "qv-notify-daemon: %s: %s\n", signal, error->message);
}

GVariant* notify(Daemon& daemon, GVariant* parameters) {
  const gchar *app_name = nullptr, *app_icon = nullptr, *summary = nullptr, *body = nullptr;
  guint32 replaces_id = 0;
  GVariant* actions_raw = nullptr;
  GVariant* hints_raw = nullptr;
  gint32 expire = 0;
  g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces_id, &app_icon, &summary,
                &body, &actions_raw, &hints_raw, &expire);
  std::unique_ptr<GVariant, decltype(&g_variant_unref)> actions(actions_raw, &g_variant_unref);
  std::unique_ptr<GVariant, decltype(&g_variant_unref)> hints(hints_raw, &g_variant_unref);

  const guint32 id = replaces_id ? replaces_id : daemon.next_id++;
  Json line = Json::object();
  line["id"] = id;
  line["app_name"] = app_name;
  line["app_icon"] = app_icon;
  line["summary"] = summary;
  line["body"] = body;
  line["actions"] = Json::array();
  GVariantIter iter;
  g_variant_iter_init(&iter, actions.get());
  const gchar* action = nullptr;
  while (g_variant_iter_next(&iter, "&s", &action)) line["actions"].push_back(action);
  line["hints"] = Json::object();
  g_variant_iter_init(&iter, hints.get());
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    std::unique_ptr<GVariant, decltype(&g_variant_unref)> owned(value, &g_variant_unref);
    line["hints"][key] = variant_to_json(owned.get());
  }
  line["expire_timeout"] = expire;
  print_line(line.dump());
  return g_variant_new("(u)", id);
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  Daemon& daemon = *static_cast<Daemon*>(data);
  const std::string name = method;
  if (name == "Notify") {
    g_dbus_method_invocation_return_value(invocation, notify(daemon, parameters));
  } else if (name == "GetCapabilities") {
    const gchar* caps[] = {"actions", "body", "body-markup"};
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@as)", g_variant_new_strv(caps, G_N_ELEMENTS(caps))));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(ssss)", "qv-notify-daemon", "Quorvane tests", "1.0", "1.2"));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(parameters, "(u)", &id);
    emit(daemon, "NotificationClosed", g_variant_new("(uu)", id, kClosedByCall));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

void run_command(Daemon& daemon, const std::string& line) {
  std::istringstream in(line);
  std::string verb, action = "default";
  guint32 id = 0;
  if (!(in >> verb >> id)) return;
  if (verb == "click") {
    in >> action;
    emit(daemon, "ActionInvoked", g_variant_new("(us)", id, action.c_str()));
  } else if (verb == "close") {
    emit(daemon, "NotificationClosed", g_variant_new("(uu)", id, kClosedByUser));
  }
  g_dbus_connection_flush_sync(daemon.bus.get(), nullptr, nullptr);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer data) {
  Daemon& daemon = *static_cast<Daemon*>(data);
  gchar* raw = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &raw, &length, nullptr, nullptr);
  std::unique_ptr<gchar, CharFree> text(raw);
  if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  if (status != G_IO_STATUS_NORMAL) {
    daemon.input_watch = 0;
    g_main_loop_quit(daemon.loop.get());
    return G_SOURCE_REMOVE;
  }
  run_command(daemon, std::string(text.get(), length));
  return G_SOURCE_CONTINUE;
}

gboolean on_signal(gpointer data) {
  g_main_loop_quit(static_cast<Daemon*>(data)->loop.get());
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  Daemon daemon;
  GError* raw = nullptr;
  daemon.bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (!daemon.bus) {
    std::fprintf(stderr, "qv-notify-daemon: no session bus: %s\n", error->message);
    return 1;
  }

  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node(
      g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
  raw = nullptr;
  const guint registration = g_dbus_connection_register_object(
      daemon.bus.get(), kPath, node->interfaces[0], &vtable, &daemon, nullptr, &raw);
  error.reset(raw);
  if (!registration) {
    std::fprintf(stderr, "qv-notify-daemon: %s\n", error->message);
    return 1;
  }

  const guint owner = g_bus_own_name_on_connection(
      daemon.bus.get(), kName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
      [](GDBusConnection*, const gchar*, gpointer) { print_line("ready"); },
      [](GDBusConnection*, const gchar*, gpointer data) {
        Daemon& d = *static_cast<Daemon*>(data);
        std::fprintf(stderr, "qv-notify-daemon: the name %s is not ours\n", kName);
        d.status = 1;
        g_main_loop_quit(d.loop.get());
      },
      &daemon, nullptr);

  std::unique_ptr<GIOChannel, ChannelUnref> input(g_io_channel_unix_new(0));
  daemon.input_watch =
      g_io_add_watch(input.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, &daemon);
  const guint term = g_unix_signal_add(SIGTERM, on_signal, &daemon);
  const guint interrupt = g_unix_signal_add(SIGINT, on_signal, &daemon);

  g_main_loop_run(daemon.loop.get());

  g_source_remove(interrupt);
  g_source_remove(term);
  if (daemon.input_watch) g_source_remove(daemon.input_watch);
  g_bus_unown_name(owner);
  g_dbus_connection_unregister_object(daemon.bus.get(), registration);
  g_dbus_connection_flush_sync(daemon.bus.get(), nullptr, nullptr);
  return daemon.status;
}
