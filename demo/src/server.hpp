#pragma once
// The demo panel's HTTP server: the panel pages, its runtime configuration, a tiny API, the
// switches that take the API or the whole panel off the network, and the test agent.

#include <libsoup/soup.h>

#include <cstdint>
#include <deque>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glib_ptr.hpp"
#include "rules.hpp"
#include "test_control.hpp"

namespace qvdemo {

class PanelServer {
 public:
  PanelServer(Options options, std::string www_dir);
  PanelServer(const PanelServer&) = delete;
  PanelServer& operator=(const PanelServer&) = delete;
  ~PanelServer();

  // Binds every requested port on the loopback address; the error text when one cannot be bound.
  std::optional<std::string> listen();
  // The bound ports, in the order they were asked for.
  const std::vector<std::uint16_t>& ports() const { return ports_; }
  const std::string& host() const { return options_.host; }

 private:
  // A request for a task's result that waits until the page answers or the wait runs out.
  struct Waiter {
    PanelServer* owner = nullptr;
    int task = 0;
    GObjectPtr<SoupServerMessage> msg;
    SourceId timeout;
    SignalConnection finished;
    SignalConnection disconnected;
  };

  static void on_request(SoupServer* server, SoupServerMessage* msg, const char* path,
                         GHashTable* query, gpointer self);
  static gboolean on_waiter_timeout(gpointer data);
  static void on_waiter_gone(SoupServerMessage* msg, gpointer data);

  void handle(SoupServerMessage* msg, GHashTable* query);
  void log_request(SoupServerMessage* msg, const std::string& method, const std::string& path,
                   const char* query);
  void handle_control(SoupServerMessage* msg, const std::string& method, const std::string& path);
  void handle_test(SoupServerMessage* msg, const std::string& method, const std::string& path,
                   GHashTable* query);
  void handle_api(SoupServerMessage* msg, const std::string& method, const std::string& path);
  void handle_page(SoupServerMessage* msg, const std::string& method, const std::string& path,
                   GHashTable* query);

  void wait_for_result(SoupServerMessage* msg, int task, unsigned wait_ms);
  void answer_waiters(int task);
  void finish_waiter(std::list<Waiter>::iterator it, bool answer);
  std::list<Waiter>::iterator find_waiter(const Waiter* waiter);

  std::optional<std::string> read_page(std::string_view name) const;
  std::string index_html() const;

  Options options_;
  std::string www_dir_;
  std::vector<std::uint16_t> ports_;
  bool api_up_ = true;
  bool panel_up_ = true;
  std::deque<Json> request_log_;
  TestControl control_;
  std::optional<Json> frame_report_;

  GObjectPtr<SoupServer> server_;
  // Declared after the server so that held requests are let go before it is.
  std::list<Waiter> waiters_;
};

}  // namespace qvdemo
