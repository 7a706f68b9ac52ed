/*
 * Keeps the demo test agent's state in memory: registered page loads keyed by increasing ids, an
 * append-only list of posted code tasks, and answers keyed by task id. A task posted while no page
 * is present is stored with agent 0 and is taken over by the next `hello`. Pages poll `tasks_for`
 * with the last task id they have seen and report through `put_result`, while `seen` refreshes the
 * liveness time that `agents` filters on.
 */
#include "test_control.hpp"

namespace qvdemo {

int TestControl::hello(std::string href, std::int64_t now_ms) {
  const int id = next_agent_++;
  agents_[id] = Agent{std::move(href), now_ms, now_ms, false};
  // Each task still at 0 was posted when no page was present, and the page registering now takes
  // all of them at once.
  for (Task& task : tasks_) {
    if (task.agent == 0) task.agent = id;
  }
  return id;
}

void TestControl::bye(int agent) {
  if (auto it = agents_.find(agent); it != agents_.end()) it->second.left = true;
}

bool TestControl::seen(int agent, std::int64_t now_ms) {
  const auto it = agents_.find(agent);
  if (it == agents_.end() || it->second.left) return false;
  it->second.last_seen_ms = now_ms;
  return true;
}

std::optional<int> TestControl::newest_agent() const {
  // Ids only grow and the map is ordered by id, so walking it backwards finds the most recently
  // registered page that has not said bye.
  for (auto it = agents_.rbegin(); it != agents_.rend(); ++it) {
    if (!it->second.left) return it->first;
  }
  return std::nullopt;
}

TestControl::Posted TestControl::post_task(std::string code, std::optional<int> agent) {
  Posted posted;
  if (agent) {
    const auto it = agents_.find(*agent);
    if (it == agents_.end()) {
      posted.error = PostError::kNoSuchAgent;
      return posted;
    }
    if (it->second.left) {
      posted.error = PostError::kAgentLeft;
      return posted;
    }
  } else {
    // This can still be none; the task is then stored with agent 0 and waits for the next `hello`.
    agent = newest_agent();
  }
  posted.id = next_task_++;
  posted.agent = agent;
  tasks_.push_back(Task{posted.id, agent.value_or(0), std::move(code)});
  return posted;
}

Json TestControl::tasks_for(int agent, int after) const {
  Json out = Json::array();
  for (const Task& task : tasks_) {
    // `after` is the newest id the page already has; tasks are appended in id order, so with tasks
    // 2, 4 and 5 for this agent, after=3 yields 4 then 5.
    if (task.agent == agent && task.id > after)
      out.push_back({{"id", task.id}, {"code", task.code}});
  }
  return out;
}

bool TestControl::put_result(const Json& result) {
  if (!result.is_object()) return false;
  const auto id = result.find("id");
  if (id == result.end() || !id->is_number_integer()) return false;
  const auto task_id = id->get<std::int64_t>();
  // Only ids already handed out by `post_task` are accepted (with next_task_=4, ids 1 to 3); a
  // second answer for the same id replaces the first.
  if (task_id <= 0 || task_id >= next_task_) return false;
  results_[static_cast<int>(task_id)] = result;
  return true;
}

const Json* TestControl::result(int id) const {
  const auto it = results_.find(id);
  return it == results_.end() ? nullptr : &it->second;
}

Json TestControl::agents(std::int64_t now_ms) const {
  Json out = Json::array();
  for (const auto& [id, agent] : agents_) {
    // With kLiveMs at 10000, a page last seen at 5000 is dropped from the list at now 16000, since
    // 11000 exceeds the limit.
    if (agent.left || now_ms - agent.last_seen_ms > kLiveMs) continue;
    out.push_back({{"id", id},
                   {"href", agent.href},
                   {"since", agent.since_ms},
                   {"lastSeen", agent.last_seen_ms}});
  }
  return out;
}

}  // namespace qvdemo
