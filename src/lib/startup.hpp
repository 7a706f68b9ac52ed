#pragma once
// Start-up and the main window's life: assembling the application, the setup hook, the window
// events and the hand-over from a second copy.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "lib/config.hpp"

namespace quorvane {

inline constexpr std::string_view kMinimizedFlag = "--minimized";
inline constexpr std::string_view kWindowStateFile = ".window-state.json";

// The whole process: assemble, build, run. Gives the exit status.
int run(std::unique_ptr<qfw::Platform> platform);

qfw::Builder assemble();
qfw::Status setup(const qfw::AppHandle& app);

// Restores, shows and focuses the main window, in that order; ignores every failure.
void show_main_window(const qfw::AppHandle& app);
void on_window_event(const qfw::AppHandle& app, std::string_view label, qfw::WindowEvent& event);
void on_second_instance(const qfw::AppHandle& app, std::vector<std::string> args, std::string cwd);

// Whole argument, exact case: "--Minimized" or "--minimized=1" do not count.
bool started_minimized(const std::vector<std::string>& args);

// For tests: the once-per-run flag of the still-running notice.
bool still_running_notice_shown();

}  // namespace quorvane
