// Build-time tool: writes /bench-fixture.json, one treemap slice of the synthetic tree of 1,000,000
// files for benchmarks: folder "dir_02" (node 438088) in a 1600 × 1200 viewport with 4800
// rectangles at most, laid out at max_depth 0 with a 2 px minimum side, each rectangle reduced to
// id, x, y, w, h and bytes.
//
//   bench_fixture bench-fixture.json
#include <cstdio>
#include <fstream>
#include <string>

#include "fl_ipc/json_writer.hpp"
#include "fl_ipc/mock_tree.hpp"
#include "fl_ipc/treemap.hpp"

namespace {

constexpr std::uint32_t FILE_COUNT = 1'000'000;
constexpr std::uint32_t NODE = 438088;
constexpr float WIDTH = 1600.0f, HEIGHT = 1200.0f;
constexpr std::uint32_t MAX_RECTS = 4800;
constexpr std::uint8_t MAX_DEPTH = 0;
constexpr float MIN_SIDE_PX = 2.0f;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bench_fixture OUT.json\n", stderr);
    return 2;
  }
  const fl_core::Tree tree = fl_ipc::build_mock_tree(FILE_COUNT);
  const auto slice = fl_ipc::treemap_layout(tree, NODE, MAX_RECTS, MAX_DEPTH, std::nullopt, WIDTH, HEIGHT,
                                            fl_ipc::native_platform(), MIN_SIDE_PX);
  if (!slice) {
    std::fprintf(stderr, "bench_fixture: the layout failed: %s\n", slice.error().message.c_str());
    return 1;
  }
  std::string out;
  fl_ipc::JsonWriter w(out);
  w.begin_object();
  w.key("node_id");
  w.uint(slice->node_id);
  w.key("viewport");
  w.begin_object();
  w.key("width");
  w.f32(WIDTH);
  w.key("height");
  w.f32(HEIGHT);
  w.end_object();
  w.key("max_rects");
  w.uint(MAX_RECTS);
  w.key("total_bytes");
  w.uint(slice->total_bytes);
  w.key("culled_below_min_px");
  w.uint(slice->culled_below_min_px);
  w.key("truncated");
  w.uint(slice->truncated);
  w.key("rects");
  w.begin_array();
  for (const auto& r : slice->rects) {
    w.begin_object();
    w.key("id");
    w.uint(r.id);
    w.key("x");
    w.f32(r.x);
    w.key("y");
    w.f32(r.y);
    w.key("w");
    w.f32(r.w);
    w.key("h");
    w.f32(r.h);
    w.key("bytes");
    w.uint(r.bytes);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  out += '\n';
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out;
  if (!file) {
    std::fprintf(stderr, "bench_fixture: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
