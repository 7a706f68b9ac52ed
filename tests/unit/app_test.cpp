/*
 * Tests the framework's application object against a fake platform. It covers building with
 * services, the setup hook and exit status of the loop, the permission check in front of command
 * dispatch, the event listen/unlisten/emit channel, work posted to the loop, window event routing
 * and version parsing. Each test builds its own FakeApp from `two_window_config`, so no listener,
 * window or delivery carries over between tests. Most calls go through the qvtest helpers, which
 * build a page invoke and turn the answer into "ok:..." or "err:..." text that the assertions
 * compare as plain strings.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "framework/app.hpp"
#include "framework/testing/fake_platform.hpp"
#include "invoke_support.hpp"

namespace {

using qfw::Json;
using qfw::testing::FakeApp;
using qfw::testing::FakePlatform;

constexpr const char* kPage = "https://panel.test/inbox";

// Listening allowed in two windows, from the asset origin and one remote origin; one
// application command "ping" allowed as well.
qfw::AppConfig two_window_config() {
  qfw::AppConfig config;
  // The scheme "quorvane" is read back in the Post test to prove the posted work received this
  // config.
  config.asset_origin = {"quorvane", "localhost"};
  // Starts from the framework's own plugin permissions and adds two application ones; "allow-boom"
  // lets the throwing handler case in the Invoke test get past the check.
  auto permissions = qfw::plugin_permissions();
  permissions.push_back({"allow-ping", {"ping"}, {}});
  permissions.push_back({"allow-boom", {"boom"}, {}});
  // Grants only windows "main" and "second", and only the listen and unlisten event permissions,
  // so emit and notification commands stay refused.
  qfw::Capability cap{
      "cap",
      {"main", "second"},
      true,
      {"https://panel.test/*"},
      {"core:event:allow-listen", "core:event:allow-unlisten", "allow-ping", "allow-boom"}};
  // `EXPECT_TRUE` is used instead of `ASSERT_TRUE` because gtest's fatal assertions can only
  // appear in functions returning void. On failure the config keeps its default acl and the test
  // is already marked failed.
  auto acl = qfw::resolve_acl(permissions, qfw::plugin_permission_sets(), std::vector{cap});
  EXPECT_TRUE(acl);
  if (acl) config.acl = acl.value();
  return config;
}

// Throws on a failed build so that a test cannot go on with a half-built app; the default builder
// registers no services or hooks.
FakeApp make_app(qfw::Builder builder = {}) {
  auto built = qfw::testing::build_fake_app(two_window_config(), std::move(builder));
  if (!built) throw std::runtime_error(built.error().message);
  return std::move(built.value());
}

// The handler number is what the answer echoes back, e.g. handler 7 gives "ok:7".
qfw::Invoke listen(std::string label, std::string event, std::uint32_t handler) {
  return qvtest::page_call("plugin:event|listen", Json{{"event", event}, {"handler", handler}},
                           std::move(label), kPage);
}

// Unlisten names the listener with the key "eventId", not "handler".
qfw::Invoke unlisten(std::string label, std::string event, std::uint32_t id) {
  return qvtest::page_call("plugin:event|unlisten", Json{{"event", event}, {"eventId", id}},
                           std::move(label), kPage);
}

// Flattens deliveries to "label event" strings in delivery order, so one comparison checks both
// which windows received and in what order.
std::vector<std::string> delivered_to(const FakePlatform& platform) {
  std::vector<std::string> out;
  for (const auto& d : platform.delivered) out.push_back(d.label + " " + d.event);
  return out;
}

// Services start in the order of the `service()` calls, so `started_specs[1]` is autostart and
// `[2]` is window-state. The handle exposes the autostart and notification objects once they have
// started.
TEST(Builder, StartsServicesInRegistrationOrder) {
  qfw::Builder builder;
  builder.service(qfw::SingleInstanceSettings{})
      .service(qfw::AutostartSettings{{"--minimized"}, std::nullopt})
      .service(qfw::WindowStateSettings{".state.json"})
      .service(qfw::NotificationSettings{});
  FakeApp app = make_app(std::move(builder));
  EXPECT_EQ(app.platform->started, (std::vector<std::string>{"single-instance", "autostart",
                                                             "window-state", "notification"}));
  const auto& autostart = std::get<qfw::AutostartSettings>(app.platform->started_specs[1]);
  EXPECT_EQ(autostart.args, std::vector<std::string>{"--minimized"});
  EXPECT_EQ(std::get<qfw::WindowStateSettings>(app.platform->started_specs[2]).file_name,
            ".state.json");
  EXPECT_NE(app.handle().autostart(), nullptr);
  EXPECT_NE(app.handle().notifications(), nullptr);
}

TEST(Builder, AServiceThatDoesNotStartFailsTheBuild) {
  auto platform = std::make_unique<FakePlatform>();
  // The fake refuses to start the service named here; the build error must then name that service.
  platform->fail_service = "window-state";
  qfw::Builder builder;
  builder.service(qfw::SingleInstanceSettings{}).service(qfw::WindowStateSettings{"f"});
  auto built = builder.build(two_window_config(), std::move(platform));
  ASSERT_FALSE(built);
  EXPECT_NE(built.error().message.find("window-state"), std::string::npos);
  // A null platform also fails the build.
  EXPECT_FALSE(qfw::Builder().build(two_window_config(), nullptr));
}

// `build` must not run the hook; only `run` does, exactly once. The init scripts given to
// `create_window` reach the fake window in the same order.
TEST(App, RunsTheSetupHookOnceWhenTheLoopIsReady) {
  int setups = 0;
  qfw::Builder builder;
  builder.setup([&](const qfw::AppHandle& app) {
    ++setups;
    qfw::WindowDefinition def;
    def.label = "main";
    return app.create_window(def, {"script-1", "script-2"});
  });
  FakeApp app = make_app(std::move(builder));
  EXPECT_EQ(setups, 0);
  EXPECT_EQ(app.app.run(), 0);
  EXPECT_EQ(setups, 1);
  ASSERT_NE(app.platform->find_window("main"), nullptr);
  EXPECT_EQ(app.platform->find_window("main")->init_scripts,
            (std::vector<std::string>{"script-1", "script-2"}));
}

// A hook can fail by returning a failure status or by throwing; both must end `run` with a
// non-zero status and put the message on stderr.
TEST(App, AFailedSetupHookEndsTheRunWithAnErrorStatus) {
  struct Case {
    const char* name;
    qfw::SetupHook hook;
    const char* message;
  };
  const Case cases[] = {
      {"error", [](const qfw::AppHandle&) -> qfw::Status { return qfw::failure("no window"); },
       "no window"},
      {"throws", [](const qfw::AppHandle&) -> qfw::Status { throw std::runtime_error("exploded"); },
       "exploded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qfw::Builder builder;
    builder.setup(c.hook);
    FakeApp app = make_app(std::move(builder));
    // Capture has to begin before `run`, because the message is printed while the loop runs.
    testing::internal::CaptureStderr();
    int status = app.app.run();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(status, 0);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(App, ExitStatusComesFromTheLoop) {
  qfw::Builder builder;
  builder.setup([](const qfw::AppHandle& app) {
    // Work posted from setup runs later on the loop, and `exit(0)` there decides the value `run`
    // returns.
    app.post([](const qfw::AppHandle& later) { later.exit(0); });
    return qfw::success();
  });
  FakeApp app = make_app(std::move(builder));
  EXPECT_EQ(app.app.run(), 0);
  EXPECT_EQ(app.platform->exit_status, 0);
}

// Each row gives a call, the expected answer and how often the handler ran. A zero count on a
// refused row proves the ACL decided before any application code ran. Rows cover a window outside
// the capability ("third"), a foreign origin, a differently cased command name, framework commands
// without a granted permission, and the framework's own listen. The "second" row passes no page
// URL, so it uses `page_call`'s default and is still granted.
TEST(Invoke, PermissionIsDecidedBeforeAnyCodeRuns) {
  int calls = 0;
  qfw::Builder builder;
  builder.on_command([&](const qfw::Invoke& call, const qfw::AppHandle&, qfw::Responder& r) {
    ++calls;
    if (call.command == "ping") {
      r.resolve("pong");
      return true;
    }
    if (call.command == "boom") throw std::runtime_error("bad state");
    return false;
  });
  FakeApp app = make_app(std::move(builder));
  auto h = app.handle();
  struct Case {
    qfw::Invoke call;
    std::string answer;
    int handler_calls;
  };
  const Case cases[] = {
      {qvtest::page_call("ping", Json::object(), "main", kPage), "ok:\"pong\"", 1},
      {qvtest::page_call("ping", Json::object(), "second"), "ok:\"pong\"", 1},
      {qvtest::page_call("ping", Json::object(), "third", kPage),
       "err:Command ping not allowed by ACL", 0},
      {qvtest::page_call("ping", Json::object(), "main", "https://other.test/"),
       "err:Command ping not allowed by ACL", 0},
      {qvtest::page_call("PING", Json::object(), "main", kPage),
       "err:Command PING not allowed by ACL", 0},
      {qvtest::page_call("plugin:event|emit", Json::object(), "main", kPage),
       "err:Command plugin:event|emit not allowed by ACL", 0},
      {qvtest::page_call("plugin:notification|notify", Json::object(), "main", kPage),
       "err:Command plugin:notification|notify not allowed by ACL", 0},
      // The event channel is the framework's: the application handler never sees it.
      {listen("main", "e", 4), "ok:4", 0},
      {qvtest::page_call("boom", Json::object(), "main", kPage),
       "err:command boom failed: bad state", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call.command + " " + c.call.window_label + " " + c.call.page_url);
    // Reset for each row, because the handler counter is shared by all rows.
    calls = 0;
    EXPECT_EQ(qvtest::answer_text(qvtest::invoke(h, c.call)), c.answer);
    EXPECT_EQ(calls, c.handler_calls);
  }
}

// When a command is granted but no handler answers it, the reply is "not found", both when a
// handler returns false and when no handler was registered at all.
TEST(Invoke, GrantedCommandNoHandlerServesIsNotFound) {
  qfw::Builder builder;
  builder.on_command(
      [](const qfw::Invoke&, const qfw::AppHandle&, qfw::Responder&) { return false; });
  FakeApp app = make_app(std::move(builder));
  EXPECT_EQ(qvtest::answer_text(qvtest::invoke(
                app.handle(), qvtest::page_call("ping", Json::object(), "main", kPage))),
            "err:Command ping not found");
  // Without any handler at all, the same.
  FakeApp bare = make_app();
  EXPECT_EQ(qvtest::answer_text(qvtest::invoke(
                bare.handle(), qvtest::page_call("ping", Json::object(), "main", kPage))),
            "err:Command ping not found");
}

TEST(Events, ListenUnlistenAndEmitPerWindow) {
  FakeApp app = make_app();
  auto h = app.handle();
  const std::string route = "desktop://open-route";

  // Both listeners in "main" are on the same event; the second one still gets its own id back.
  EXPECT_EQ(qvtest::answer_text(qvtest::invoke(h, listen("main", route, 7))), "ok:7");
  EXPECT_EQ(qvtest::answer_text(qvtest::invoke(h, listen("main", route, 8))), "ok:8");
  EXPECT_EQ(qvtest::answer_text(qvtest::invoke(h, listen("second", "other", 1))), "ok:1");

  // Two listeners in one page: the page gets the event once and fans it out itself.
  h.emit(route, Json{{"route", "/mail/1"}});
  ASSERT_EQ(delivered_to(*app.platform), std::vector<std::string>{"main " + route});
  EXPECT_EQ(app.platform->delivered[0].payload, (Json{{"route", "/mail/1"}}));

  // Emitting an event nobody listens to delivers nothing and leaves the earlier delivery alone.
  h.emit("nobody-listens", Json::object());
  EXPECT_EQ(app.platform->delivered.size(), 1u);

  // With "second" listening too, one emit reaches both windows in the order main, second.
  EXPECT_EQ(qvtest::answer_text(qvtest::invoke(h, listen("second", route, 3))), "ok:3");
  app.platform->delivered.clear();
  h.emit(route, nullptr);
  EXPECT_EQ(delivered_to(*app.platform),
            (std::vector<std::string>{"main " + route, "second " + route}));

  // Unlisten needs the matching event; the remaining listener still receives.
  EXPECT_EQ(qvtest::answer_text(qvtest::invoke(h, unlisten("main", "other", 7))), "ok:null");
  EXPECT_EQ(qvtest::answer_text(qvtest::invoke(h, unlisten("main", route, 7))), "ok:null");
  EXPECT_EQ(qvtest::answer_text(qvtest::invoke(h, unlisten("main", route, 99))), "ok:null");
  app.platform->delivered.clear();
  h.emit(route, nullptr);
  EXPECT_EQ(delivered_to(*app.platform),
            (std::vector<std::string>{"main " + route, "second " + route}));

  // Dropping 8 removes main's last listener, so only "second" receives.
  EXPECT_EQ(qvtest::answer_text(qvtest::invoke(h, unlisten("main", route, 8))), "ok:null");
  app.platform->delivered.clear();
  h.emit(route, nullptr);
  EXPECT_EQ(delivered_to(*app.platform), std::vector<std::string>{"second " + route});

  // A new document in a window has no listeners.
  qfw::page_reset(h, "second");
  app.platform->delivered.clear();
  h.emit(route, nullptr);
  h.emit("other", nullptr);
  EXPECT_TRUE(app.platform->delivered.empty());
}

TEST(Events, ListenArgumentsAreDecodedStrictly) {
  FakeApp app = make_app();
  auto h = app.handle();
  // Each row is a malformed listen argument object with the exact error text; the missing key is
  // reported before any type check.
  const std::pair<Json, std::string> cases[] = {
      {Json{{"handler", 1}},
       "err:invalid args `event` for command `plugin:event|listen`: command "
       "plugin:event|listen missing required key event"},
      {Json{{"event", "e"}, {"handler", -1}},
       "err:invalid args `handler` for command `plugin:event|listen`: invalid value: integer "
       "`-1`, expected an unsigned 32-bit integer"},
      {Json{{"event", 5}, {"handler", 1}},
       "err:invalid args `event` for command `plugin:event|listen`: invalid type: integer `5`, "
       "expected a string"},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args.dump());
    auto call = qvtest::page_call("plugin:event|listen", args, "main", kPage);
    EXPECT_EQ(qvtest::answer_text(qvtest::invoke(h, call)), expected);
  }
  // None of the refused listens registered anything, so this emit reaches no window.
  h.emit("e", nullptr);
  EXPECT_TRUE(app.platform->delivered.empty());
}

TEST(Post, WorkRunsOnTheLoopWithAHandle) {
  FakeApp app = make_app();
  std::vector<std::string> log;
  auto h = app.handle();
  // The copied handle posts from another thread, but the work runs only when the loop drains, on
  // the loop's side.
  std::thread other([copy = h, &log] {
    copy.post(
        [&log](const qfw::AppHandle& main) { log.push_back(main.config().asset_origin.scheme); });
  });
  other.join();
  EXPECT_TRUE(log.empty());
  // `drain` returns how many pieces of work it ran.
  EXPECT_EQ(app.platform->drain(), 1);
  EXPECT_EQ(log, std::vector<std::string>{"quorvane"});

  // A failing piece of work is reported and the loop goes on with the next one.
  h.post([](const qfw::AppHandle&) { throw std::runtime_error("lost"); });
  h.post([&log](const qfw::AppHandle&) { log.push_back("after"); });
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(app.platform->drain());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("lost"), std::string::npos);
  EXPECT_EQ(log.back(), "after");
}

TEST(WindowEvents, ReachTheHandlerWithTheLabel) {
  std::vector<std::string> seen;
  qfw::Builder builder;
  // The handler receives the window label, and can set `prevent_close`; the flag stays on the
  // caller's event object after `handle_window_event` returns.
  builder.on_window_event(
      [&](const qfw::AppHandle&, std::string_view label, qfw::WindowEvent& event) {
        seen.push_back(std::string(label));
        if (event.kind == qfw::WindowEvent::Kind::close_requested) event.prevent_close = true;
      });
  FakeApp app = make_app(std::move(builder));
  qfw::WindowEvent close{qfw::WindowEvent::Kind::close_requested};
  qfw::handle_window_event(app.handle(), "main", close);
  qfw::WindowEvent focus{qfw::WindowEvent::Kind::focused};
  qfw::handle_window_event(app.handle(), "second", focus);
  EXPECT_TRUE(close.prevent_close);
  EXPECT_FALSE(focus.prevent_close);
  EXPECT_EQ(seen, (std::vector<std::string>{"main", "second"}));
}

TEST(SemVer, ParsesStrictly) {
  // `dotted` keeps only major.minor.patch and drops pre-release and build. A hyphen inside a
  // pre-release identifier is allowed, while leading zeros, empty identifiers, an empty
  // pre-release or build, an underscore in build, a "v" prefix and a non-number fail. The last row
  // is one more than the largest 64-bit unsigned value and must fail as overflow.
  const std::pair<const char*, const char*> cases[] = {
      {"1.0.1", "1.0.1"},
      {"0.0.0", "0.0.0"},
      {"10.20.30-rc.1+build.5", "10.20.30"},
      {"1.0.1-alpha-2", "1.0.1"},
      {"", nullptr},
      {"1.0", nullptr},
      {"1.0.1.2", nullptr},
      {"01.0.1", nullptr},
      {"1.0.01", nullptr},
      {"1.0.1-", nullptr},
      {"1.0.1-rc..1", nullptr},
      {"1.0.1-01", nullptr},
      {"1.0.1+", nullptr},
      {"1.0.1+b_1", nullptr},
      {"v1.0.1", nullptr},
      {"1.0.x", nullptr},
      {"18446744073709551616.0.0", nullptr},
  };
  for (const auto& [text, dotted] : cases) {
    SCOPED_TRACE(text);
    auto v = qfw::SemVer::parse(text);
    if (!dotted) {
      EXPECT_FALSE(v);
    } else {
      ASSERT_TRUE(v);
      EXPECT_EQ(v->dotted(), dotted);
    }
  }
  // The pre-release and build parts are kept without their "-" and "+" separators.
  auto full = qfw::SemVer::parse("10.20.30-rc.1+build.5");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->major, 10u);
  EXPECT_EQ(full->minor, 20u);
  EXPECT_EQ(full->patch, 30u);
  EXPECT_EQ(full->pre, "rc.1");
  EXPECT_EQ(full->build, "build.5");
}

}  // namespace
