/*
 * Tests the app's command dispatcher against a fake platform. Each test builds a Shell, which
 * assembles a fake app from the built-in config with a chosen set of parts, a window and a tray.
 * It then sends commands either through the framework's invoke path, where permission checks
 * apply, or straight to dispatch_command. Assertions read the state the fakes record (tray
 * tooltip, window call log, notification attempts, autostart calls and delivered events), so each
 * test proves both the answer text and the side effects. PanelUrl saves and restores the panel URL
 * variable around the tests that change it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/testing/fake_platform.hpp"
#include "invoke_support.hpp"
#include "lib/build_config.hpp"
#include "lib/builtin_files.hpp"
#include "lib/commands.hpp"
#include "lib/config.hpp"

namespace {

using qfw::Json;
using qfw::testing::FakeApp;
using qfw::testing::FakePlatform;

// Expected result whenever the variable is unset, blank, reduces to nothing, or is not valid
// UTF-8, as the PanelTarget cases show.
const std::string kDefault = quorvane::build::DEFAULT_PANEL_ORIGIN;
// The variable that panel_target and desktop_target read; the tests below set it through PanelUrl
// only.
constexpr const char* kVar = "QUORVANE_DESKTOP_URL";

// Sets the variable for one test and puts back what was there.
class PanelUrl {
 public:
  // Captures any existing value, then clears it, so each test starts from unset whatever the
  // surrounding environment holds.
  PanelUrl() {
    if (const char* v = std::getenv(kVar)) saved_ = v;
    ::unsetenv(kVar);
  }
  // Puts back the captured value, or leaves the variable unset if there was none; the overwrite
  // flag 1 replaces whatever a test set last.
  ~PanelUrl() {
    if (saved_) {
      ::setenv(kVar, saved_->c_str(), 1);
    } else {
      ::unsetenv(kVar);
    }
  }
  // nullopt unsets the variable. The target functions treat that the same as an empty value: both
  // yield kDefault.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(kVar, value->c_str(), 1);
    } else {
      ::unsetenv(kVar);
    }
  }

 private:
  // Empty when the variable was absent at construction, which tells the destructor to unset rather
  // than set.
  std::optional<std::string> saved_;
};

// Test harness owning one fake app. The parts mask decides which platform pieces exist, so tests
// can check how commands behave when a window, tray or service is missing.
struct Shell {
  // Bit flags combined with | and removed with & ~; for example kAll & ~kAutostart is 11, which
  // keeps the window, tray and notifications.
  enum Parts { kWindow = 1, kTray = 2, kAutostart = 4, kNotifications = 8, kAll = 15 };

  explicit Shell(int parts = kAll) {
    qfw::Builder builder;
    // Services are registered on the builder before the app is built; when a bit is clear, the
    // matching service accessor below returns null.
    if (parts & kAutostart) builder.service(qfw::AutostartSettings{{"--minimized"}, {}});
    if (parts & kNotifications) builder.service(qfw::NotificationSettings{});
    // Routes every app-defined command to the code under test.
    builder.on_command(quorvane::dispatch_command);
    auto built = qfw::testing::build_fake_app(quorvane::builtin_config(), std::move(builder));
    // A build failure throws with the framework's message, so a broken config fails the test
    // instead of leaving app empty.
    if (!built) throw std::runtime_error(built.error().message);
    // app is optional only because it is filled from a fallible build result; once the constructor
    // returns, it is always engaged.
    app.emplace(std::move(built.value()));
    // The config declares the main window with create off (see config_test), so it exists only
    // when created here; the result is discarded.
    if (parts & kWindow) {
      (void)handle().create_window(handle().config().windows.at(0), {});
    }
    // The tray id must match what tray() looks up, and the tooltip is the product name that an
    // unread count of 0 restores.
    if (parts & kTray) {
      qfw::TrayDefinition tray;
      tray.id = "quorvane-tray";
      tray.tooltip = "Quorvane";
      (void)handle().create_tray(std::move(tray));
    }
  }

  qfw::AppHandle handle() const { return app->handle(); }
  FakePlatform& platform() const { return *app->platform; }
  // These lookups give null for parts left out of the mask, so tests dereference them only for
  // parts they built.
  qfw::testing::FakeWindow* window() const { return platform().find_window("main"); }
  qfw::testing::FakeTray* tray() const { return platform().find_tray("quorvane-tray"); }
  qfw::testing::FakeAutostart* autostart() const { return platform().autostart_service.get(); }
  qfw::testing::FakeNotifications* notes() const { return platform().notification_service.get(); }

  // Through the framework, as the start page would call it.
  std::string call(const std::string& command, Json args = Json::object()) const {
    // Results compare as text: ok: followed by the JSON value, or err: followed by the message.
    return qvtest::answer_text(qvtest::invoke(handle(), qvtest::page_call(command, args)));
  }
  // Overload for prebuilt invokes, such as bytes-payload calls or calls with the page URL set by
  // hand.
  std::string call(const qfw::Invoke& invoke) const {
    return qvtest::answer_text(qvtest::invoke(handle(), invoke));
  }

  std::optional<FakeApp> app;
};

// --- decoding and rejection texts ----------------------------------------------------------

struct Rejection {
  const char* command;
  const char* args;  // JSON; nullptr: a bytes payload
  // Exact message expected after the err: prefix; it names both the argument and the command.
  const char* text;
};

// Each bad argument runs on a fresh Shell, so a side effect from one case cannot hide another. The
// texts pin exact wording: 1e3 is reported as floating point 1000.0, and 4294967296, one past the
// unsigned 32-bit maximum, as an invalid integer value.
TEST(Dispatch, ArgumentErrorsAreRejectedWithoutEffect) {
  // Key names are case-sensitive, so Enabled counts as a missing enabled; nested payload fields
  // report the field name after the type error.
  const Rejection cases[] = {
      {"desktop_set_unread", R"({"count":2.5})",
       "invalid args `count` for command `desktop_set_unread`: invalid type: floating point "
       "`2.5`, expected an unsigned 32-bit integer"},
      {"desktop_set_unread", R"({"count":-1})",
       "invalid args `count` for command `desktop_set_unread`: invalid value: integer `-1`, "
       "expected an unsigned 32-bit integer"},
      {"desktop_set_unread", R"({"count":4294967296})",
       "invalid args `count` for command `desktop_set_unread`: invalid value: integer "
       "`4294967296`, expected an unsigned 32-bit integer"},
      {"desktop_set_unread", R"({"count":"3"})",
       "invalid args `count` for command `desktop_set_unread`: invalid type: string \"3\", "
       "expected an unsigned 32-bit integer"},
      {"desktop_set_unread", R"({"count":1e3})",
       "invalid args `count` for command `desktop_set_unread`: invalid type: floating point "
       "`1000.0`, expected an unsigned 32-bit integer"},
      {"desktop_set_unread", R"({"count":null})",
       "invalid args `count` for command `desktop_set_unread`: invalid type: null, expected an "
       "unsigned 32-bit integer"},
      {"desktop_set_unread", R"({"count":true})",
       "invalid args `count` for command `desktop_set_unread`: invalid type: boolean `true`, "
       "expected an unsigned 32-bit integer"},
      {"desktop_set_unread", R"({})",
       "invalid args `count` for command `desktop_set_unread`: command desktop_set_unread "
       "missing required key count"},
      {"desktop_set_unread", nullptr,
       "invalid args `count` for command `desktop_set_unread`: command desktop_set_unread "
       "expected a value for key count but the IPC call used a bytes payload"},
      {"desktop_set_autostart", R"({"enabled":"true"})",
       "invalid args `enabled` for command `desktop_set_autostart`: invalid type: string "
       "\"true\", expected a boolean"},
      {"desktop_set_autostart", R"({"enabled":1})",
       "invalid args `enabled` for command `desktop_set_autostart`: invalid type: integer `1`, "
       "expected a boolean"},
      {"desktop_set_autostart", R"({"enabled":null})",
       "invalid args `enabled` for command `desktop_set_autostart`: invalid type: null, "
       "expected a boolean"},
      {"desktop_set_autostart", R"({"Enabled":true})",
       "invalid args `enabled` for command `desktop_set_autostart`: command "
       "desktop_set_autostart missing required key enabled"},
      {"desktop_notify", R"({})",
       "invalid args `payload` for command `desktop_notify`: command desktop_notify missing "
       "required key payload"},
      {"desktop_notify", nullptr,
       "invalid args `payload` for command `desktop_notify`: command desktop_notify expected a "
       "value for key payload but the IPC call used a bytes payload"},
      {"desktop_notify", R"({"payload":{"body":"b"}})",
       "invalid args `payload` for command `desktop_notify`: missing field `title`"},
      {"desktop_notify", R"({"payload":"hello"})",
       "invalid args `payload` for command `desktop_notify`: invalid type: string \"hello\", "
       "expected a notification object"},
      {"desktop_notify", R"({"payload":null})",
       "invalid args `payload` for command `desktop_notify`: invalid type: null, expected a "
       "notification object"},
      {"desktop_notify", R"({"payload":{"title":null}})",
       "invalid args `payload` for command `desktop_notify`: invalid type: null, expected a "
       "string for field `title`"},
      {"desktop_notify", R"({"payload":{"title":"t","body":7}})",
       "invalid args `payload` for command `desktop_notify`: invalid type: integer `7`, expected "
       "a string for field `body`"},
      {"desktop_notify", R"({"payload":{"title":"t","urgent":null}})",
       "invalid args `payload` for command `desktop_notify`: invalid type: null, expected a "
       "boolean for field `urgent`"},
      {"desktop_notify", R"({"payload":{"title":"t","urgent":"true"}})",
       "invalid args `payload` for command `desktop_notify`: invalid type: string \"true\", "
       "expected a boolean for field `urgent`"},
      {"desktop_notify", R"({"payload":{"title":"t","route":5}})",
       "invalid args `payload` for command `desktop_notify`: invalid type: integer `5`, expected "
       "a string or null for field `route`"},
  };
  for (const auto& c : cases) {
    // Labels failures with the command and raw args, or <bytes> for payload-less cases.
    SCOPED_TRACE(std::string(c.command) + " " + (c.args ? c.args : "<bytes>"));
    Shell shell;
    qfw::Invoke call =
        c.args ? qvtest::page_call(c.command, Json::parse(c.args)) : qvtest::bytes_call(c.command);
    // Gives the prebuilt call the start page's URL, so it is handled as a call from that page
    // would be.
    call.page_url = qvtest::kStartPage;
    EXPECT_EQ(shell.call(call), "err:" + std::string(c.text));
    // Nothing happened: no tooltip, no attention, no notification, no registration change.
    EXPECT_EQ(shell.tray()->tooltip, "Quorvane");
    EXPECT_TRUE(shell.window()->calls.empty());
    EXPECT_EQ(shell.notes()->attempts, 0);
    EXPECT_TRUE(shell.autostart()->calls.empty());
  }
}

// Calls dispatch_command directly, below the ACL. Unknown, mis-cased, space-padded, empty and
// plugin names must return false and leave the responder unanswered, so the framework can handle
// or refuse them itself.
TEST(Dispatch, OnlyTheSixCommandsAreServed) {
  Shell shell;
  for (const char* name : {"desktop_bridge_ready", "Desktop_Info", "desktop_info ", "", "info",
                           "plugin:event|listen"}) {
    SCOPED_TRACE(name);
    // The callback drops the result; only answered() is inspected.
    qfw::Responder responder([](qfw::Result<Json>) {});
    EXPECT_FALSE(quorvane::dispatch_command(qvtest::page_call(name), shell.handle(), responder));
    EXPECT_FALSE(responder.answered());
  }
  // Commands that need no arguments answer even a bare call, and dispatch reports them as handled.
  for (const char* name : {"desktop_info", "desktop_target", "desktop_offline_kit"}) {
    SCOPED_TRACE(name);
    qfw::Responder responder([](qfw::Result<Json>) {});
    EXPECT_TRUE(quorvane::dispatch_command(qvtest::page_call(name), shell.handle(), responder));
    EXPECT_TRUE(responder.answered());
  }
  // Through the framework, the unserved declared name is refused by permission.
  EXPECT_EQ(shell.call("desktop_bridge_ready"),
            "err:Command desktop_bridge_ready not allowed by ACL");
}

// --- panel target ----------------------------------------------------------------------------

TEST(PanelTarget, TrimsWhiteSpaceThenSlashes) {
  // Values are trimmed of Unicode White_Space on both ends first, then of trailing slashes. So a
  // value ending in "/ " loses the space and then the slash, while one ending in " /" keeps the
  // inner space, because trimming runs only once, before slash removal. An empty result, or any
  // input that is not valid UTF-8, gives kDefault.
  PanelUrl env;
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, kDefault},
      {"", kDefault},
      {"   ", kDefault},
      {"\t\n\v\f\r ", kDefault},
      {"/", kDefault},
      {"///", kDefault},
      {" / ", kDefault},
      {"https://panel.test", "https://panel.test"},
      {"https://panel.test/", "https://panel.test"},
      {"https://panel.test///", "https://panel.test"},
      {" https://panel.test\t", "https://panel.test"},
      {"https://panel.test\n", "https://panel.test"},
      {"https://panel.test/ ", "https://panel.test"},
      {"https://panel.test /", "https://panel.test "},
      {"https://panel.test/app/", "https://panel.test/app"},
      {"not a url", "not a url"},
      {"ftp://x.test:21/a b/", "ftp://x.test:21/a b"},
      // Every Unicode White_Space character goes, on both ends.
      {"\u0085\u00A0\u1680https://panel.test\u2000\u2005\u200A", "https://panel.test"},
      {"\u2028\u2029\u202F\u205F\u3000https://panel.test/\u3000", "https://panel.test"},
      // Look-alikes that are not white space stay.
      {"\u200Bhttps://panel.test\u200B", "\u200Bhttps://panel.test\u200B"},
      {"\u180Ehttps://panel.test\uFEFF", "\u180Ehttps://panel.test\uFEFF"},
      {"https://panel.test/\u00E9/", "https://panel.test/\u00E9"},
      {"\u3000/\u3000", kDefault},
      // Not UTF-8: the default.
      {"https://panel.test/\xff", kDefault},
      {"\xc0\xafhttps://panel.test", kDefault},          // overlong "/"
      {"https://panel.test\xed\xa0\x80", kDefault},      // a surrogate
      {"https://panel.test\xf4\x90\x80\x80", kDefault},  // past U+10FFFF
      {"https://panel.test\xe2\x80", kDefault},          // cut short
  };
  // Both functions are checked for each case, so they must agree on every input.
  for (const auto& c : cases) {
    // Quotes the value so leading or trailing white space shows in the failure output.
    SCOPED_TRACE(c.value ? "\"" + *c.value + "\"" : "<unset>");
    env.set(c.value);
    EXPECT_EQ(quorvane::panel_target(), c.expected);
    EXPECT_EQ(quorvane::desktop_target(), c.expected);
  }
}

// The variable is read anew on each call, so a change shows at once. Extra arguments and a bytes
// payload are ignored rather than rejected.
TEST(PanelTarget, ReadAtEveryCallAndIgnoresArguments) {
  PanelUrl env;
  Shell shell;
  env.set("https://one.test/");
  EXPECT_EQ(shell.call("desktop_target"), "ok:\"https://one.test\"");
  EXPECT_EQ(shell.call("desktop_target", Json{{"target", "x"}, {"n", 1}}),
            "ok:\"https://one.test\"");
  env.set("https://two.test");
  EXPECT_EQ(shell.call("desktop_target"), "ok:\"https://two.test\"");
  env.set(std::nullopt);
  // The expected text JSON-encodes the default, so any characters it holds are escaped exactly as
  // in the answer.
  EXPECT_EQ(shell.call("desktop_target"), "ok:" + Json(kDefault).dump());
  EXPECT_EQ(shell.call(qvtest::bytes_call("desktop_target")), "ok:" + Json(kDefault).dump());
}

// --- desktop_info ----------------------------------------------------------------------------

TEST(DesktopInfo, MembersInOrderWithAutostartFromTheService) {
  // The target shows trimmed. The autostart member mirrors the service's query and reads false
  // both when the query fails and when no autostart service exists.
  PanelUrl env;
  env.set(" https://panel.test/ ");
  struct Case {
    const char* name;
    int parts;
    bool enabled;
    std::optional<std::string> query_error;
    bool autostart;
  };
  const Case cases[] = {
      {"on", Shell::kAll, true, std::nullopt, true},
      {"off", Shell::kAll, false, std::nullopt, false},
      {"query fails", Shell::kAll, true, "registry read refused", false},
      {"no service", Shell::kAll & ~Shell::kAutostart, false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell(c.parts);
    // Null when the autostart bit was cleared, so the no-service case skips the setup.
    if (auto* a = shell.autostart()) {
      a->enabled = c.enabled;
      a->query_error = c.query_error;
    }
    // Compared as serialized text, so member order (version, platform, target, autostart) matters
    // as well as the values.
    const std::string expected = std::string(R"({"version":"1.0.1","platform":"windows",)") +
                                 R"("target":"https://panel.test","autostart":)" +
                                 (c.autostart ? "true" : "false") + "}";
    // The extra argument shows that desktop_info ignores what it is sent.
    EXPECT_EQ(shell.call("desktop_info", Json{{"ignored", true}}), "ok:" + expected);
  }
}

// --- unread count ----------------------------------------------------------------------------

TEST(SetUnread, TooltipText) {
  // Count 0 gives the bare product name and 1 the singular; larger counts, up to the 32-bit
  // maximum 4294967295, print in full with the plural.
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0, "Quorvane"},
      {1, "Quorvane \u2014 1 new notification"},
      {2, "Quorvane \u2014 2 new notifications"},
      {12, "Quorvane \u2014 12 new notifications"},
      {1000, "Quorvane \u2014 1000 new notifications"},
      {4294967295u, "Quorvane \u2014 4294967295 new notifications"},
  };
  for (const auto& [count, text] : cases) {
    SCOPED_TRACE(count);
    // The helper and the command must produce the same text.
    EXPECT_EQ(quorvane::unread_tooltip(count), text);
    Shell shell;
    (void)shell.tray()->set_tooltip("something else");
    EXPECT_EQ(shell.call("desktop_set_unread", Json{{"count", count}}), "ok:null");
    EXPECT_EQ(shell.tray()->tooltip, text);
  }
}

// A later valid call replaces the earlier tooltip. A rejected call, a failing tray and a missing
// tray leave the text or still answer ok:null, so tooltip trouble never reaches the page as an
// error.
TEST(SetUnread, LastCallWinsAndFailuresAreSilent) {
  Shell shell;
  EXPECT_EQ(shell.call("desktop_set_unread", Json{{"count", 5}}), "ok:null");
  EXPECT_EQ(shell.call("desktop_set_unread", Json{{"count", 0}}), "ok:null");
  EXPECT_EQ(shell.tray()->tooltip, "Quorvane");
  // Rejected arguments leave the previous text.
  EXPECT_EQ(shell.call("desktop_set_unread", Json{{"count", 3}}), "ok:null");
  // rfind from position 0 tests only for the err: prefix.
  EXPECT_NE(shell.call("desktop_set_unread", Json{{"count", -1}}).rfind("err:", 0),
            std::string::npos);
  EXPECT_EQ(shell.tray()->tooltip, "Quorvane \u2014 3 new notifications");

  // With the fake tray refusing updates, the command still answers ok:null and the last good text
  // stays.
  shell.tray()->fail_tooltip = true;
  EXPECT_EQ(shell.call("desktop_set_unread", Json{{"count", 9}}), "ok:null");
  EXPECT_EQ(shell.tray()->tooltip, "Quorvane \u2014 3 new notifications");

  Shell no_tray(Shell::kAll & ~Shell::kTray);
  EXPECT_EQ(no_tray.call("desktop_set_unread", Json{{"count", 9}}), "ok:null");
}

// --- notifications ---------------------------------------------------------------------------

std::string listen_for_routes(const Shell& shell) {
  // Subscribes to the route event through the framework's listen command; ok:1 is the accepted
  // handler id. Tests that check delivered routes call this first.
  return shell.call("plugin:event|listen", Json{{"event", "desktop://open-route"}, {"handler", 1}});
}

// Each notification is shown with silent set, urgent copied from the payload (default false) and
// an absent body as empty. The window gets one attention request: critical when urgent,
// informational otherwise. Extra fields such as icon and sound are accepted, and title and body
// pass through untrimmed.
TEST(Notify, ShowsSilentlyAndAsksForAttention) {
  struct Case {
    const char* payload;
    const char* attention;
    bool urgent;
    const char* body;
  };
  const Case cases[] = {
      {R"({"title":"New mail"})", "attention:informational", false, ""},
      {R"({"title":"Call","body":"Ana is calling","urgent":true})", "attention:critical", true,
       "Ana is calling"},
      {R"({"title":"x","urgent":false,"icon":"a.png","sound":"ding"})", "attention:informational",
       false, ""},
      {R"({"title":"","body":"  padded  "})", "attention:informational", false, "  padded  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    Shell shell;
    EXPECT_EQ(shell.call("desktop_notify", Json{{"payload", Json::parse(c.payload)}}), "ok:null");
    EXPECT_EQ(shell.window()->calls, std::vector<std::string>{c.attention});
    ASSERT_EQ(shell.notes()->shown.size(), 1u);
    const qfw::Notification& n = shell.notes()->shown[0];
    EXPECT_EQ(n.title, Json::parse(c.payload)["title"].get<std::string>());
    EXPECT_EQ(n.body, c.body);
    EXPECT_TRUE(n.silent);
    EXPECT_EQ(n.urgent, c.urgent);
  }
}

TEST(Notify, AClickBringsTheWindowForwardThenSendsTheRoute) {
  Shell shell;
  ASSERT_EQ(listen_for_routes(shell), "ok:1");
  shell.window()->minimized = true;
  for (const char* payload : {R"({"title":"a","route":"/mail/42"})", R"({"title":"b"})",
                              R"({"title":"c","route":null})", R"({"title":"d","route":""})"}) {
    ASSERT_EQ(shell.call("desktop_notify", Json{{"payload", Json::parse(payload)}}), "ok:null");
  }
  auto& shown = shell.notes()->shown;
  ASSERT_EQ(shown.size(), 4u);

  // Clicked in another order than shown, and from another thread, as the desktop may do.
  shell.window()->calls.clear();
  std::thread([&] {
    // Queued work runs in click order, which is why the routes come out for payloads 3, 0, 1, 2.
    shown[3].on_click();
    shown[0].on_click();
  }).join();
  EXPECT_TRUE(shell.window()->calls.empty()) << "nothing may run off the main thread";
  EXPECT_TRUE(shell.platform().delivered.empty());
  shown[1].on_click();
  shown[2].on_click();
  // Runs the queued click work; only after this are window calls and deliveries checked.
  shell.platform().drain();

  // Only the first three entries are compared, pinning the order of the first click's window
  // steps.
  EXPECT_EQ(
      std::vector<std::string>(shell.window()->calls.begin(), shell.window()->calls.begin() + 3),
      (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(shell.window()->is_visible);
  EXPECT_FALSE(shell.window()->minimized);
  std::vector<std::string> routes;
  for (const auto& d : shell.platform().delivered) {
    EXPECT_EQ(d.label, "main");
    EXPECT_EQ(d.event, "desktop://open-route");
    routes.push_back(d.payload.dump());
  }
  EXPECT_EQ(routes, (std::vector<std::string>{R"({"route":""})", R"({"route":"/mail/42"})",
                                              R"({"route":null})", R"({"route":null})"}));
}

TEST(Notify, FailuresAndMissingParts) {
  {
    // Attention is asked before the notification is shown, so a show failure still leaves the
    // attention call, and its error text is returned verbatim.
    SCOPED_TRACE("the notification fails: rejected, attention already asked");
    Shell shell;
    shell.notes()->error = "Notify refused by the bus";
    EXPECT_EQ(shell.call("desktop_notify", Json{{"payload", {{"title", "t"}}}}),
              "err:Notify refused by the bus");
    EXPECT_EQ(shell.window()->calls, std::vector<std::string>{"attention:informational"});
  }
  {
    // An attention failure is swallowed; the notification is still shown and the answer is ok.
    SCOPED_TRACE("attention fails: still shown");
    Shell shell;
    shell.window()->failing.insert("attention");
    EXPECT_EQ(shell.call("desktop_notify", Json{{"payload", {{"title", "t"}}}}), "ok:null");
    EXPECT_EQ(shell.notes()->shown.size(), 1u);
  }
  {
    SCOPED_TRACE("no notification service");
    Shell shell(Shell::kAll & ~Shell::kNotifications);
    EXPECT_EQ(shell.call("desktop_notify", Json{{"payload", {{"title", "t"}}}}),
              "err:notifications are not available");
  }
  {
    // Without the main window the notification still shows, but a click delivers no route.
    SCOPED_TRACE("no window: shown, and a click emits nothing");
    Shell shell(Shell::kAll & ~Shell::kWindow);
    ASSERT_EQ(listen_for_routes(shell), "ok:1");
    EXPECT_EQ(shell.call("desktop_notify", Json{{"payload", {{"title", "t"}}}}), "ok:null");
    ASSERT_EQ(shell.notes()->shown.size(), 1u);
    shell.notes()->shown[0].on_click();
    shell.platform().drain();
    EXPECT_TRUE(shell.platform().delivered.empty());
  }
  {
    // Failing window steps do not stop the route from being emitted with the given value.
    SCOPED_TRACE("window operations fail: the route still goes out");
    Shell shell;
    ASSERT_EQ(listen_for_routes(shell), "ok:1");
    shell.window()->failing = {"unminimize", "show", "set_focus"};
    EXPECT_EQ(shell.call("desktop_notify", Json{{"payload", {{"title", "t"}, {"route", "/r"}}}}),
              "ok:null");
    shell.notes()->shown[0].on_click();
    shell.platform().drain();
    ASSERT_EQ(shell.platform().delivered.size(), 1u);
    EXPECT_EQ(shell.platform().delivered[0].payload, (Json{{"route", "/r"}}));
  }
}

// --- start at login --------------------------------------------------------------------------

TEST(SetAutostart, AnswersTheStateReadBack) {
  // The command enables or disables, then reads the state back with is_enabled and answers what it
  // read, not what was asked. A registration that survives disable (changes_take_effect false)
  // therefore answers true. An enable or disable error is returned as err: and skips the
  // read-back; a failed read-back answers false.
  struct Case {
    const char* name;
    bool initially;
    bool enable;
    std::optional<std::string> enable_error, disable_error, query_error;
    bool takes_effect;
    std::string answer;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"enable", false, true, {}, {}, {}, true, "ok:true", {"enable", "is_enabled"}},
      {"disable", true, false, {}, {}, {}, true, "ok:false", {"disable", "is_enabled"}},
      {"disable twice", false, false, {}, {}, {}, true, "ok:false", {"disable", "is_enabled"}},
      {"a registration elsewhere survives",
       true,
       false,
       {},
       {},
       {},
       false,
       "ok:true",
       {"disable", "is_enabled"}},
      {"enable fails", false, true, "access denied", {}, {}, true, "err:access denied", {"enable"}},
      {"disable fails", true, false, {}, "io error", {}, true, "err:io error", {"disable"}},
      {"read-back fails",
       false,
       true,
       {},
       {},
       "read refused",
       true,
       "ok:false",
       {"enable", "is_enabled"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shell shell;
    auto* a = shell.autostart();
    a->enabled = c.initially;
    a->enable_error = c.enable_error;
    a->disable_error = c.disable_error;
    a->query_error = c.query_error;
    a->changes_take_effect = c.takes_effect;
    EXPECT_EQ(shell.call("desktop_set_autostart", Json{{"enabled", c.enable}}), c.answer);
    EXPECT_EQ(a->calls, c.calls);
  }
  // Without the autostart service, the command returns a fixed error text instead of acting.
  Shell none(Shell::kAll & ~Shell::kAutostart);
  EXPECT_EQ(none.call("desktop_set_autostart", Json{{"enabled", true}}),
            "err:start at login is not available");
}

// --- offline kit -----------------------------------------------------------------------------

TEST(OfflineKit, TheThreeTextsInOrder) {
  // The kit is an object with the keys player, ui and animation, in that order, holding the
  // built-in texts; ui carries offline_ui.
  Shell shell;
  auto first = qvtest::invoke(shell.handle(), qvtest::page_call("desktop_offline_kit"));
  ASSERT_TRUE(first);
  const Json& kit = first.value();
  std::vector<std::string> keys;
  for (const auto& [key, value] : kit.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"player", "ui", "animation"}));
  const auto& texts = quorvane::builtin_texts();
  EXPECT_EQ(kit["player"].get<std::string>(), texts.player);
  EXPECT_EQ(kit["ui"].get<std::string>(), texts.offline_ui);
  EXPECT_EQ(kit["animation"].get<std::string>(), texts.animation);
  // The animation travels as text and still reads as JSON after the trip.
  EXPECT_TRUE(Json::accept(Json::parse(kit.dump())["animation"].get<std::string>()));

  // Arguments are ignored and the output is identical on repeat calls.
  auto again = qvtest::invoke(
      shell.handle(), qvtest::page_call("desktop_offline_kit", Json{{"any", Json::array({1, 2})}}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value().dump(), kit.dump());
}

}  // namespace
