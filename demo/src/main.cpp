// quorvane-demo-panel: serves the demo panel on loopback until SIGTERM or SIGINT.

#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "glib_ptr.hpp"
#include "rules.hpp"
#include "server.hpp"

namespace {

// Returning G_SOURCE_CONTINUE keeps the signal watch installed, so a repeated signal only asks the
// loop to quit again.
gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_CONTINUE;
}

int run(const qvdemo::Options& options) {
  qvdemo::GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  // The watches are added before binding, so a signal that arrives during startup ends the loop as
  // soon as it runs.
  const qvdemo::SourceId on_term(g_unix_signal_add(SIGTERM, quit_loop, loop.get()));
  const qvdemo::SourceId on_int(g_unix_signal_add(SIGINT, quit_loop, loop.get()));

  qvdemo::PanelServer server(options, QV_DEMO_WWW_DIR);
  if (const auto error = server.listen()) {
    std::fprintf(stderr, "quorvane-demo-panel: %s\n", error->c_str());
    return 1;
  }
  // Ports are read back from the server after binding, so a requested 0 is printed as the port the
  // system chose.
  for (const auto port : server.ports()) {
    std::printf("listening on http://%s:%u\n", server.host().c_str(), static_cast<unsigned>(port));
  }
  std::fflush(stdout);

  g_main_loop_run(loop.get());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Drops the program name; options may come in any order.
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto parsed = qvdemo::parse_options(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "quorvane-demo-panel: %s\n%s", parsed.error.c_str(),
                 qvdemo::usage().c_str());
    // Exit status 2 marks a bad command line, while run returns 1 when listening fails.
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(qvdemo::usage().c_str(), stdout);
    return 0;
  }
  return run(parsed.options);
}
