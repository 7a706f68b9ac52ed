// Start-up, the setup hook and the main window's life, on the in-memory platform.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "framework/services/hand_over.hpp"
#include "framework/testing/fake_platform.hpp"
#include "lib/builtin_files.hpp"
#include "lib/config.hpp"
#include "lib/startup.hpp"

namespace {

using qfw::testing::FakeApp;
using Calls = std::vector<std::string>;

// A fake app is built from the built-in config and the assembled handlers. Process args are set on
// the in-memory platform before run so that start-up sees them, and run must return 0. The FakeApp
// is then moved out of the Result.
FakeApp started(std::vector<std::string> args = {"/usr/bin/quorvane-desktop"}) {
  auto app = qfw::testing::build_fake_app(quorvane::builtin_config(), quorvane::assemble());
  EXPECT_TRUE(app.ok());
  app.value().platform->process_args = std::move(args);
  EXPECT_EQ(app.value().app.run(), 0);
  return std::move(app.value());
}

// The started list records each service start in order, and started_specs uses the same positions:
// index 1 holds the autostart settings and index 2 the window-state settings.
TEST(Startup, ServicesStartInOrderWithTheirSettings) {
  auto app = started();
  const auto& p = *app.platform;
  EXPECT_EQ(p.started, (Calls{"single-instance", "autostart", "window-state", "notification"}));
  // If the spec at index 1 holds a different settings type, std::get throws, so a change in start
  // order fails loudly here instead of reading the wrong settings.
  const auto& autostart = std::get<qfw::AutostartSettings>(p.started_specs[1]);
  EXPECT_EQ(autostart.args, Calls{"--minimized"});
  EXPECT_FALSE(autostart.app_name.has_value());
  const auto& state = std::get<qfw::WindowStateSettings>(p.started_specs[2]);
  EXPECT_EQ(state.file_name, ".window-state.json");
  EXPECT_TRUE(state.size && state.position && state.maximized && state.decorations &&
              state.fullscreen);
}

// The init scripts must come in this order: the refresh script first, then the offline watcher.
TEST(Startup, SetupCreatesTheMainWindowWithTheEveryPageScriptsInOrderThenShowsIt) {
  auto app = started();
  auto* window = app.platform->find_window("main");
  ASSERT_NE(window, nullptr);
  const auto& texts = quorvane::builtin_texts();
  ASSERT_EQ(window->init_scripts.size(), 2u);
  EXPECT_EQ(window->init_scripts[0], texts.refresh_script);
  EXPECT_EQ(window->init_scripts[1], texts.offline_watcher);
  EXPECT_FALSE(window->definition.visible);  // created hidden; shown by the hook
  EXPECT_EQ(window->calls, (Calls{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(window->is_visible);
}

// Only an argument exactly equal to --minimized hides the window. It can appear in any position
// after the program path, and a repeat still hides. Changes of case or dashes, an =value, added
// spaces and a NUL inside the argument all count as no flag. The std::string with length 13 keeps
// the NUL and the trailing x, which a plain char pointer would cut off.
TEST(Startup, MinimizedFlagMustBeExactAndMayStandAnywhere) {
  struct Case {
    std::vector<std::string> args;
    bool hidden;
  };
  const std::vector<Case> cases = {
      {{"/app", "--minimized"}, true},
      {{"/app", "a", "--minimized", "b"}, true},
      {{"/app", "--minimized", "--minimized"}, true},
      {{"/app"}, false},
      {{"/app", "--Minimized"}, false},
      {{"/app", "-minimized"}, false},
      {{"/app", "---minimized"}, false},
      {{"/app", "--minimized=1"}, false},
      {{"/app", " --minimized"}, false},
      {{"/app", "--minimized "}, false},
      {{"/app", std::string("--minimized\0x", 13)}, false},
  };
  // Each case starts its own app, and PrintToString names the args of any case that fails.
  for (const auto& c : cases) {
    auto app = started(c.args);
    auto* window = app.platform->find_window("main");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(!window->is_visible, c.hidden) << testing::PrintToString(c.args);
  }
}

// With no window definitions there is no main window. Building the app still succeeds, but run
// must fail and print a message that mentions main on stderr.
TEST(Startup, MissingMainWindowIsFatal) {
  auto config = quorvane::builtin_config();
  config.windows.clear();
  auto app = qfw::testing::build_fake_app(std::move(config), quorvane::assemble());
  ASSERT_TRUE(app.ok());
  testing::internal::CaptureStderr();
  EXPECT_NE(app.value().app.run(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("main"), std::string::npos);
}

// fail_create_window makes the platform refuse to create a window with that text; run must fail
// and pass the text on to stderr.
TEST(Startup, FailedWindowBuildFailsTheSetup) {
  auto app = qfw::testing::build_fake_app(quorvane::builtin_config(), quorvane::assemble());
  ASSERT_TRUE(app.ok());
  app.value().platform->fail_create_window = "no engine";
  testing::internal::CaptureStderr();
  EXPECT_NE(app.value().app.run(), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("no engine"), std::string::npos);
}

// Even when unminimize and show both fail, set_focus is still called, so one failed step does not
// stop the ones after it.
TEST(Startup, ShowMainWindowRestoresShowsFocusesAndIgnoresFailures) {
  auto app = started({"/app", "--minimized"});
  auto* window = app.platform->find_window("main");
  window->calls.clear();
  window->failing = {"unminimize", "show"};
  quorvane::show_main_window(app.handle());
  EXPECT_EQ(window->calls, (Calls{"unminimize", "show", "set_focus"}));
}

// A second launch brings the window forward even though its own args include --minimized.
TEST(Startup, SecondInstanceBringsTheWindowForward) {
  auto app = started({"/app", "--minimized"});
  auto* window = app.platform->find_window("main");
  window->calls.clear();
  quorvane::on_second_instance(app.handle(), {"/app", "--minimized"}, "/tmp");
  EXPECT_EQ(window->calls, (Calls{"unminimize", "show", "set_focus"}));
  EXPECT_TRUE(window->is_visible);
}

// The notice flag is once per process, so every close of this binary happens in this one test.
TEST(MainWindow, CloseHidesAndRaisesTheStillRunningNoticeOncePerRun) {
  auto app = started();
  auto* window = app.platform->find_window("main");
  auto& notes = *app.platform->notification_service;
  notes.error = "bus gone";  // a failed notice is not tried again

  // A close request for any label other than main is not prevented and raises no notice.
  qfw::WindowEvent other{qfw::WindowEvent::Kind::close_requested};
  quorvane::on_window_event(app.handle(), "settings", other);
  EXPECT_FALSE(other.prevent_close);
  EXPECT_EQ(notes.attempts, 0);

  EXPECT_FALSE(quorvane::still_running_notice_shown());
  // Each of the three closes is prevented and hides the window, and show_main_window brings it
  // back before the next one. The notice is tried only once, even though that single attempt
  // failed.
  for (int i = 0; i < 3; ++i) {
    qfw::WindowEvent close{qfw::WindowEvent::Kind::close_requested};
    quorvane::on_window_event(app.handle(), "main", close);
    EXPECT_TRUE(close.prevent_close);
    EXPECT_FALSE(window->is_visible);
    quorvane::show_main_window(app.handle());
  }
  EXPECT_EQ(notes.attempts, 1);
  EXPECT_TRUE(quorvane::still_running_notice_shown());
}

TEST(MainWindow, FocusWithdrawsTheAttentionRequest) {
  auto app = started();
  auto* window = app.platform->find_window("main");
  (void)window->request_attention(qfw::Attention::critical);
  qfw::WindowEvent focus{qfw::WindowEvent::Kind::focused};
  quorvane::on_window_event(app.handle(), "main", focus);
  EXPECT_EQ(window->attention, qfw::Attention::none);
  EXPECT_EQ(window->calls.back(), "attention:none");
}

// An encoded message is a 4-byte length followed by a JSON body, so the stated length must equal
// the total size minus 4. The body must hold exactly cwd as a string and args as an array of
// strings. Empty, truncated or differently shaped bodies, wrong types and extra keys are all
// refused.
TEST(HandOver, RoundTripAndRefusals) {
  qfw::HandOver message{{"/usr/bin/quorvane-desktop", "--minimized", "ünïcode"}, "/home/me"};
  auto encoded = qfw::encode_hand_over(message);
  ASSERT_TRUE(encoded.has_value());
  auto length = qfw::hand_over_body_length(reinterpret_cast<const unsigned char*>(encoded->data()));
  ASSERT_EQ(length, encoded->size() - 4);
  auto decoded = qfw::decode_hand_over_body(std::string_view(*encoded).substr(4));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->args, message.args);
  EXPECT_EQ(decoded->cwd, message.cwd);

  for (const char* bad :
       {"", "[]", "{}", R"({"cwd":"/"})", R"({"cwd":1,"args":[]})", R"({"cwd":"/","args":"x"})",
        R"({"cwd":"/","args":[1]})", R"({"cwd":"/","args":[],"extra":true})", "{\"cwd\":"}) {
    EXPECT_FALSE(qfw::decode_hand_over_body(bad).has_value()) << bad;
  }
  // A length prefix that announces an oversized body is refused before any body is read.
  const unsigned char huge[4] = {0x7f, 0xff, 0xff, 0xff};
  EXPECT_FALSE(qfw::hand_over_body_length(huge).has_value());
  // A single argument of kHandOverMaxBody bytes pushes the body over the limit once the JSON
  // quoting and the cwd are added, so encoding fails.
  qfw::HandOver big{{std::string(qfw::kHandOverMaxBody, 'x')}, "/"};
  EXPECT_FALSE(qfw::encode_hand_over(big).has_value());
}

}  // namespace

namespace {

// QV_SOURCE_DIR is supplied by the build. The empty check makes sure the file was really read, so
// a missing file cannot pass by matching an empty icon.
TEST(Startup, TheApplicationIconIsCompiledIn) {
  std::ifstream file(QV_SOURCE_DIR "/icons/128x128.png", std::ios::binary);
  std::string expected{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(quorvane::builtin_icon_png(), expected);
}

}  // namespace
