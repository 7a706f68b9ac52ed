#pragma once
// The test agent's bookkeeping: page loads that registered, the code posted for them to run and
// what they answered. Pure state, driven by the server's handlers; times come from the caller.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "framework/json.hpp"

namespace qvdemo {

using Json = qfw::Json;

class TestControl {
 public:
  // A page load that stopped polling this long ago is no longer listed as live.
  static constexpr std::int64_t kLiveMs = 10000;

  // Registers a page load; tasks posted while no page was there go to it.
  int hello(std::string href, std::int64_t now_ms);
  // The page is unloading: it gets no further tasks and is no longer listed.
  void bye(int agent);
  // Records a poll; false for an agent that never registered or has left.
  bool seen(int agent, std::int64_t now_ms);

  enum class PostError { kNoSuchAgent, kAgentLeft };
  struct Posted {
    int id = 0;
    std::optional<int> agent;  // none: kept for the next page that registers
    std::optional<PostError> error;
  };
  // To `agent` when named, else to the newest page load still present.
  Posted post_task(std::string code, std::optional<int> agent);

  // [{id, code}] of the agent's tasks with an id above `after`, oldest first.
  Json tasks_for(int agent, int after) const;

  // Keeps the page's answer {id, ok, value|error}; false when it names no known task.
  bool put_result(const Json& result);
  const Json* result(int id) const;

  // Live page loads, newest last: [{id, href, since, lastSeen}] with times in ms since the epoch.
  Json agents(std::int64_t now_ms) const;
  std::optional<int> newest_agent() const;

 private:
  struct Agent {
    std::string href;
    std::int64_t since_ms = 0;
    std::int64_t last_seen_ms = 0;
    bool left = false;
  };
  struct Task {
    int id = 0;
    int agent = 0;  // 0 while no page was there to take it
    std::string code;
  };

  std::map<int, Agent> agents_;
  std::vector<Task> tasks_;
  std::map<int, Json> results_;
  int next_agent_ = 1;
  int next_task_ = 1;
};

}  // namespace qvdemo
