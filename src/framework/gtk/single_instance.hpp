#pragma once
// One copy per user: a lock file taken with flock and a Unix socket beside it, both in a folder
// of the user's runtime directory that only the user can enter.

#include <functional>
#include <memory>
#include <string>

#include "framework/result.hpp"
#include "framework/services/hand_over.hpp"

namespace qfw::gtk {

class InstanceEndpoint {
 public:
  virtual ~InstanceEndpoint() = default;
};

struct InstanceStart {
  bool handed_over = false;                    // another copy runs and took our start
  std::unique_ptr<InstanceEndpoint> endpoint;  // the first copy's lock and listener
};

// A later copy that finds the lock taken but no endpoint goes on as if it were first, without
// listening. `on_hand_over` runs on the main thread.
InstanceStart start_single_instance(const std::string& identifier, const HandOver& ours,
                                    std::function<void(HandOver)> on_hand_over);

}  // namespace qfw::gtk
