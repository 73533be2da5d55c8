// Draws the images of one candidate-window skin as PNG files: the panel's
// rounded frame, the highlight behind the chosen candidate, the paging
// arrows and the menu's check mark, in the skin's colours. Run at build
// time; the skin's theme.conf names these files.
// Usage: velto_fcitx5_theme_images DIR PANEL BORDER HIGHLIGHT ARROW
// (colours as RRGGBB).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
};

bool parseColour(const std::string& text, Colour& out) {
  if (text.size() != 6) return false;
  unsigned value = 0;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  out = {static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
  return true;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0) {
  crc = ~crc;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void putBig(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void chunk(std::vector<std::uint8_t>& png, const char* type, const std::vector<std::uint8_t>& data) {
  putBig(png, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data.begin(), data.end());
  putBig(png, crc32(png.data() + start, png.size() - start));
}

// An RGBA image as a PNG: rows with filter 0, kept in stored (uncompressed)
// deflate blocks; the images are a few hundred bytes either way.
std::vector<std::uint8_t> encodePng(int width, int height, const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> raw;
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), rgba.begin() + y * width * 4, rgba.begin() + (y + 1) * width * 4);
  }
  std::vector<std::uint8_t> zlib = {0x78, 0x01};
  std::size_t at = 0;
  do {
    const std::size_t length = std::min<std::size_t>(raw.size() - at, 65535);
    zlib.push_back(at + length == raw.size() ? 1 : 0);
    zlib.push_back(static_cast<std::uint8_t>(length));
    zlib.push_back(static_cast<std::uint8_t>(length >> 8));
    zlib.push_back(static_cast<std::uint8_t>(~length));
    zlib.push_back(static_cast<std::uint8_t>(~length >> 8));
    zlib.insert(zlib.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
  } while (at < raw.size());
  std::uint32_t a = 1, b = 0;
  for (std::uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  putBig(zlib, (b << 16) | a);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  putBig(header, static_cast<std::uint32_t>(width));
  putBig(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", zlib);
  chunk(png, "IEND", {});
  return png;
}

// A shape given by a coverage test at a point; each pixel is sampled 4x4
// times, so edges come out smooth.
using Shape = std::function<bool(double x, double y)>;

struct Layer {
  Shape shape;
  Colour colour;
};

std::vector<std::uint8_t> paint(int width, int height, const std::vector<Layer>& layers) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width * height * 4), 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double r = 0, g = 0, b = 0, alpha = 0;
      for (const Layer& layer : layers) {
        int hits = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx)
            if (layer.shape(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4)) ++hits;
        const double cover = hits / 16.0;
        // Over the layers below, in premultiplied terms.
        r = layer.colour.r * cover + r * (1 - cover);
        g = layer.colour.g * cover + g * (1 - cover);
        b = layer.colour.b * cover + b * (1 - cover);
        alpha = cover + alpha * (1 - cover);
      }
      std::uint8_t* px = &rgba[static_cast<std::size_t>((y * width + x) * 4)];
      px[0] = static_cast<std::uint8_t>(alpha > 0 ? std::lround(r / alpha) : 0);
      px[1] = static_cast<std::uint8_t>(alpha > 0 ? std::lround(g / alpha) : 0);
      px[2] = static_cast<std::uint8_t>(alpha > 0 ? std::lround(b / alpha) : 0);
      px[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return rgba;
}

Shape roundedRect(double left, double top, double right, double bottom, double radius) {
  return [=](double x, double y) {
    if (x < left || x > right || y < top || y > bottom) return false;
    const double cx = std::clamp(x, left + radius, right - radius);
    const double cy = std::clamp(y, top + radius, bottom - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  };
}

// A triangle pointing left (or right when mirrored) inside width x height.
Shape arrow(int width, int height, bool right) {
  return [=](double x, double y) {
    const double u = right ? width - x : x;  // distance from the tip's side
    const double half = height / 2.0;
    const double tip = width * 0.25, base = width * 0.7;
    if (u < tip || u > base) return false;
    return std::abs(y - half) <= (u - tip) / (base - tip) * (height * 0.32);
  };
}

Shape checkMark() {
  // Two strokes of a tick, 2.2 pixels wide.
  auto near = [](double x, double y, double x1, double y1, double x2, double y2) {
    const double dx = x2 - x1, dy = y2 - y1;
    const double t = std::clamp(((x - x1) * dx + (y - y1) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    const double px = x1 + t * dx - x, py = y1 + t * dy - y;
    return px * px + py * py <= 1.1 * 1.1;
  };
  return [=](double x, double y) { return near(x, y, 3, 8.5, 6.5, 12) || near(x, y, 6.5, 12, 13, 4); };
}

bool write(const std::string& path, int width, int height, const std::vector<Layer>& layers) {
  const std::vector<std::uint8_t> png = encodePng(width, height, paint(width, height, layers));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  std::array<Colour, 4> colours;  // panel, border, highlight, arrow
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s DIR PANEL BORDER HIGHLIGHT ARROW\n", argv[0]);
    return 2;
  }
  for (std::size_t i = 0; i < colours.size(); ++i) {
    if (!parseColour(argv[i + 2], colours[i])) {
      std::fprintf(stderr, "not a colour RRGGBB: %s\n", argv[i + 2]);
      return 2;
    }
  }
  const std::string dir = argv[1];
  const auto& [panel, border, highlight, arrowColour] = colours;
  // Frame and fill are drawn at 24x24 and stretched by their margins.
  const bool ok = write(dir + "/panel.png", 24, 24,
                        {{roundedRect(0.5, 0.5, 23.5, 23.5, 6), border}, {roundedRect(1.5, 1.5, 22.5, 22.5, 5), panel}}) &&
                  write(dir + "/highlight.png", 16, 16, {{roundedRect(0.5, 0.5, 15.5, 15.5, 4), highlight}}) &&
                  write(dir + "/prev.png", 12, 16, {{arrow(12, 16, false), arrowColour}}) &&
                  write(dir + "/next.png", 12, 16, {{arrow(12, 16, true), arrowColour}}) &&
                  write(dir + "/check.png", 16, 16, {{checkMark(), arrowColour}});
  if (!ok) {
    std::fprintf(stderr, "cannot write the images into %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
