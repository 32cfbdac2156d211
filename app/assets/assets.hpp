// The UI files compiled into the program, each stored brotli-compressed.
//
//   if (const auto* a = ferrolune_app::assets::find("/index.html"))
//     serve(a->mime, ferrolune_app::assets::decompress(*a));
//
// Both the desktop window's URI scheme and serve mode answer from this table, with the page's
// content-security policy on every response.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace ferrolune_app::assets {

inline constexpr std::string_view CONTENT_SECURITY_POLICY =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'";

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-3f2a.js", …
  std::string_view mime;  // "text/html; charset=utf-8", …
  std::span<const unsigned char> brotli;
  std::size_t size;  // decompressed size
};

// The asset at `path` (query already removed), or nullptr when there is none.
[[nodiscard]] const Asset* find(std::string_view path);

// Every embedded asset, in path order.
[[nodiscard]] std::span<const Asset> all();

// The asset's bytes; empty if the stored data does not decompress to `size` bytes.
[[nodiscard]] std::string decompress(const Asset& asset);

}  // namespace ferrolune_app::assets
