// The token reader of the decoding core: the tokens of a section decoded in
// one pass. Internal to the core (no R header, no allocation).

#ifndef WENDLEPATH_TOKEN_READER_H
#define WENDLEPATH_TOKEN_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && !defined(WENDLEPATH_NO_GROUPS)
#include <tmmintrin.h>
#endif

#include "compressed_geometry.h"

namespace wendlepath {

// Minus the value of a token with this sign and magnitude, modulo 2^32,
// without a branch: '+' and '-' are 44 - 1 and 44 + 1, so (sign - 44) is -1
// or +1. Callers subtract it from their running sums; that costs nothing,
// where negating it first would cost an instruction per token.
inline std::uint32_t negated_value(char sign, std::uint32_t magnitude) noexcept {
  return magnitude * (static_cast<unsigned char>(sign) - 44u);
}
static_assert('+' == 43 && '-' == 45, "negated_value assumes ASCII");

// The tokens of a section, read a byte at a time: the same tokens as
// `token_cursor`, each decoded as it is found. The portable reader, and the
// one the block reader below is tested against. Every token that starts
// before the section's last sign ends at a sign, so the digit loop stops at
// that sign with no end-of-range test; only the final token runs to the end.
class scalar_token_reader {
 public:
  static constexpr bool reads_windows = false;

  explicit scalar_token_reader(text_range text) noexcept
      : pos_(text.last), last_sign_(text.last), last_(text.last) {
    const char* p = text.last;
    while (p != text.first && !is_sign(p[-1])) --p;
    if (p == text.first) return;  // no sign: no token
    last_sign_ = p - 1;
    pos_ = text.first;
    while (!is_sign(*pos_)) ++pos_;
  }

  // Stores minus the next token's value (see negated_value) and returns
  // true, or returns false at the end.
  bool next(std::uint32_t& negated) noexcept {
    // Invariant: pos_ is at a sign, or at the end.
    while (pos_ < last_sign_) {
      unsigned digit = byte_class(pos_[1]);
      if (digit >= sign_class) {  // in a run of signs the last one counts
        ++pos_;
        continue;
      }
      // Most tokens have one to three digits: the second and third are read
      // without moving the pointer, which saves an instruction per digit.
      std::uint32_t magnitude = digit;
      const char* p = pos_ + 2;
      if ((digit = byte_class(p[0])) < sign_class) {
        magnitude = magnitude * 32 + digit;
        if ((digit = byte_class(p[1])) < sign_class) {
          magnitude = magnitude * 32 + digit;
          p += 2;
          while ((digit = byte_class(*p)) < sign_class) {
            magnitude = magnitude * 32 + digit;
            ++p;
          }
        } else {
          p += 1;
        }
      }
      negated = negated_value(*pos_, magnitude);
      pos_ = p;
      return true;
    }
    // Here pos_ is at the last sign or at the end.
    if (pos_ == last_ || pos_ + 1 == last_) {  // done, or a trailing sign
      pos_ = last_;
      return false;
    }
    std::uint32_t magnitude = 0;
    for (const char* p = pos_ + 1; p != last_; ++p) magnitude = magnitude * 32 + byte_class(*p);
    negated = negated_value(*pos_, magnitude);
    pos_ = last_;
    return true;
  }

 private:
  const char* pos_;
  const char* last_sign_;  // `last_` when the text holds no sign
  const char* last_;
};

#if defined(__GNUC__)
namespace block_detail {

typedef unsigned char byte_vector __attribute__((vector_size(16)));
constexpr unsigned vector_width = sizeof(byte_vector);

inline byte_vector broadcast(unsigned char c) noexcept { return byte_vector{} + c; }

// Digit values as the byte-class table gives them, by arithmetic that works
// on a vector at once: '0'-'9', then letters in either case ('A' | 0x20 is
// 'a'); every other byte, signs included, is 0.
constexpr unsigned char digit_of(unsigned char c) {
  const unsigned char decimal = static_cast<unsigned char>(c - '0');
  const unsigned char letter = static_cast<unsigned char>((c | 0x20) - 'a');
  return decimal < 10 ? decimal : letter < 22 ? static_cast<unsigned char>(letter + 10) : 0;
}
constexpr bool digit_of_matches_table() {
  for (int c = 0; c < 256; ++c) {
    const unsigned char entry = byte_classes.entry[c];
    const unsigned char digit = entry == sign_class ? 0 : entry;
    if (digit_of(static_cast<unsigned char>(c)) != digit) return false;
  }
  return true;
}
static_assert(digit_of_matches_table(), "the vector digit values must agree with the table");

// A byte of the classified text is a digit value (below 32), or a sign
// marker: 0x80, plus 0x40 for '-'.
constexpr unsigned char sign_marker = 0x80;
constexpr unsigned char minus_marker = 0x40;
constexpr std::uint64_t sign_markers = 0x8080808080808080u;

// Stores the classified bytes of the 16 bytes at p to `out` and returns a
// mask with bit i set when byte i is a sign.
inline std::uint32_t classify(const char* p, unsigned char* out) noexcept {
  byte_vector c;
  std::memcpy(&c, p, vector_width);
  const byte_vector decimal = c - broadcast('0');
  const byte_vector letter = (c | broadcast(0x20)) - broadcast('a');
  // '+' and '-' are the bytes x with (x - '+') & ~2 == 0.
  const byte_vector sign = (byte_vector)(((c - broadcast('+')) & broadcast(0xfd)) == byte_vector{});
  const byte_vector minus = (byte_vector)(c == broadcast('-'));
  const byte_vector value = (decimal & (byte_vector)(decimal < broadcast(10))) |
                            ((letter + broadcast(10)) & (byte_vector)(letter < broadcast(22))) |
                            (sign & broadcast(sign_marker)) | (minus & broadcast(minus_marker));
  std::memcpy(out, &value, vector_width);
#if defined(__SSE2__)
  return static_cast<std::uint32_t>(_mm_movemask_epi8((__m128i)sign));
#else
  std::uint32_t mask = 0;
  for (unsigned i = 0; i < vector_width; ++i) mask |= static_cast<std::uint32_t>(sign[i] & 1) << i;
  return mask;
#endif
}

// A token's window: the eight classified bytes before the sign (or end)
// that ends it, the last one in the low byte. It holds the marker of the
// token's sign unless the token has eight digits or more.
inline std::uint64_t load_window(const unsigned char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// Digits joined in pairs, quads and halves: the low 32 bits are the value
// modulo 2^32 of the eight 5-bit digits (one per byte, last one lowest).
// Written for one word or a vector of them.
template <class Word>
inline Word fold(Word digits) noexcept {
  digits = (digits & 0x001f001f001f001fu) | ((digits >> 3) & 0x03e003e003e003e0u);
  digits = (digits & 0x000003ff000003ffu) | ((digits >> 6) & 0x000ffc00000ffc00u);
  return digits + ((digits >> 32) << 20);
}

// The value of the token whose window this is, modulo 2^32 (in the low 32
// bits). The lowest marker is the token's sign: the bytes below it are its
// digits, or its last seven digits, which are all that reach 32 bits
// (32^7 = 2^35). No step depends on the token's length.
template <class Word>
inline Word window_value(Word window) noexcept {
  const Word markers = window & sign_markers;
  const Word lowest = markers & (Word{} - markers);
  const Word magnitude = fold(window & ((lowest >> 7) - 1));
  // 1 for '-': its marker bit is the bit below the lowest marker.
  const Word minus = ((window & (lowest >> 1)) + 0x7fffffffffffffffu) >> 63;
  return (magnitude ^ (Word{} - minus)) + minus;
}

// The window of a token of eight digits or more, whose sign is further
// back: its last seven digits under its sign's marker.
__attribute__((noinline)) inline std::uint64_t long_token_window(std::uint64_t window,
                                                                 const char* end) noexcept {
  const char* sign = end - 9;
  while (!is_sign(*sign)) --sign;
  const std::uint64_t marker = sign_marker | (*sign == '-' ? minus_marker : 0);
  return (window & 0x00ffffffffffffffu) | (marker << 56);
}

// WENDLEPATH_NO_GROUPS leaves them out, to test the other paths on any x86.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(WENDLEPATH_NO_GROUPS)
#define WENDLEPATH_SSSE3_GROUPS 1
// Functions that value groups of tokens: SSSE3 for the shuffle and the
// multiply-adds, BMI for one-instruction bit scans. Called only where
// has_group_instructions() says the processor has both.
#define WENDLEPATH_GROUP_TARGET __attribute__((target("ssse3,bmi")))

inline bool has_group_instructions() noexcept {
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("bmi");
}

// Shuffles for four tokens of one to three digits in a row, starting at the
// first one's sign: 32-bit lane k gets token k's sign marker, then its last
// three digits (0 where it has fewer). Indexed by the token lengths, two
// bits each, first token lowest; entries with a length of 0 are unused.
struct group_shuffles {
  unsigned char entry[256][16];
};

constexpr group_shuffles make_group_shuffles() {
  group_shuffles table{};
  for (int key = 0; key < 256; ++key) {
    int sign = 0;
    for (int k = 0; k < 4; ++k) {
      const int length = (key >> (2 * k)) & 3;
      unsigned char* lane = table.entry[key] + 4 * k;
      lane[0] = static_cast<unsigned char>(sign);
      for (int i = 1; i < 4; ++i) {
        const int digit = sign + length - 3 + i;  // lane[3] is the last digit
        lane[i] = static_cast<unsigned char>(digit > sign ? digit : 0x80);
      }
      sign += length + 1;
    }
  }
  return table;
}

inline constexpr group_shuffles group_shuffle_table = make_group_shuffles();

// Classification by nibbles, for processors with SSSE3's byte shuffle: the
// class bits of a byte are those of its low nibble and of its high nibble
// (0x01 decimal digit, 0x02 'A'-'O' or 'a'-'o', 0x04 'P'-'V' or 'p'-'v', and
// the sign markers themselves), and a digit's value is its low nibble plus
// an offset chosen by its high nibble.
struct nibble_tables {
  unsigned char low_classes[16];
  unsigned char high_classes[16];
  unsigned char high_offsets[16];
};

constexpr nibble_tables make_nibble_tables() {
  nibble_tables tables{};
  for (int n = 0; n < 16; ++n) {
    tables.low_classes[n] = static_cast<unsigned char>(
        (n <= 9 ? 0x01 : 0) | (n >= 1 ? 0x02 : 0) | (n <= 6 ? 0x04 : 0) |
        (n == ('+' & 0xf) ? sign_marker : 0) | (n == ('-' & 0xf) ? sign_marker | minus_marker : 0));
  }
  tables.high_classes[3] = 0x01;
  tables.high_classes[4] = tables.high_classes[6] = 0x02;
  tables.high_classes[5] = tables.high_classes[7] = 0x04;
  tables.high_classes[2] = sign_marker | minus_marker;
  tables.high_offsets[4] = tables.high_offsets[6] = 9;
  tables.high_offsets[5] = tables.high_offsets[7] = 25;
  return tables;
}

inline constexpr nibble_tables nibbles = make_nibble_tables();

// The classified byte that the nibble tables give: must be classify's.
constexpr unsigned char nibble_classified(unsigned char c) {
  const int low = c & 0xf;
  const int high = c >> 4;
  const int classes = nibbles.low_classes[low] & nibbles.high_classes[high];
  const int value = (classes & 0x07) ? low + nibbles.high_offsets[high] : 0;
  return static_cast<unsigned char>(value | (classes & (sign_marker | minus_marker)));
}
constexpr bool nibble_tables_match() {
  for (int c = 0; c < 256; ++c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    const unsigned char expected = c == '+'   ? sign_marker
                                   : c == '-' ? sign_marker | minus_marker
                                              : digit_of(byte);
    if (nibble_classified(byte) != expected) return false;
  }
  return true;
}
static_assert(nibble_tables_match(), "the nibble tables must classify as the byte table does");

WENDLEPATH_GROUP_TARGET inline std::uint32_t classify_by_nibbles(const char* p,
                                                                 unsigned char* out) noexcept {
  __m128i low_classes;
  __m128i high_classes;
  __m128i high_offsets;
  std::memcpy(&low_classes, nibbles.low_classes, 16);
  std::memcpy(&high_classes, nibbles.high_classes, 16);
  std::memcpy(&high_offsets, nibbles.high_offsets, 16);
  const __m128i nibble = _mm_set1_epi8(0x0f);
  __m128i c;
  std::memcpy(&c, p, sizeof c);
  const __m128i low = _mm_and_si128(c, nibble);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(c, 4), nibble);
  const __m128i classes =
      _mm_and_si128(_mm_shuffle_epi8(low_classes, low), _mm_shuffle_epi8(high_classes, high));
  const __m128i not_digit =
      _mm_cmpeq_epi8(_mm_and_si128(classes, _mm_set1_epi8(0x07)), _mm_setzero_si128());
  const __m128i value =
      _mm_andnot_si128(not_digit, _mm_add_epi8(low, _mm_shuffle_epi8(high_offsets, high)));
  const __m128i classified =
      _mm_or_si128(value, _mm_and_si128(classes, _mm_set1_epi8(static_cast<char>(0xc0))));
  std::memcpy(out, &classified, sizeof classified);
  return static_cast<std::uint32_t>(_mm_movemask_epi8(classified));  // the sign markers' top bit
}
#endif

}  // namespace block_detail

// Where a loop is in the token ends of a block: the ends not yet read, the
// position of the last end read (relative to the block, so negative when it
// was in the block before), and whether the block is free of runs of signs,
// where every token's sign is the end before it. A copy lives in the reader;
// loops that read many tokens keep theirs in registers.
// Sixteen bytes, so that it is passed and returned in registers.
struct block_cursor {
  std::uint64_t ends;
  std::int32_t previous_end;
  bool no_runs;
};

// The same tokens as scalar_token_reader, read 64 bytes at a time. A block
// is classified with vectors (digit values and sign markers, and a mask of
// the signs that end a token); then each token's value is computed from its
// window, the eight bytes before its end, with no branch on its length. The
// last block is copied into a buffer padded with '+': the first padding
// sign ends the final token, the others are masked away. Where the
// processor has SSSE3, groups of four short tokens are valued at once (see
// next_group).
class token_reader {
 public:
  static constexpr bool reads_windows = true;

  explicit token_reader(text_range text) noexcept : last_(text.last) {
    const char* p = text.first;
    while (p != text.last && !is_sign(*p)) ++p;
    base_ = p;
    next_block_ = p == text.last ? nullptr : p + 1;
    cursor_ = block_cursor{0, -1 + static_cast<std::int32_t>(block), true};
#if defined(WENDLEPATH_SSSE3_GROUPS)
    by_nibbles_ = block_detail::has_group_instructions();
#endif
    // The first refill moves the last `history` bytes to the front: there,
    // the first sign's marker.
    if (next_block_ != nullptr) {
      std::memset(bytes_ + block, 0, sizeof bytes_ - block);
      bytes_[block + history - 1] = static_cast<unsigned char>(
          block_detail::sign_marker | (*p == '-' ? block_detail::minus_marker : 0));
    }
  }

  // Stores the next token's window (see block_detail::window_value) and
  // returns true, or returns false at the end. Inlined into every caller's
  // loop; refill() is not.
  __attribute__((always_inline)) bool next_window(std::uint64_t& window) noexcept {
    return next_window(cursor_, window);
  }

  // The same, for a loop that keeps its own copy of the cursor (from
  // cursor(), handed back by keep_cursor() before the reader is used
  // otherwise), where the compiler can hold it in registers.
  __attribute__((always_inline)) bool next_window(block_cursor& at,
                                                  std::uint64_t& window) noexcept {
    while (at.ends == 0) {
      if (!refill(at)) return false;
    }
    const unsigned offset = static_cast<unsigned>(__builtin_ctzll(at.ends));
    at.ends &= at.ends - 1;
    at.previous_end = static_cast<std::int32_t>(offset);
    window = block_detail::load_window(bytes_ + offset);
    if ((window & block_detail::sign_markers) == 0) {
      window = block_detail::long_token_window(window, base_ + offset);
    }
    return true;
  }
  block_cursor cursor() const noexcept { return cursor_; }
  void keep_cursor(block_cursor at) noexcept { cursor_ = at; }

  // Stores minus the next token's value (see negated_value) and returns
  // true, or returns false at the end.
  __attribute__((always_inline)) bool next(std::uint32_t& negated) noexcept {
    std::uint64_t window;
    if (!next_window(window)) return false;
    negated = 0u - static_cast<std::uint32_t>(block_detail::window_value(window));
    return true;
  }

#if defined(WENDLEPATH_SSSE3_GROUPS)
  // The values of the next four tokens as four 32-bit lanes, when all four
  // end in this block, each has one to three digits and the block has no
  // run of signs; otherwise false, reading nothing. One shuffle gathers
  // each token's sign marker and digits into a lane; two multiply-adds fold
  // the digits, and the marker gives the sign. For callers compiled for
  // SSSE3 (see __builtin_cpu_supports).
  WENDLEPATH_GROUP_TARGET __attribute__((always_inline)) bool next_group(block_cursor& at,
                                                                         __m128i& values) noexcept {
    const std::uint64_t ends_1 = at.ends & (at.ends - 1);
    const std::uint64_t ends_2 = ends_1 & (ends_1 - 1);
    const std::uint64_t ends_3 = ends_2 & (ends_2 - 1);
    if (ends_3 == 0 || !at.no_runs) return false;
    const std::uint32_t end_0 = static_cast<std::uint32_t>(__builtin_ctzll(at.ends));
    const std::uint32_t end_1 = static_cast<std::uint32_t>(__builtin_ctzll(ends_1));
    const std::uint32_t end_2 = static_cast<std::uint32_t>(__builtin_ctzll(ends_2));
    const std::uint32_t end_3 = static_cast<std::uint32_t>(__builtin_ctzll(ends_3));
    // Lengths, modulo 2^32: one that is negative as a number is large here.
    const std::uint32_t length_0 = end_0 - static_cast<std::uint32_t>(at.previous_end) - 1;
    const std::uint32_t length_1 = end_1 - end_0 - 1;
    const std::uint32_t length_2 = end_2 - end_1 - 1;
    const std::uint32_t length_3 = end_3 - end_2 - 1;
    if (((length_0 | length_1 | length_2 | length_3) & ~3u) != 0) return false;
    const std::uint32_t key = length_0 | length_1 << 2 | length_2 << 4 | length_3 << 6;
    __m128i shuffle;
    std::memcpy(&shuffle, block_detail::group_shuffle_table.entry[key], sizeof shuffle);
    __m128i bytes;  // from the first token's sign, at most 16 bytes back from the buffer's end
    std::memcpy(&bytes, bytes_ + history + at.previous_end, sizeof bytes);
    const __m128i lanes = _mm_shuffle_epi8(bytes, shuffle);
    // Per lane: marker * 0 + d0 and d1 * 32 + d2, then the first * 1024 + the second.
    const __m128i magnitudes = _mm_madd_epi16(_mm_maddubs_epi16(lanes, _mm_set1_epi32(0x01200100)),
                                              _mm_set1_epi32(0x00010400));
    const __m128i minus = _mm_srai_epi32(_mm_slli_epi32(lanes, 25), 31);  // the marker's 0x40
    values = _mm_sub_epi32(_mm_xor_si128(magnitudes, minus), minus);
    at.ends = ends_3 & (ends_3 - 1);
    at.previous_end = static_cast<std::int32_t>(end_3);
    return true;
  }
#endif

 private:
  static constexpr unsigned block = 64;
  static constexpr unsigned history = 8;  // classified bytes kept from the block before

  // Classifies the next block and points `at` to it; false when there is none.
  __attribute__((always_inline)) bool refill(block_cursor& at) noexcept {
    if (next_block_ == nullptr) return false;
#if defined(WENDLEPATH_SSSE3_GROUPS)
    if (by_nibbles_) {
      at = classify_block_by_nibbles(at);
      return true;
    }
#endif
    at = classify_block(at);
    return true;
  }

  // By value, so that a caller's cursor need not live in memory.
  __attribute__((noinline)) block_cursor classify_block(block_cursor at) noexcept {
    return classify_block_with(at, block_detail::classify);
  }
#if defined(WENDLEPATH_SSSE3_GROUPS)
  WENDLEPATH_GROUP_TARGET __attribute__((noinline)) block_cursor classify_block_by_nibbles(
      block_cursor at) noexcept {
    return classify_block_with(at, block_detail::classify_by_nibbles);
  }
#endif

  template <class Classify>
  __attribute__((always_inline)) block_cursor classify_block_with(block_cursor at,
                                                                  Classify classify) noexcept {
    std::memcpy(bytes_, bytes_ + block, history);
    base_ = next_block_;
    const std::size_t rest = static_cast<std::size_t>(last_ - base_);
    std::uint64_t signs = 0;
    if (rest >= block) {
      for (unsigned i = 0; i < block; i += block_detail::vector_width) {
        signs |= std::uint64_t{classify(base_ + i, bytes_ + history + i)} << i;
      }
      next_block_ = base_ + block;
    } else {
      char padded[block];
      std::memset(padded, '+', block);
      std::memcpy(padded, base_, rest);
      for (unsigned i = 0; i <= rest; i += block_detail::vector_width) {
        signs |= std::uint64_t{classify(padded + i, bytes_ + history + i)} << i;
      }
      signs &= (std::uint64_t{2} << rest) - 1;  // up to the first padding sign
      next_block_ = nullptr;
    }
    // A sign ends a token unless the byte before it is a sign too.
    const std::uint64_t after_sign = (signs << 1) | sign_before_;
    at.ends = signs & ~after_sign;
    at.previous_end -= block;
    // A run in the block before does not matter: a block's first token is
    // read by next_window, and groups start from the end it leaves.
    at.no_runs = (signs & after_sign) == 0;
    sign_before_ = signs >> 63;
    return at;
  }

  const char* base_;        // text position of bit 0 of the block
  const char* next_block_;  // nullptr after the last block
  const char* last_;
  block_cursor cursor_;
  std::uint64_t sign_before_ = 1;  // whether the byte before the block is a sign
#if defined(WENDLEPATH_SSSE3_GROUPS)
  bool by_nibbles_;  // classify with SSSE3's byte shuffle
#endif
  // Classified bytes from base_ - history, and room for a 16-byte load
  // from any position of the block.
  unsigned char bytes_[history + block + 16];
};
#else
// Without the compiler's vector types, the byte reader is the reader.
class token_reader : public scalar_token_reader {
 public:
  using scalar_token_reader::scalar_token_reader;
};
#endif

}  // namespace wendlepath

#endif  // WENDLEPATH_TOKEN_READER_H
