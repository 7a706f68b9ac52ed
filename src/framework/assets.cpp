/*
 * Finds an embedded page file by exact path and decompresses its Brotli bytes anew on every
 * lookup, returning them with the stored MIME type. find_asset scans the table and passes the
 * matched entry to brotli_decompress. That function streams the input through one decoder into a
 * fixed buffer, appending each chunk until the stream ends. A decode error, a truncated stream or
 * trailing bytes all give nothing, so a damaged file reads as absent.
 */
#include "framework/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace qfw {

namespace {

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

}  // namespace

std::optional<Asset> find_asset(AssetTable table, std::string_view path) {
  // Linear scan where the first equal path wins, so a later entry with the same path is never
  // served.
  const auto it = std::find_if(table.begin(), table.end(),
                               [path](const EmbeddedAsset& asset) { return asset.path == path; });
  if (it == table.end()) return std::nullopt;
  auto bytes = brotli_decompress(it->brotli);
  if (!bytes) return std::nullopt;
  return Asset{std::move(*bytes), it->mime};
}

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  // Owned by unique_ptr so that every return below destroys the decoder instance.
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::string out;
  size_t available_in = compressed.size();
  auto next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  // A 64 KiB chunk reused on each pass; output of any size is built by repeating the call.
  std::array<uint8_t, 64 * 1024> buffer;
  for (;;) {
    size_t available_out = buffer.size();
    uint8_t* next_out = buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Appended before the result is examined; on failure `out` is dropped anyway.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // The buffer filled up: loop with a fresh one while the input pointers keep their place.
        continue;
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the input is not what was stored.
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: all input is already given
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
    // Only reached for a result value outside the four listed.
    return std::nullopt;
  }
}

}  // namespace qfw
