// Build-time tool: packs PNG images into one Windows icon file (PNG-compressed entries, which every
// current browser reads), for the page's favicon.
//
//   make_ico favicon.ico icon-16.png icon-32.png icon-48.png
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

uint32_t big_endian32(const std::string& s, std::size_t at) {
  uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: make_ico OUT.ico IMAGE.png...\n", stderr);
    return 2;
  }
  std::vector<std::string> images;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The PNG signature, then the IHDR chunk with width and height at bytes 16 and 20.
    if (!in || bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
      std::fprintf(stderr, "make_ico: %s is not a PNG file\n", argv[i]);
      return 1;
    }
    const uint32_t w = big_endian32(bytes, 16), h = big_endian32(bytes, 20);
    if (w == 0 || h == 0 || w > 256 || h > 256) {
      std::fprintf(stderr, "make_ico: %s is %ux%u; icon images are 1 to 256 pixels a side\n", argv[i], w, h);
      return 1;
    }
    images.push_back(std::move(bytes));
  }
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // icon
  put16(out, static_cast<uint32_t>(images.size()));
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const auto& png : images) {
    const uint32_t w = big_endian32(png, 16), h = big_endian32(png, 20);
    out += static_cast<char>(w == 256 ? 0 : w);  // 0 stands for 256
    out += static_cast<char>(h == 256 ? 0 : h);
    out += '\0';  // no palette
    out += '\0';
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<uint32_t>(png.size()));
    put32(out, offset);
    offset += static_cast<uint32_t>(png.size());
  }
  for (const auto& png : images) out += png;
  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out;
  if (!file) {
    std::fprintf(stderr, "make_ico: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
