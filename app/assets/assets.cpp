// Lookup and brotli decompression over the generated asset table.
#include "assets/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "assets/assets_table.hpp"

namespace ferrolune_app::assets {

const Asset* find(std::string_view path) {
  const auto assets = table();
  const auto it = std::lower_bound(assets.begin(), assets.end(), path,
                                   [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

std::span<const Asset> all() { return table(); }

std::string decompress(const Asset& asset) {
  std::string out(asset.size, '\0');
  // The decoder wants a writable buffer even for an empty asset.
  uint8_t empty = 0;
  uint8_t* buffer = asset.size == 0 ? &empty : reinterpret_cast<uint8_t*>(out.data());
  std::size_t decoded = asset.size;
  const auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded, buffer);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return {};
  return out;
}

}  // namespace ferrolune_app::assets
