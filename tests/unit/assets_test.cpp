// The built-in page files: what the asset origin serves and the texts handed to pages must be the
// exact bytes staged in the build folder, found only under their own paths.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.hpp"
#include "lib/build_config.hpp"
#include "lib/builtin_files.hpp"

namespace {

using namespace std::string_view_literals;

// `kStage` is the shell folder staged in the build output; `kSource` is the source tree. Both come
// from the build configuration macros.
const std::filesystem::path kStage = std::filesystem::path(QV_BINARY_DIR) / "shell";
const std::filesystem::path kSource = std::filesystem::path(QV_SOURCE_DIR);

// Reads the whole file as bytes. A missing file records a failure and yields an empty string, so
// the later comparisons fail instead of crashing.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot open " << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One row per served file. The rows must follow the built-in table's order, because the first test
// compares the two index by index.
struct Served {
  std::string_view path;
  std::string_view file;  // in the build folder's shell/
  std::string_view mime;
};

constexpr std::string_view kJs = "text/javascript; charset=utf-8";
constexpr Served kServed[] = {
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/offline-ui.js", "offline-ui.js", kJs},
    {"/desktop-offline.js", "desktop-offline.js", kJs},
    {"/desktop-refresh.js", "desktop-refresh.js", kJs},
    {"/offline.json", "offline.json", "application/json"},
    {"/lottie_light.min.js", "lottie_light.min.js", kJs},
    {"/logo.png", "logo.png", "image/png"},
};

// The compressed bytes of one entry of the built-in table.
std::string_view stored(std::string_view path) {
  // Returns the entry's raw compressed bytes without decompressing them; the Brotli tests cut and
  // extend these to build damaged streams.
  for (const qfw::EmbeddedAsset& entry : quorvane::builtin_assets()) {
    if (entry.path == path) return entry.brotli;
  }
  // An unknown path records a failure and yields an empty view.
  ADD_FAILURE() << "no entry " << path;
  return {};
}

TEST(BuiltinAssets, TableHoldsTheSevenFilesWithTheirMediaTypes) {
  const auto table = quorvane::builtin_assets();
  ASSERT_EQ(table.size(), std::size(kServed));
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].path, kServed[i].path);
    EXPECT_EQ(table[i].mime, kServed[i].mime) << kServed[i].path;
  }
}

// `find_asset` hands back decompressed bytes, which must equal the staged file exactly.
TEST(BuiltinAssets, EveryFileIsServedAsTheStagedBytes) {
  for (const Served& served : kServed) {
    SCOPED_TRACE(served.path);
    const auto asset = qfw::find_asset(quorvane::builtin_assets(), served.path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->mime, served.mime);
    const std::string expected = read_file(kStage / served.file);
    // Compared as a whole, and by size first so that a mismatch does not print 168 kB.
    ASSERT_EQ(asset->bytes.size(), expected.size());
    EXPECT_TRUE(asset->bytes == expected);
  }
}

TEST(BuiltinTexts, EqualTheServedFilesByteForByte) {
  // These are the texts given to pages directly; index.html and logo.png are served but have no
  // text entry.
  const quorvane::BuiltinTexts& texts = quorvane::builtin_texts();
  const struct {
    std::string_view text;
    std::string_view path;
    std::string_view file;
  } cases[] = {
      {texts.refresh_script, "/desktop-refresh.js", "desktop-refresh.js"},
      {texts.offline_watcher, "/desktop-offline.js", "desktop-offline.js"},
      {texts.offline_ui, "/offline-ui.js", "offline-ui.js"},
      {texts.player, "/lottie_light.min.js", "lottie_light.min.js"},
      {texts.animation, "/offline.json", "offline.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto asset = qfw::find_asset(quorvane::builtin_assets(), c.path);
    ASSERT_TRUE(asset.has_value());
    ASSERT_EQ(c.text.size(), asset->bytes.size());
    EXPECT_TRUE(c.text == asset->bytes);
    EXPECT_TRUE(c.text == read_file(kStage / c.file));
  }
}

TEST(BuiltinTexts, ConnectionWatcherHasTheApiBaseFilledIn) {
  // The expected watcher is built from the source file by replacing every token with `API_BASE`.
  constexpr std::string_view kToken = "@QUORVANE_API_BASE@";
  std::string expected = read_file(kSource / "shell" / "desktop-offline.js");
  ASSERT_NE(expected.find(kToken), std::string::npos) << "the watcher no longer names its API base";
  for (size_t at = expected.find(kToken); at != std::string::npos; at = expected.find(kToken, at)) {
    expected.replace(at, kToken.size(), quorvane::build::API_BASE);
    // Moves past the inserted text, so that a base which itself contained the token could not be
    // replaced again without end.
    at += std::string_view(quorvane::build::API_BASE).size();
  }
  const std::string_view watcher = quorvane::builtin_texts().offline_watcher;
  EXPECT_EQ(watcher.find(kToken), std::string_view::npos);
  EXPECT_TRUE(watcher == expected);
}

TEST(BuiltinTexts, PlayerIsThePinnedLightBuild) {
  const std::string_view player = quorvane::builtin_texts().player;
  // The size pins one exact build of the player, and its content must equal the copy under
  // node_modules.
  EXPECT_EQ(player.size(), 168394u);
  const std::string pinned =
      read_file(kSource / "node_modules/lottie-web/build/player/lottie_light.min.js");
  EXPECT_TRUE(player == pinned);
}

TEST(BuiltinTexts, CommittedSourcesAreWhatIsEmbedded) {
  // A stale stage would make every comparison above vacuous.
  for (const char* name : {"offline.json", "logo.png"}) {
    SCOPED_TRACE(name);
    const auto asset = qfw::find_asset(quorvane::builtin_assets(), std::string("/") + name);
    ASSERT_TRUE(asset.has_value());
    EXPECT_TRUE(asset->bytes == read_file(kSource / "shell" / name));
  }
}

TEST(BuiltinAssets, OnlyExactPathsAreFound) {
  // Lookup is an exact byte match. There is no path normalisation, case folding, query or fragment
  // stripping, percent decoding, or trimming of trailing space or NUL. The `sv` suffix keeps the
  // embedded NUL inside the view's length.
  const std::string_view misses[] = {
      ""sv,
      "/"sv,
      "index.html"sv,
      "/INDEX.HTML"sv,
      "/Index.html"sv,
      "/offline.json/"sv,
      "/../x"sv,
      "/../index.html"sv,
      "/./index.html"sv,
      "//index.html"sv,
      "/shell/index.html"sv,
      "/index.html?v=1"sv,
      "/index.html#top"sv,
      "/index.htm"sv,
      "/index.html "sv,
      "/index.html\0"sv,
      "/logo.png/.."sv,
      "/%69ndex.html"sv,
      "/lottie.min.js"sv,
      "/offline"sv,
  };
  for (const std::string_view path : misses) {
    EXPECT_FALSE(qfw::find_asset(quorvane::builtin_assets(), path).has_value())
        << "found: " << std::string(path);
  }
}

TEST(BuiltinAssets, LogoIsA256By256Png) {
  const auto logo = qfw::find_asset(quorvane::builtin_assets(), "/logo.png");
  ASSERT_TRUE(logo.has_value());
  const std::string& png = logo->bytes;
  // 33 bytes cover the 8-byte signature, the 4-byte chunk length, the 4-byte "IHDR" type, the 13
  // data bytes and the 4-byte CRC. Width sits at offset 16 and height at 20.
  ASSERT_GE(png.size(), 33u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n"sv);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Reads four bytes high byte first, e.g. 00 00 01 00 gives 256.
  const auto be32 = [&png](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  EXPECT_EQ(be32(16), 256u);
  EXPECT_EQ(be32(20), 256u);
}

// A stream that decompresses cleanly is the baseline. Empty input, truncation by one byte or by
// half, one extra trailing byte and plain JSON must all be refused.
TEST(BrotliDecompress, RejectsDamagedStreams) {
  const std::string_view good = stored("/offline.json");
  ASSERT_TRUE(qfw::brotli_decompress(good).has_value());

  const std::string trailing = std::string(good) + "x";
  const struct {
    const char* name;
    std::string_view data;
  } cases[] = {
      {"empty input", ""},
      {"cut by one byte", good.substr(0, good.size() - 1)},
      {"cut in half", good.substr(0, good.size() / 2)},
      {"bytes after the end", trailing},
      {"not brotli", "{\"v\":\"5.7.4\"}"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(qfw::brotli_decompress(c.data).has_value()) << c.name;
  }
}

TEST(BrotliDecompress, EmptyStreamGivesEmptyText) {
  // The shortest valid stream: window bits, then "last" and "empty".
  const auto out = qfw::brotli_decompress("\x06"sv);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(*out, "");
}

// A table entry that fails to decompress is reported as absent rather than as an error. A valid
// empty stream is found with empty bytes and its MIME type kept.
TEST(FindAsset, EntryThatFailsToDecompressIsNotFound) {
  const std::string_view good = stored("/offline.json");
  const qfw::EmbeddedAsset table[] = {
      {"/broken.json", "application/json", good.substr(0, good.size() / 2)},
      {"/empty.txt", "text/plain", "\x06"sv},
  };
  EXPECT_FALSE(qfw::find_asset(table, "/broken.json").has_value());
  const auto empty = qfw::find_asset(table, "/empty.txt");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->bytes, "");
  EXPECT_EQ(empty->mime, "text/plain");
}

}  // namespace
