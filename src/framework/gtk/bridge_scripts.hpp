#pragma once
// The page half of the bridge: a script in the page's own world that installs the bridge global,
// and a relay in an isolated world that alone can reach the native message handler.

#include <string>
#include <string_view>

namespace qfw::gtk {

inline constexpr const char* kBridgeWorld = "qfw-bridge";
inline constexpr const char* kBridgeHandler = "qfw";

// `global` must be a plain identifier (checked by the caller).
std::string page_bridge_script(std::string_view global);
std::string relay_script();

}  // namespace qfw::gtk
