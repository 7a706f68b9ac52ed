#pragma once
// Built-in page files: compiled into the executable Brotli-compressed, served by exact path.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qfw {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::string_view mime;  // "text/html; charset=utf-8"
  std::string_view brotli;
};

struct Asset {
  std::string bytes;
  std::string_view mime;
};

using AssetTable = std::span<const EmbeddedAsset>;

// Exact path match only; nothing else is found. A file that fails to decompress is not found.
std::optional<Asset> find_asset(AssetTable table, std::string_view path);

std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace qfw
