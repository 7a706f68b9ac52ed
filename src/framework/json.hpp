#pragma once
// Member order is part of several answers, so every JSON value keeps insertion order.

#include <nlohmann/json.hpp>

namespace qfw {
using Json = nlohmann::ordered_json;
}
