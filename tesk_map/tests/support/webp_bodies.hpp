#pragma once
// WebP bodies written bit by bit, for what an encoder never makes: a
// lossless bitstream whose entropy image gives every block of pixels a
// prefix-code group of its own. A decoder builds lookup tables for every
// group the entropy image names before it reads a pixel (about 12 KB each in
// libwebp), while each group written here is five one-symbol codes of a few
// bits: the body stays small, the tables do not.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tesk_map::test::webp {

inline std::string le24(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)};
}
inline std::string le32(std::uint32_t v) { return le24(v) + static_cast<char>(v >> 24); }

// A RIFF chunk: type, little-endian size, data, a pad byte to an even size.
inline std::string chunk(const std::string& type, const std::string& data) {
  std::string out = type + le32(static_cast<std::uint32_t>(data.size())) + data;
  if (data.size() % 2 != 0) out += '\0';
  return out;
}

// "RIFF", the size of what follows, "WEBP" and the chunks.
inline std::string riff(const std::string& chunks) {
  return "RIFF" + le32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WEBP" + chunks;
}

// Flags of the extended header.
inline constexpr std::uint8_t kAnimationFlag = 0x02;
inline constexpr std::uint8_t kAlphaFlag = 0x10;

inline std::string vp8x(std::uint8_t flags, int width, int height) {
  return chunk("VP8X", std::string(1, static_cast<char>(flags)) + std::string(3, '\0') +
                           le24(static_cast<std::uint32_t>(width - 1)) + le24(static_cast<std::uint32_t>(height - 1)));
}

// Background colour and loop count.
inline std::string anim() { return chunk("ANIM", std::string("\xff\xff\xff\xff\0\0", 6)); }

// A frame at (`left`, `top`) (even numbers) lasting 100 ms, holding
// `bitstream_chunks` (a VP8L chunk, or ALPH and VP8 chunks).
inline std::string anmf(int left, int top, int width, int height, const std::string& bitstream_chunks) {
  return chunk("ANMF", le24(static_cast<std::uint32_t>(left / 2)) + le24(static_cast<std::uint32_t>(top / 2)) +
                           le24(static_cast<std::uint32_t>(width - 1)) +
                           le24(static_cast<std::uint32_t>(height - 1)) + le24(100) + std::string(1, '\0') +
                           bitstream_chunks);
}

// Bits packed from the least significant end of each byte, as VP8L reads
// them.
class BitWriter {
 public:
  void put(std::uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) {
      if (used_ % 8 == 0) bytes_ += '\0';
      if ((value >> i) & 1u) bytes_.back() = static_cast<char>(bytes_.back() | (1 << (used_ % 8)));
      ++used_;
    }
  }
  // A symbol of a prefix code, its code given most significant bit first.
  void put_code(std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) put((code >> i) & 1u, 1);
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  std::size_t used_ = 0;
};

// A prefix code of one symbol, which costs no bits a pixel.
inline void one_symbol_code(BitWriter& w, std::uint8_t symbol) {
  w.put(1, 1);  // simple code
  w.put(0, 1);  // one symbol
  if (symbol < 2) {
    w.put(0, 1);
    w.put(symbol, 1);
  } else {
    w.put(1, 1);
    w.put(symbol, 8);
  }
}

// A prefix code giving each of the symbols 0..255 eight bits, so symbol s
// is written as the code s. Its code lengths are coded with a code-length
// code of the one length 8; the count of lengths stops at 256, leaving any
// larger symbols of the alphabet unused.
inline void flat_byte_code(BitWriter& w) {
  w.put(0, 1);       // normal code
  w.put(12 - 4, 4);  // twelve code-length code lengths, in the format's order 17, 18, 0, 1, ..., 5, 16, 6, 7, 8
  for (int i = 0; i < 12; ++i) w.put(i == 11 ? 1 : 0, 3);
  w.put(1, 1);        // a count of code lengths follows
  w.put(3, 3);        // in 2 + 2 × 3 = 8 bits
  w.put(256 - 2, 8);  // 256 lengths
}

// The colour of the pixels of group `g`: its green is also its alpha when
// the stream codes an alpha plane.
struct GroupColour {
  std::uint8_t alpha, red, green, blue;
};
inline GroupColour group_colour(std::uint32_t g) {
  return {255, static_cast<std::uint8_t>(g * 7), static_cast<std::uint8_t>(g), 0x40};
}

// The image stream of a `width` × `height` picture (transforms bit first)
// with one prefix-code group per block of 2^`block_bits` × 2^`block_bits`
// pixels: as many groups as blocks, each of five one-symbol codes; every
// pixel of group g has group_colour(g).
inline void huffman_group_stream(BitWriter& w, int width, int height, int block_bits) {
  w.put(0, 1);  // no transform
  w.put(0, 1);  // no colour cache
  w.put(1, 1);  // an entropy image names each block's group
  w.put(static_cast<std::uint32_t>(block_bits - 2), 3);
  const int block = 1 << block_bits;
  const std::uint32_t blocks_x = static_cast<std::uint32_t>((width + block - 1) / block);
  const std::uint32_t blocks_y = static_cast<std::uint32_t>((height + block - 1) / block);
  const std::uint32_t groups = blocks_x * blocks_y;
  // The entropy image: block i holds group i in its red (high byte) and
  // green (low byte).
  w.put(0, 1);  // no colour cache
  flat_byte_code(w);      // green
  flat_byte_code(w);      // red
  one_symbol_code(w, 0);  // blue
  one_symbol_code(w, 0);  // alpha
  one_symbol_code(w, 0);  // distance
  for (std::uint32_t i = 0; i < groups; ++i) {
    w.put_code(i & 0xffu, 8);
    w.put_code((i >> 8) & 0xffu, 8);
  }
  for (std::uint32_t g = 0; g < groups; ++g) {
    const GroupColour c = group_colour(g);
    one_symbol_code(w, c.green);
    one_symbol_code(w, c.red);
    one_symbol_code(w, c.blue);
    one_symbol_code(w, c.alpha);
    one_symbol_code(w, 0);  // distance
  }
  // Every pixel's codes have one symbol: the pixels take no bits.
}

// A lossless still bitstream (the VP8L chunk's data) of that stream.
inline std::string huffman_group_vp8l(int width, int height, int block_bits) {
  BitWriter w;
  w.put(0x2f, 8);
  w.put(static_cast<std::uint32_t>(width - 1), 14);
  w.put(static_cast<std::uint32_t>(height - 1), 14);
  w.put(1, 1);  // alpha used
  w.put(0, 3);  // version
  huffman_group_stream(w, width, height, block_bits);
  return w.bytes();
}

// The still as a file.
inline std::string huffman_group_still(int side, int block_bits = 2) {
  return riff(chunk("VP8L", huffman_group_vp8l(side, side, block_bits)));
}

// The still as the first of two frames of an animation, the second a plain
// one-group frame of the same size.
inline std::string huffman_group_animation(int side, int block_bits = 2) {
  return riff(vp8x(kAnimationFlag | kAlphaFlag, side, side) + anim() +
              anmf(0, 0, side, side, chunk("VP8L", huffman_group_vp8l(side, side, block_bits))) +
              anmf(0, 0, side, side, chunk("VP8L", huffman_group_vp8l(side, side, 9))));
}

// The stream as the alpha plane of a lossy still: `vp8_chunk` is a whole
// "VP8 " chunk of a side × side picture (from an encoder).
inline std::string huffman_group_alpha(int side, const std::string& vp8_chunk, int block_bits = 2) {
  BitWriter w;
  huffman_group_stream(w, side, side, block_bits);
  const std::string alph = std::string(1, '\x01') + w.bytes();  // lossless compression, no filter
  return riff(vp8x(kAlphaFlag, side, side) + chunk("ALPH", alph) + vp8_chunk);
}

// An animation of one `width` × `height` frame (a VP8L chunk from an
// encoder) behind `count` empty chunks of an unknown type.
inline std::string chunk_flood(std::size_t count, int width, int height, const std::string& vp8l_chunk) {
  std::string chunks = vp8x(kAnimationFlag, width, height) + anim();
  const std::string empty = chunk("ZZZZ", "");
  chunks.reserve(chunks.size() + count * empty.size() + vp8l_chunk.size() + 32);
  for (std::size_t i = 0; i < count; ++i) chunks += empty;
  return riff(chunks + anmf(0, 0, width, height, vp8l_chunk));
}

}  // namespace tesk_map::test::webp
