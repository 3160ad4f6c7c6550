/*
 * Builds small images in memory: whole GIFs through giflib, whole PNGs through stb, and single PNG
 * pieces by hand. The encoders write through callbacks that append to a string, and failed encoder
 * calls that are checked throw. The PNG pieces are not checked against each other, so a caller can
 * join them into files that a normal encoder would not write.
 */
#include "support/images.hpp"

#include <stdexcept>

#include <gif_lib.h>
#include <stb_image_write.h>
#include <zlib.h>

namespace tesk_test {

namespace {

// giflib hands back the string given to EGifOpen as UserData; returning n reports that every byte
// was written.
int write_gif(GifFileType* gif, const GifByteType* data, int n) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
  return n;
}

// GIF colour tables need a power of two as size, at least 2 here: 5 colours give 8 entries, the
// last three black. The caller frees the result.
ColorMapObject* map_of(const std::vector<Rgb>& colours) {
  int size = 2;
  while (size < static_cast<int>(colours.size())) size *= 2;
  std::vector<GifColorType> entries(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < colours.size(); ++i) entries[i] = {colours[i].r, colours[i].g, colours[i].b};
  return GifMakeMapObject(size, entries.data());
}

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

}  // namespace

std::string make_gif(const GifPlan& plan) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, &write_gif, &error);
  check(gif != nullptr, "EGifOpen");
  // Selects GIF89a, the version that has the graphics control extension used for transparency.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = plan.palette.empty() ? nullptr : map_of(plan.palette);
  ColorMapObject* local = plan.local_palette.empty() ? nullptr : map_of(plan.local_palette);
  const int fw = plan.frame_width > 0 ? plan.frame_width : plan.width;
  const int fh = plan.frame_height > 0 ? plan.frame_height : plan.height;
  check(EGifPutScreenDesc(gif, plan.width, plan.height, 8, 0, global) != GIF_ERROR, "screen");
  // 0 is a valid palette index, so only a negative number means no transparency. The extension
  // must come before the image it applies to.
  if (plan.transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = plan.transparent;
    GifByteType ext[4];
    const auto n = EGifGCBToExtension(&gcb, ext);
    check(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext) != GIF_ERROR, "gcb");
  }
  check(EGifPutImageDesc(gif, plan.left, plan.top, fw, fh, plan.interlace, local) != GIF_ERROR, "image");
  std::vector<GifPixelType> row(static_cast<std::size_t>(fw));
  // Interlaced frames are written in pass order.
  std::vector<int> order;
  // Rows go out in four passes. With 10 rows the order is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  if (plan.interlace) {
    const int offsets[] = {0, 4, 2, 1};
    const int steps[] = {8, 8, 4, 2};
    for (int p = 0; p < 4; ++p) {
      for (int y = offsets[p]; y < fh; y += steps[p]) order.push_back(y);
    }
  } else {
    for (int y = 0; y < fh; ++y) order.push_back(y);
  }
  for (int y : order) {
    // indices is stored top to bottom even for interlaced frames and must hold at least fw * fh
    // entries.
    for (int x = 0; x < fw; ++x) row[static_cast<std::size_t>(x)] = plan.indices[static_cast<std::size_t>(y * fw + x)];
    check(EGifPutLine(gif, row.data(), fw) != GIF_ERROR, "line");
  }
  // Closing writes the trailer and frees gif, so the string is complete only after this call.
  // giflib made its own copies of the colour maps, so ours are freed separately.
  check(EGifCloseFile(gif, &error) != GIF_ERROR, "close");
  if (global != nullptr) GifFreeMapObject(global);
  if (local != nullptr) GifFreeMapObject(local);
  return out;
}

std::string make_png(int width, int height, int channels, const std::vector<std::uint8_t>& pixels) {
  std::string out;
  const auto sink = [](void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
  };
  // The row stride is width * channels, so pixels must hold height such rows without padding.
  check(stbi_write_png_to_func(sink, &out, width, height, channels, pixels.data(), width * channels) != 0, "png");
  return out;
}

std::string solid_png(int width, int height, Rgb colour) {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < width * height; ++i) {
    px.push_back(colour.r);
    px.push_back(colour.g);
    px.push_back(colour.b);
  }
  return make_png(width, height, 3, px);
}

std::string png_signature() { return std::string("\x89PNG\r\n\x1a\n", 8); }

// The length field counts the data alone, while the CRC covers type and data. Numbers are written
// high byte first: 13 becomes 00 00 00 0D. The type must be four characters long.
std::string png_chunk(const std::string& type, const std::string& data) {
  std::string out;
  const auto put32 = [&out](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
  };
  put32(static_cast<std::uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  put32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
  return out;
}

std::string png_ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour_type, bool interlace) {
  std::string d;
  for (std::uint32_t v : {width, height}) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<char>((v >> s) & 0xFF));
  }
  d.push_back(static_cast<char>(depth));
  d.push_back(static_cast<char>(colour_type));
  // Compression and filter method, for which PNG defines only 0. With the interlace byte the
  // header data comes to 13 bytes.
  d.push_back(0);
  d.push_back(0);
  d.push_back(static_cast<char>(interlace ? 1 : 0));
  return png_chunk("IHDR", d);
}

std::string deflate_bytes(const std::string& raw) {
  // size goes in as the room available, the worst case for this input, and comes back as the
  // length used, to which the string is then cut.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  check(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                  static_cast<uLong>(raw.size()), 9) == Z_OK,
        "compress");
  out.resize(size);
  return out;
}

}  // namespace tesk_test
