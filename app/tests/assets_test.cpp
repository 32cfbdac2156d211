// The embedded asset table against the files the build embedded (listed in the manifest that
// tools/embed_assets writes beside the table).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "assets/assets.hpp"

namespace {

using ferrolune_app::assets::Asset;
namespace assets = ferrolune_app::assets;

// Maps each asset path to the file it was built from, split at the first tab of a line. Lines
// without a tab are skipped, and an unreadable manifest gives an empty map, which the caller has
// to check for.
std::map<std::string, std::string> read_manifest() {
  std::map<std::string, std::string> files;
  std::ifstream in(FERROLUNE_ASSET_MANIFEST);
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab != std::string::npos) files.emplace(line.substr(0, tab), line.substr(tab + 1));
  }
  return files;
}

// Binary mode keeps the bytes unchanged for the comparison. A file that cannot be opened reads as
// "", so callers must rule out an empty result.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// For assets whose full name the tests do not fix: only the start and the end of the path have to
// match.
bool has_asset(std::string_view prefix, std::string_view suffix) {
  const auto all = assets::all();
  return std::any_of(all.begin(), all.end(),
                     [&](const Asset& a) { return a.path.starts_with(prefix) && a.path.ends_with(suffix); });
}

TEST(Assets, EveryAssetDecompressesToTheFileTheBuildProduced) {
  const auto manifest = read_manifest();
  ASSERT_FALSE(manifest.empty()) << "no manifest at " << FERROLUNE_ASSET_MANIFEST;
  // Equal counts, together with the lookup of every asset in the manifest below, leave no room for
  // a manifest entry that is missing from the table.
  ASSERT_EQ(assets::all().size(), manifest.size());
  for (const Asset& asset : assets::all()) {
    SCOPED_TRACE(std::string(asset.path));
    const auto it = manifest.find(std::string(asset.path));
    ASSERT_NE(it, manifest.end());
    const std::string expected = read_file(it->second);
    ASSERT_FALSE(expected.empty()) << it->second;
    EXPECT_EQ(asset.size, expected.size());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both files in full.
    EXPECT_TRUE(assets::decompress(asset) == expected);
    // Compares addresses, so find must return this very entry; a second entry with the same path
    // would fail here for one of the two.
    EXPECT_EQ(assets::find(asset.path), &asset);
  }
}

TEST(Assets, ContentSecurityPolicyIsExact) {
  EXPECT_EQ(assets::CONTENT_SECURITY_POLICY,
            "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self'");
  EXPECT_EQ(assets::CONTENT_SECURITY_POLICY.size(), 93u);
}

TEST(Assets, ThePageAndItsIconsAreAllThere) {
  for (const char* path : {"/index.html", "/favicon.ico", "/ferrolune-icon.svg", "/ferrolune-mark.png",
                           "/apple-touch-icon.png", "/og-image.png", "/bench-fixture.json"}) {
    EXPECT_NE(assets::find(path), nullptr) << path;
  }
  EXPECT_TRUE(has_asset("/assets/", ".js"));
  EXPECT_TRUE(has_asset("/assets/", ".css"));
  EXPECT_TRUE(has_asset("/assets/ferrolune-mark-", ".png"));
}

TEST(Assets, BenchFixtureIsTheTwoPixelSliceOfDir02) {
  const Asset* asset = assets::find("/bench-fixture.json");
  ASSERT_NE(asset, nullptr);
  // The raw text is kept beside the parsed form because key order and the spelling of numbers,
  // checked at the end, do not survive parsing.
  const std::string text = assets::decompress(*asset);
  // With exceptions off, invalid JSON gives a discarded value, which then fails the is_object
  // check.
  const auto fixture = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(fixture.is_object());
  EXPECT_EQ(fixture["node_id"], 438088);
  EXPECT_EQ(fixture["viewport"], nlohmann::json::parse(R"({"width":1600,"height":1200})"));
  EXPECT_EQ(fixture["max_rects"], 4800);
  EXPECT_EQ(fixture["total_bytes"], 10482043789ull);
  // A 2 px minimum side splits the 87642 items left out differently from the UI's 4 px.
  EXPECT_EQ(fixture["culled_below_min_px"], 56367);
  // Culled and truncated items add up to all those left out: 56367 + 31275 = 87642.
  EXPECT_EQ(fixture["truncated"], 31275);
  const auto& rects = fixture["rects"];
  // As many as max_rects allows, so the list is full.
  ASSERT_EQ(rects.size(), 4800u);
  for (const auto& r : rects) {
    ASSERT_EQ(r.size(), 6u) << r.dump();
    for (const char* key : {"id", "x", "y", "w", "h", "bytes"}) ASSERT_TRUE(r[key].is_number()) << r.dump();
  }
  // Keys in this order, coordinates in their shortest single-precision form.
  EXPECT_NE(text.find(R"("rects":[{"id":614351,"x":0,"y":0,"w":364.64044,"h":401.99506,"bytes":800258474},)"),
            std::string::npos);
}

TEST(Assets, MimeTypesFollowTheExtension) {
  const std::map<std::string, std::string_view> by_suffix = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
  };
  for (const Asset& asset : assets::all()) {
    for (const auto& [suffix, mime] : by_suffix) {
      if (asset.path.ends_with(suffix)) {
        EXPECT_EQ(asset.mime, mime) << asset.path;
      }
    }
  }
}

TEST(Assets, LookupIsExactAndTheTableIsSorted) {
  // Near misses that must not resolve: no default page for "/", no added leading slash, no removal
  // of a query, no case folding and no match on a folder prefix.
  for (const char* path : {"", "/", "index.html", "/index.html?x=1", "/INDEX.HTML", "/assets/", "/zzz"}) {
    EXPECT_EQ(assets::find(path), nullptr) << path;
  }
  const auto all = assets::all();
  // The order is plain string comparison of the paths. Equal neighbours would pass here; the
  // address check in the first test is what catches duplicates.
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; }));
}

TEST(Assets, CorruptDataDecompressesToNothing) {
  const Asset& index = *assets::find("/index.html");
  // Works on a copy, so the embedded table stays as it is for the other tests.
  const std::string bytes(index.brotli.begin(), index.brotli.end());
  std::string flipped = bytes;
  // XOR with a nonzero value is certain to change the byte, and the middle position leaves both
  // ends of the stream intact.
  flipped[flipped.size() / 2] ^= 0x5a;
  const auto span_of = [](const std::string& s) {
    return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  };
  EXPECT_EQ(assets::decompress(Asset{"/x", "text/plain", span_of(flipped), index.size}), "");
  // The stream itself is intact here and only the declared size is one too large, so decompress
  // must also compare its output with the size in the entry.
  EXPECT_EQ(assets::decompress(Asset{"/x", "text/plain", span_of(bytes), index.size + 1}), "");
  // A stream cut in half must give "" rather than the part decoded so far. The temporary from
  // substr lives until the end of the full expression, so the span stays valid during the call.
  EXPECT_EQ(assets::decompress(Asset{"/x", "text/plain", span_of(bytes.substr(0, bytes.size() / 2)), index.size}), "");
}

}  // namespace
