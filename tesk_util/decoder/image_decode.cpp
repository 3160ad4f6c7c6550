#include "image_decode.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdlib>
#include <cstdio>  // jpeglib.h uses FILE without including its header
#include <cstring>
#include <memory>
#include <new>

#include <gif_lib.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

namespace tesk_util::image {

namespace {

bool side_ok(std::uint64_t side, std::uint32_t max_side) { return side >= 1 && side <= max_side; }

// The pixel buffer is the one allocation that grows with the header, so a
// failure there is no image rather than an exception through a C library's
// frames.
bool grow(std::vector<std::uint8_t>& samples, std::size_t size) noexcept {
  try {
    samples.resize(size);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// [SECTION] JPEG
//
// libjpeg reports a fatal error by calling error_exit, which must not
// return: it longjmps back into read_jpeg. Nothing with a destructor lives
// in that frame, so the jump skips no clean-up but the library's own, which
// jpeg_destroy_decompress does.

// What the library may hold, once the header has told the picture's size:
// a fixed allowance for its tables and row buffers, and the coefficients of
// a multi-scan picture (two bytes a sample, up to four full-size
// components: twice its RGBA size) with room to spare. Passing it is no
// image, since there is no backing store to spill to. The decoded picture
// is the caller's buffer, not counted.
constexpr long kJpegFixedBytes = 4L << 20;
constexpr long kJpegPerPixelBytes = 12;
constexpr long kJpegMemoryBytes = 128L << 20;

struct JpegGuard {
  jpeg_error_mgr errors;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  std::size_t max_scans;
};

[[noreturn]] void jpeg_fail(j_common_ptr cinfo) {
  std::longjmp(static_cast<JpegGuard*>(cinfo->client_data)->jump, 1);
}

// Warnings (level -1) are corrupt or missing data, after which the library
// goes on with made-up pixels; those that only concern metadata pass.
void jpeg_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JFIF_MAJOR || code == JWRN_BOGUS_ICC) return;
  jpeg_fail(cinfo);
}

void jpeg_silent(j_common_ptr /*cinfo*/) {}

// Called while the library reads, once per row of blocks at most, so a body
// of many cheap scans stops at the first one past the limit.
void jpeg_progress(j_common_ptr cinfo) {
  const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  const auto* guard = static_cast<const JpegGuard*>(cinfo->client_data);
  if (d->input_scan_number > 0 && static_cast<std::size_t>(d->input_scan_number) > guard->max_scans) {
    jpeg_fail(cinfo);
  }
}

// Adobe's CMYK is stored inverted, so a colour is its ink value scaled by the
// black one; rounded as 8-bit multiplies usually are.
std::uint8_t ink(unsigned value, unsigned black) {
  const unsigned t = value * black + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

bool read_jpeg(const std::uint8_t* data, std::size_t size, std::uint32_t max_side, std::size_t max_scans,
               std::uint32_t channels, Pixels& out) {
  jpeg_decompress_struct cinfo{};
  JpegGuard guard{};
  guard.max_scans = max_scans;
  cinfo.err = jpeg_std_error(&guard.errors);
  guard.errors.error_exit = jpeg_fail;
  guard.errors.emit_message = jpeg_message;
  guard.errors.output_message = jpeg_silent;
  cinfo.client_data = &guard;
  if (setjmp(guard.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kJpegMemoryBytes;
  guard.progress.progress_monitor = jpeg_progress;
  cinfo.progress = &guard.progress;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || !side_ok(cinfo.image_width, max_side) ||
      !side_ok(cinfo.image_height, max_side)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.mem->max_memory_to_use =
      std::min(kJpegMemoryBytes, kJpegFixedBytes + kJpegPerPixelBytes * static_cast<long>(cinfo.image_width) *
                                                        static_cast<long>(cinfo.image_height));
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : (channels == 4 ? JCS_EXT_RGBA : JCS_RGB);
  jpeg_start_decompress(&cinfo);
  const std::size_t width = cinfo.output_width;
  const std::size_t height = cinfo.output_height;
  const std::size_t stride = width * channels;
  if (width != cinfo.image_width || height != cinfo.image_height ||
      static_cast<std::uint32_t>(cinfo.output_components) != (cmyk ? 4u : channels) ||
      !grow(out.samples, stride * height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  JSAMPARRAY inks = nullptr;
  if (cmyk) {
    inks = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                      static_cast<JDIMENSION>(width * 4), 1);
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    std::uint8_t* row = out.samples.data() + std::size_t{cinfo.output_scanline} * stride;
    JSAMPROW target = cmyk ? inks[0] : row;
    // A memory source never suspends; no row read means no image.
    if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
    if (cmyk) {
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* in = inks[0] + x * 4;
        std::uint8_t* px = row + x * channels;
        px[0] = ink(in[0], in[3]);
        px[1] = ink(in[1], in[3]);
        px[2] = ink(in[2], in[3]);
        if (channels == 4) px[3] = 255;
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  out.width = static_cast<std::uint32_t>(width);
  out.height = static_cast<std::uint32_t>(height);
  out.channels = channels;
  return true;
}

// [SECTION] PNG
//
// The same pattern as JPEG: libpng's error callback longjmps to the buffer
// set in read_png, whose frame holds nothing with a destructor.
//
// Only the pixels are drawn, so every ancillary chunk but the transparency
// one is skipped unread: text (which libpng would otherwise inflate and keep
// until the read ends, up to gigabytes from a small body), colour profiles,
// palette suggestions and unknown chunks. Behind that, everything the library
// allocates is counted against a budget; passing it fails the decode.

// Limits on what the library may buffer per chunk and how many chunks it
// keeps; with the chunks above skipped they only back up the budget.
constexpr png_uint_32 kPngChunkCache = 64;
constexpr png_alloc_size_t kPngChunkBytes = png_alloc_size_t{1} << 20;

// The library's own needs for a decode row by row: its structures, the
// inflate window and read buffer, the palette, and two rows of at most 8
// bytes a pixel. The picture itself is the caller's buffer, not counted.
constexpr std::size_t kPngLibraryBytes = std::size_t{1} << 20;

struct PngBudget {
  std::size_t left;
};

// Each block carries its size in front, so a free can give it back.
constexpr std::size_t kPngBlockHeader = alignof(std::max_align_t);

png_voidp png_budget_alloc(png_structp png, png_alloc_size_t size) {
  auto* budget = static_cast<PngBudget*>(png_get_mem_ptr(png));
  if (size > budget->left || budget->left - size < kPngBlockHeader) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kPngBlockHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  budget->left -= size + kPngBlockHeader;
  return block + kPngBlockHeader;
}

void png_budget_free(png_structp png, png_voidp ptr) {
  if (ptr == nullptr) return;
  auto* block = static_cast<unsigned char*>(ptr) - kPngBlockHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  static_cast<PngBudget*>(png_get_mem_ptr(png))->left += size + kPngBlockHeader;
  std::free(block);
}

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

[[noreturn]] void png_fail(png_structp png, png_const_charp /*message*/) { png_longjmp(png, 1); }

void png_silent(png_structp /*png*/, png_const_charp /*message*/) {}

void png_read_body(png_structp png, png_bytep out, png_size_t wanted) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (wanted > src->size - src->pos) png_error(png, "body cut short");
  std::memcpy(out, src->data + src->pos, wanted);
  src->pos += wanted;
}

bool read_png(const std::uint8_t* data, std::size_t size, std::uint32_t max_side, std::uint32_t channels,
              Pixels& out) {
  PngSource source{data, size, 0};
  PngBudget budget{kPngLibraryBytes + 2 * (std::size_t{max_side} * 8 + 1)};
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_silent, &budget,
                                             png_budget_alloc, png_budget_free);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png)) != 0) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, png_read_body);
  png_set_user_limits(png, max_side, max_side);
  png_set_chunk_cache_max(png, kPngChunkCache);
  png_set_chunk_malloc_max(png, kPngChunkBytes);
  // A negative count names every ancillary chunk libpng knows except tRNS,
  // and the unknown ones with them.
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (!side_ok(width, max_side) || !side_ok(height, max_side)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Palette to colours, small grey depths to 8 bits, a transparency entry to
  // alpha; 16-bit samples keep their high byte. No gamma call: the samples
  // stay as the file holds them.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  if (channels == 4) {
    png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  } else {
    png_set_strip_alpha(png);
  }
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const std::size_t stride = std::size_t{width} * channels;
  if (png_get_bit_depth(png, info) != 8 || png_get_channels(png, info) != channels ||
      png_get_rowbytes(png, info) != stride || !grow(out.samples, stride * height)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Each pass fills in its own pixels of the rows, over the earlier ones.
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, out.samples.data() + std::size_t{y} * stride, nullptr);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  out.width = width;
  out.height = height;
  out.channels = channels;
  return true;
}

// [SECTION] GIF

struct GifSource {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

int read_gif(GifFileType* gif, GifByteType* out, int wanted) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  if (wanted <= 0) return 0;
  const std::size_t take = std::min(static_cast<std::size_t>(wanted), src->bytes.size() - src->pos);
  std::memcpy(out, src->bytes.data() + src->pos, take);
  src->pos += take;
  return static_cast<int>(take);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

// Reads the frame's rows into `indices` (frame width × height), undoing the
// interlaced row order.
bool read_rows(GifFileType* gif, std::vector<std::uint8_t>& indices, int width, int height, bool interlaced) {
  const auto row = [&](int y) {
    return DGifGetLine(gif, indices.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width), width) !=
           GIF_ERROR;
  };
  if (!interlaced) {
    for (int y = 0; y < height; ++y) {
      if (!row(y)) return false;
    }
    return true;
  }
  static constexpr int kOffsets[] = {0, 4, 2, 1};
  static constexpr int kSteps[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kOffsets[pass]; y < height; y += kSteps[pass]) {
      if (!row(y)) return false;
    }
  }
  return true;
}

// [SECTION] WebP

bool starts_with(std::span<const std::uint8_t> b, const char* magic, std::size_t at = 0) {
  const std::size_t n = std::strlen(magic);
  return b.size() >= at + n && std::memcmp(b.data() + at, magic, n) == 0;
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

struct WebpFree {
  void operator()(std::uint8_t* px) const { WebPFree(px); }
};

// A still picture to RGBA; `want_w` and `want_h` are the sizes the container
// announced, which the bitstream must match. libwebp's output is freed on
// every path, a failed copy of it included.
std::optional<Pixels> decode_webp_still(std::span<const std::uint8_t> data, int want_w, int want_h) {
  int w = 0;
  int h = 0;
  const std::unique_ptr<std::uint8_t, WebpFree> px(WebPDecodeRGBA(data.data(), data.size(), &w, &h));
  if (!px || w != want_w || h != want_h) return std::nullopt;
  Pixels out;
  if (!grow(out.samples, static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4)) return std::nullopt;
  std::memcpy(out.samples.data(), px.get(), out.samples.size());
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.channels = 4;
  return out;
}

void append_chunk(std::vector<std::uint8_t>& file, std::span<const std::uint8_t> chunk) {
  file.insert(file.end(), chunk.begin(), chunk.end());
  if (chunk.size() % 2 != 0) file.push_back(0);
}

// An animation reduced to what its first frame needs: the RIFF header with
// its size made to fit, the extended header, the animation chunk and the
// first frame. The demuxer keeps a record of every chunk it is handed, and a
// body can put hundreds of thousands of empty ones in front of its first
// frame. None when one of the three is missing, ends past the body, or the
// animation chunk comes after the first frame (which the demuxer refuses).
std::optional<std::vector<std::uint8_t>> first_frame_file(std::span<const std::uint8_t> body) {
  std::span<const std::uint8_t> vp8x;
  std::span<const std::uint8_t> anim;
  std::span<const std::uint8_t> anmf;
  std::size_t at = 12;  // "RIFF", size, "WEBP"
  while (anmf.empty() && body.size() >= at && body.size() - at >= 8) {
    const std::uint64_t end = at + 8 + std::uint64_t{le32(body.data() + at + 4)};
    if (end > body.size()) return std::nullopt;
    const auto chunk = body.subspan(at, static_cast<std::size_t>(end) - at);
    if (at == 12 && starts_with(chunk, "VP8X")) {
      vp8x = chunk;
    } else if (anim.empty() && starts_with(chunk, "ANIM")) {
      anim = chunk;
    } else if (starts_with(chunk, "ANMF")) {
      anmf = chunk;
    }
    at = static_cast<std::size_t>(end + (end & 1));
  }
  if (vp8x.empty() || anim.empty() || anmf.empty()) return std::nullopt;
  std::vector<std::uint8_t> file(body.begin(), body.begin() + 12);
  file.reserve(12 + vp8x.size() + anim.size() + anmf.size() + 3);
  append_chunk(file, vp8x);
  append_chunk(file, anim);
  append_chunk(file, anmf);
  const auto riff_size = static_cast<std::uint32_t>(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(riff_size >> (8 * i));
  return file;
}

// The first frame of an animation on a clear picture of the canvas's size,
// as a GIF shows: the frame's own pixels, alpha included, at its offset.
std::optional<Pixels> decode_webp_first_frame(std::span<const std::uint8_t> body, std::uint32_t max_side) {
  const auto file = first_frame_file(body);
  if (!file) return std::nullopt;
  const WebPData data{file->data(), file->size()};
  WebPDemuxState state = WEBP_DEMUX_PARSE_ERROR;
  const std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemuxPartial(&data, &state),
                                                                       &WebPDemuxDelete);
  if (!demux) return std::nullopt;
  const std::uint32_t canvas_w = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
  const std::uint32_t canvas_h = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
  if (!side_ok(canvas_w, max_side) || !side_ok(canvas_h, max_side)) return std::nullopt;
  WebPIterator frame{};
  if (!WebPDemuxGetFrame(demux.get(), 1, &frame)) return std::nullopt;
  std::optional<Pixels> pixels;
  if (frame.complete && frame.width >= 1 && frame.height >= 1 && frame.x_offset >= 0 && frame.y_offset >= 0 &&
      static_cast<std::uint64_t>(frame.x_offset) + static_cast<std::uint64_t>(frame.width) <= canvas_w &&
      static_cast<std::uint64_t>(frame.y_offset) + static_cast<std::uint64_t>(frame.height) <= canvas_h) {
    pixels = decode_webp_still({frame.fragment.bytes, frame.fragment.size}, frame.width, frame.height);
  }
  const auto left = static_cast<std::size_t>(frame.x_offset);
  const auto top = static_cast<std::size_t>(frame.y_offset);
  WebPDemuxReleaseIterator(&frame);
  if (!pixels) return std::nullopt;
  Pixels img;
  if (!grow(img.samples, std::size_t{canvas_w} * canvas_h * 4)) return std::nullopt;
  img.width = canvas_w;
  img.height = canvas_h;
  img.channels = 4;
  const std::size_t row_bytes = std::size_t{pixels->width} * 4;
  for (std::size_t y = 0; y < pixels->height; ++y) {
    std::memcpy(img.samples.data() + ((top + y) * canvas_w + left) * 4, pixels->samples.data() + y * row_bytes,
                row_bytes);
  }
  return img;
}

}  // namespace

std::optional<Pixels> decode_webp(std::span<const std::uint8_t> bytes, std::uint32_t max_side) {
  if (!starts_with(bytes, "RIFF") || !starts_with(bytes, "WEBP", 8)) return std::nullopt;
  // Sizes are checked from the header before the decoder allocates anything.
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &f) != VP8_STATUS_OK) return std::nullopt;
  if (f.width < 1 || f.height < 1 || !side_ok(static_cast<std::uint64_t>(f.width), max_side) ||
      !side_ok(static_cast<std::uint64_t>(f.height), max_side)) {
    return std::nullopt;
  }
  if (f.has_animation != 0) return decode_webp_first_frame(bytes, max_side);
  return decode_webp_still(bytes, f.width, f.height);
}

Pixels gif_to_rgba(const GifFrame& frame) {
  Pixels img;
  img.width = frame.screen_width;
  img.height = frame.screen_height;
  img.channels = 4;
  img.samples.assign(std::size_t{frame.screen_width} * frame.screen_height * 4, 0);
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      const std::uint8_t index = frame.indices[std::size_t{y} * frame.width + x];
      if (index == frame.transparent) continue;
      std::uint8_t* px = img.samples.data() + (std::size_t{frame.top + y} * frame.screen_width + frame.left + x) * 4;
      const auto& colour = frame.palette[index];
      px[0] = colour[0];
      px[1] = colour[1];
      px[2] = colour[2];
      px[3] = 255;
    }
  }
  return img;
}

std::optional<Pixels> decode_jpeg(std::span<const std::uint8_t> bytes, std::uint32_t max_side, std::size_t max_scans,
                                  Layout layout) {
  if (bytes.empty()) return std::nullopt;
  Pixels out;
  if (!read_jpeg(bytes.data(), bytes.size(), max_side, max_scans, layout == Layout::Rgba ? 4 : 3, out)) {
    return std::nullopt;
  }
  return out;
}

std::optional<Pixels> decode_png(std::span<const std::uint8_t> bytes, std::uint32_t max_side, Layout layout) {
  if (bytes.empty()) return std::nullopt;
  Pixels out;
  if (!read_png(bytes.data(), bytes.size(), max_side, layout == Layout::Rgba ? 4 : 3, out)) return std::nullopt;
  return out;
}

std::optional<GifFrame> decode_gif_frame(std::span<const std::uint8_t> bytes, std::uint32_t max_side) {
  GifSource source{bytes, 0};
  int error = 0;
  const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&source, &read_gif, &error));
  if (!gif) return std::nullopt;
  const long long screen_w = gif->SWidth;
  const long long screen_h = gif->SHeight;
  const auto fits = [&](long long side) { return side >= 1 && side <= static_cast<long long>(max_side); };
  if (!fits(screen_w) || !fits(screen_h)) return std::nullopt;
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return std::nullopt;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
        GraphicsControlBlock gcb{};
        if (DGifExtensionToGCB(block[0], block + 1, &gcb) != GIF_ERROR) transparent = gcb.TransparentColor;
      }
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) return std::nullopt;  // the end before any image
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& frame = gif->Image;
    const long long left = frame.Left;
    const long long top = frame.Top;
    const long long fw = frame.Width;
    const long long fh = frame.Height;
    // As other decoders do: a frame must lie inside the picture.
    if (left < 0 || top < 0 || !fits(fw) || !fits(fh) || left + fw > screen_w || top + fh > screen_h) {
      return std::nullopt;
    }
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return std::nullopt;
    GifFrame out;
    out.screen_width = static_cast<std::uint32_t>(screen_w);
    out.screen_height = static_cast<std::uint32_t>(screen_h);
    out.left = static_cast<std::uint32_t>(left);
    out.top = static_cast<std::uint32_t>(top);
    out.width = static_cast<std::uint32_t>(fw);
    out.height = static_cast<std::uint32_t>(fh);
    const int colours = std::clamp(map->ColorCount, 0, 256);
    for (int i = 0; i < colours; ++i) out.palette[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue};
    out.transparent = transparent >= 0 && transparent < 256 ? transparent : -1;
    if (!grow(out.indices, static_cast<std::size_t>(fw) * static_cast<std::size_t>(fh)) ||
        !read_rows(gif.get(), out.indices, static_cast<int>(fw), static_cast<int>(fh), frame.Interlace)) {
      return std::nullopt;
    }
    return out;
  }
}

}  // namespace tesk_util::image
