// The token reader of the decoding core: the tokens of a section decoded in
// one pass. Internal to the core (no R header, no allocation).

#ifndef WENDLEPATH_TOKEN_READER_H
#define WENDLEPATH_TOKEN_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "compressed_geometry.h"
#include "kernel.h"

#if defined(WENDLEPATH_WIDE)
#include <immintrin.h>
#endif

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
  static constexpr bool reads_blocks = false;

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

#if defined(WENDLEPATH_WIDE)
namespace block_detail {

// Digit values as the byte-class table gives them: '0'-'9', then letters in
// either case ('A' | 0x20 is 'a'); every other byte, signs included, is 0.
// The reference of the nibble tables below.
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
static_assert(digit_of_matches_table(), "digit_of must agree with the byte-class table");

// A byte of the classified text is a digit value (below 32), or a sign
// marker: 0x80, plus 0x40 for '-'.
constexpr unsigned char sign_marker = 0x80;
constexpr unsigned char minus_marker = 0x40;
constexpr std::uint64_t sign_markers = 0x8080808080808080u;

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
inline std::uint64_t fold(std::uint64_t digits) noexcept {
  digits = (digits & 0x001f001f001f001fu) | ((digits >> 3) & 0x03e003e003e003e0u);
  digits = (digits & 0x000003ff000003ffu) | ((digits >> 6) & 0x000ffc00000ffc00u);
  return digits + ((digits >> 32) << 20);
}

// The value of the token whose window this is, modulo 2^32 (in the low 32
// bits). The lowest marker is the token's sign: the bytes below it are its
// digits, or its last seven digits, which are all that reach 32 bits
// (32^7 = 2^35). No step depends on the token's length.
inline std::uint64_t window_value(std::uint64_t window) noexcept {
  const std::uint64_t markers = window & sign_markers;
  const std::uint64_t lowest = markers & (0 - markers);
  const std::uint64_t magnitude = fold(window & ((lowest >> 7) - 1));
  // 1 for '-': its marker bit is the bit below the lowest marker.
  const std::uint64_t minus = ((window & (lowest >> 1)) + 0x7fffffffffffffffu) >> 63;
  return (magnitude ^ (0 - minus)) + minus;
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

// Classification by nibbles, with the byte shuffle: the class bits of a
// byte are those of its low nibble and of its high nibble (0x01 decimal
// digit, 0x02 'A'-'O' or 'a'-'o', 0x04 'P'-'V' or 'p'-'v', and the sign
// markers themselves), and a digit's value is its low nibble plus an offset
// chosen by its high nibble.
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

WENDLEPATH_WIDE_TARGET inline __m256i broadcast_table(const unsigned char* table) noexcept {
  __m128i lane;
  std::memcpy(&lane, table, sizeof lane);
  return _mm256_broadcastsi128_si256(lane);
}

// The 32 bytes at p, classified: a digit's value (below 32), or a sign
// marker, 0x80, plus 0x40 for '-'.
WENDLEPATH_WIDE_TARGET inline __m256i classify_wide(const char* p) noexcept {
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  __m256i c;
  std::memcpy(&c, p, sizeof c);
  const __m256i low = _mm256_and_si256(c, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble);
  const __m256i classes =
      _mm256_and_si256(_mm256_shuffle_epi8(broadcast_table(nibbles.low_classes), low),
                       _mm256_shuffle_epi8(broadcast_table(nibbles.high_classes), high));
  const __m256i not_digit =
      _mm256_cmpeq_epi8(_mm256_and_si256(classes, _mm256_set1_epi8(0x07)), _mm256_setzero_si256());
  const __m256i value = _mm256_andnot_si256(
      not_digit,
      _mm256_add_epi8(low, _mm256_shuffle_epi8(broadcast_table(nibbles.high_offsets), high)));
  return _mm256_or_si256(value,
                         _mm256_and_si256(classes, _mm256_set1_epi8(static_cast<char>(0xc0))));
}

// Lane orders that move the 32-bit lanes picked by an 8-bit mask to the
// front, in order.
struct pack_orders {
  std::uint32_t entry[256][8];
};

constexpr pack_orders make_pack_orders() {
  pack_orders table{};
  for (int mask = 0; mask < 256; ++mask) {
    int out = 0;
    for (int lane = 0; lane < 8; ++lane) {
      if (mask & (1 << lane)) table.entry[mask][out++] = static_cast<std::uint32_t>(lane);
    }
  }
  return table;
}

inline constexpr pack_orders pack_order_table = make_pack_orders();

// Per pair of 16-bit lanes (a 32-bit lane): the odd position's value where
// it ends a token (top bit of `ends`), else the even one's, sign-extended.
WENDLEPATH_WIDE_TARGET inline __m256i pick_pair_values(__m256i values, __m256i ends) noexcept {
  const __m256i even = _mm256_srai_epi32(_mm256_slli_epi32(values, 16), 16);
  const __m256i odd = _mm256_srai_epi32(values, 16);
  return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(even), _mm256_castsi256_ps(odd),
                                              _mm256_castsi256_ps(ends)));
}

// The values of the tokens that end in 32 classified bytes `c` (with the
// 32 before them in `previous`), each with one to three digits, stored in
// order as 32-bit values; `long_tokens` gets a mask with a bit set where a
// token of four digits or more ends (and then the values are wrong).
// Returns the count; stores up to 16 values whatever the count.
//
// Every position gets the value of the token that would end at a sign
// there, from the four bytes before it: d1 + 32 d2 + 1024 d3, where d3
// counts only when the byte before d2 is not a sign, negated when the
// nearest sign among the four is '-'. Two token ends are never next to each
// other, so each pair of positions holds at most one: the pair keeps the
// value at its end, and the pairs with an end are packed.
WENDLEPATH_WIDE_TARGET inline unsigned pack_token_values(__m256i c, __m256i previous,
                                                         std::uint32_t* out,
                                                         std::uint32_t& long_tokens) noexcept {
  // The bytes 1 to 4 positions back: alignr within each 128-bit lane, from
  // a vector whose low lane is the previous vector's high lane.
  const __m256i back = _mm256_permute2x128_si256(c, previous, 0x03);
  const __m256i c1 = _mm256_alignr_epi8(c, back, 15);
  const __m256i c2 = _mm256_alignr_epi8(c, back, 14);
  const __m256i c3 = _mm256_alignr_epi8(c, back, 13);
  const __m256i c4 = _mm256_alignr_epi8(c, back, 12);
  const __m256i digits = _mm256_set1_epi8(0x1f);
  const __m256i zero = _mm256_setzero_si256();
  // The token's sign: c2, else c3, else c4 (blendv takes a byte's top bit).
  const __m256i sign = _mm256_blendv_epi8(_mm256_blendv_epi8(c4, c3, c3), c2, c2);
  // +32 for '+', -32 for '-' (0x80 and 0xc0): psignb negates the digits
  // of a '-' token.
  const __m256i direction =
      _mm256_sub_epi8(_mm256_set1_epi8(0x20), _mm256_xor_si256(sign, _mm256_set1_epi8(-128)));
  const __m256i d1 = _mm256_sign_epi8(_mm256_and_si256(c1, digits), direction);
  const __m256i d2 = _mm256_sign_epi8(_mm256_and_si256(c2, digits), direction);
  // d3 times 4 (at most 124), zero where c2 is a sign: as the high byte of
  // a 16-bit lane, it is d3 * 1024.
  const __m256i d3 = _mm256_sign_epi8(
      _mm256_slli_epi16(_mm256_blendv_epi8(_mm256_and_si256(c3, digits), zero, c2), 2), direction);
  // A sign whose byte before is not a sign ends a token (top bit).
  const __m256i end = _mm256_andnot_si256(c1, c);
  long_tokens = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_andnot_si256(sign, end)));

  // In 16-bit lanes: positions 0-7 and 16-23 from the unpacklo's, 8-15
  // and 24-31 from the unpackhi's. maddubs takes the weights unsigned and
  // the digits signed.
  const __m256i weights = _mm256_set1_epi16(0x2001);  // d1 * 1 + d2 * 32
  const __m256i low = _mm256_add_epi16(_mm256_maddubs_epi16(weights, _mm256_unpacklo_epi8(d1, d2)),
                                       _mm256_unpacklo_epi8(zero, d3));
  const __m256i high = _mm256_add_epi16(_mm256_maddubs_epi16(weights, _mm256_unpackhi_epi8(d1, d2)),
                                        _mm256_unpackhi_epi8(zero, d3));
  const __m256i end_low = _mm256_unpacklo_epi8(end, end);
  const __m256i end_high = _mm256_unpackhi_epi8(end, end);
  const __m256i pair_low = pick_pair_values(low, end_low);
  const __m256i pair_high = pick_pair_values(high, end_high);
  // Pairs with an end (top bit), then both back in position order.
  const __m256i has_low = _mm256_or_si256(end_low, _mm256_slli_epi32(end_low, 16));
  const __m256i has_high = _mm256_or_si256(end_high, _mm256_slli_epi32(end_high, 16));
  const unsigned first_mask = static_cast<unsigned>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_permute2x128_si256(has_low, has_high, 0x20))));
  const unsigned second_mask = static_cast<unsigned>(
      _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_permute2x128_si256(has_low, has_high, 0x31))));
  const __m256i first = _mm256_permute2x128_si256(pair_low, pair_high, 0x20);
  const __m256i second = _mm256_permute2x128_si256(pair_low, pair_high, 0x31);

  __m256i order;
  std::memcpy(&order, pack_order_table.entry[first_mask], sizeof order);
  const __m256i first_values = _mm256_permutevar8x32_epi32(first, order);
  std::memcpy(out, &first_values, sizeof first_values);
  const unsigned count = static_cast<unsigned>(__builtin_popcount(first_mask));
  std::memcpy(&order, pack_order_table.entry[second_mask], sizeof order);
  const __m256i second_values = _mm256_permutevar8x32_epi32(second, order);
  std::memcpy(out + count, &second_values, sizeof second_values);
  return count + static_cast<unsigned>(__builtin_popcount(second_mask));
}

// Running sums of (x, y) deltas, four points at a time: the deltas as
// x0 y0 x1 y1 ..., the sums carried in `sums` as x in the low lane and y in
// the high lane (every 32-bit element the same), each point divided by the
// scale. Returns after the last whole group of four; the caller reads the
// rest.
WENDLEPATH_WIDE_TARGET inline std::size_t sum_points_wide(const std::uint32_t* deltas,
                                                          std::size_t points, double scale,
                                                          double* x, double* y,
                                                          std::uint32_t& sum_x,
                                                          std::uint32_t& sum_y) noexcept {
  const __m256d divisor = _mm256_set1_pd(scale);
  const __m256i by_column = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  __m256i sums =
      _mm256_setr_epi32(0, 0, 0, static_cast<int>(sum_x), 0, 0, 0, static_cast<int>(sum_y));
  std::size_t point = 0;
  for (; point + 4 <= points; point += 4) {
    __m256i step;
    std::memcpy(&step, deltas + 2 * point, sizeof step);
    step = _mm256_permutevar8x32_epi32(step, by_column);
    step = _mm256_add_epi32(step, _mm256_slli_si256(step, 4));
    step = _mm256_add_epi32(step, _mm256_slli_si256(step, 8));
    sums = _mm256_add_epi32(step, _mm256_shuffle_epi32(sums, _MM_SHUFFLE(3, 3, 3, 3)));
    _mm256_storeu_pd(x + point,
                     _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sums)), divisor));
    _mm256_storeu_pd(y + point,
                     _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sums, 1)), divisor));
  }
  sum_x = static_cast<std::uint32_t>(_mm256_extract_epi32(sums, 3));
  sum_y = static_cast<std::uint32_t>(_mm256_extract_epi32(sums, 7));
  return point;
}

// Running sums of one column's deltas, eight at a time, each divided by the
// scale; as sum_points_wide.
WENDLEPATH_WIDE_TARGET inline std::size_t sum_values_wide(const std::uint32_t* deltas,
                                                          std::size_t rows, double scale,
                                                          double* column,
                                                          std::uint32_t& sum) noexcept {
  const __m256d divisor = _mm256_set1_pd(scale);
  const __m256i last_of_low = _mm256_set1_epi32(3);
  const __m256i last = _mm256_set1_epi32(7);
  __m256i sums = _mm256_set1_epi32(static_cast<int>(sum));
  std::size_t row = 0;
  for (; row + 8 <= rows; row += 8) {
    __m256i step;
    std::memcpy(&step, deltas + row, sizeof step);
    step = _mm256_add_epi32(step, _mm256_slli_si256(step, 4));
    step = _mm256_add_epi32(step, _mm256_slli_si256(step, 8));
    step = _mm256_add_epi32(
        step, _mm256_blend_epi32(_mm256_setzero_si256(),
                                 _mm256_permutevar8x32_epi32(step, last_of_low), 0xf0));
    sums = _mm256_add_epi32(step, _mm256_permutevar8x32_epi32(sums, last));
    _mm256_storeu_pd(column + row,
                     _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sums)), divisor));
    _mm256_storeu_pd(column + row + 4,
                     _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sums, 1)), divisor));
  }
  sum = static_cast<std::uint32_t>(_mm256_extract_epi32(sums, 7));
  return row;
}

}  // namespace block_detail

// The same tokens as scalar_token_reader, decoded 64 bytes at a time into a
// buffer of values with AVX2: the reader of the avx2 kernel, to be used only
// where that kernel runs. A block is classified with vectors (digit values
// and sign markers, and a mask of the signs that end a token); every
// position gets the value of the token that would end there, from the three
// bytes before it, and the values at the token ends are packed in order: no
// step depends on a token's length or sign. A block with a token of four
// digits or more values each token from its window instead, the eight
// classified bytes before its end. The last block is copied into a buffer
// padded with '+': the first padding sign ends the final token, the others
// are a run and end nothing.
class token_reader {
 public:
  static constexpr bool reads_blocks = true;
  // Most values a refill leaves buffered when the text has them.
  static constexpr unsigned most_wanted = 16;

  explicit token_reader(text_range text) noexcept : last_(text.last) {
    const char* p = text.first;
    while (p != text.last && !is_sign(*p)) ++p;
    next_block_ = p == text.last ? nullptr : p;
    // Before the first sign, as if signs: no digits, no token end.
    if (next_block_ != nullptr) std::memset(bytes_, block_detail::sign_marker, sizeof bytes_);
  }

  // Stores minus the next token's value (see negated_value) and returns
  // true, or returns false at the end.
  bool next(std::uint32_t& negated) noexcept {
    if (head_ == tail_ && buffer(1) == 0) return false;
    negated = 0u - values_[head_++];
    return true;
  }

  // Bulk reading: buffers at least `wanted` values (at most most_wanted)
  // unless the text ends first, and returns how many are buffered; values()
  // points to them, consume() drops the first `count`.
  std::size_t buffer(unsigned wanted) noexcept {
    if (tail_ - head_ < wanted) refill(wanted);
    return tail_ - head_;
  }
  const std::uint32_t* values() const noexcept { return values_ + head_; }
  void consume(std::size_t count) noexcept { head_ += static_cast<unsigned>(count); }

  // The running sums of buffered deltas that the bulk readers use
  // (point_reader.h): whole groups of four points, or of eight values.
  static std::size_t sum_points(const std::uint32_t* deltas, std::size_t points, double scale,
                                double* x, double* y, std::uint32_t& sum_x,
                                std::uint32_t& sum_y) noexcept {
    return block_detail::sum_points_wide(deltas, points, scale, x, y, sum_x, sum_y);
  }
  static std::size_t sum_values(const std::uint32_t* deltas, std::size_t rows, double scale,
                                double* column, std::uint32_t& sum) noexcept {
    return block_detail::sum_values_wide(deltas, rows, scale, column, sum);
  }

 private:
  static constexpr unsigned block = 64;
  static constexpr unsigned history = 32;  // classified bytes kept from the block before
  static constexpr unsigned block_values = block / 2;  // a token takes two bytes at least
  static constexpr unsigned slack = 8;                 // the wide path stores 8 values at a time
  static constexpr unsigned capacity = most_wanted + 16 * block_values + slack;

  // Whether another block's values may be decoded after `tail`: always
  // until `wanted` values are buffered, then while they surely fit.
  static bool has_room(unsigned tail, unsigned wanted) noexcept {
    return tail < wanted || tail + block_values + slack <= capacity;
  }

  // Moves the values not read yet (fewer than `wanted`) to the front, then
  // decodes blocks until `wanted` values are buffered and, while there is
  // room, more. The move is of a fixed size, most_wanted values, so that it
  // needs no call.
  __attribute__((noinline)) void refill(unsigned wanted) noexcept {
    const unsigned left = tail_ - head_;
    std::uint32_t kept[most_wanted];
    std::memcpy(kept, values_ + head_, sizeof kept);
    std::memcpy(values_, kept, sizeof kept);
    head_ = 0;
    tail_ = left;
    refill_wide(wanted);
  }

  // Points base_ to the next block, and to its padded copy when it is the
  // last; returns the mask of the text's bytes in it.
  std::uint64_t next_block_source(const char*& source) noexcept {
    base_ = next_block_;
    const std::size_t rest = static_cast<std::size_t>(last_ - base_);
    if (rest >= block) {
      next_block_ = base_ + block;
      source = base_;
      return ~std::uint64_t{0};
    }
    std::memset(padded_, '+', block);
    std::memcpy(padded_, base_, rest);
    next_block_ = nullptr;
    source = padded_;
    return (std::uint64_t{2} << rest) - 1;  // up to the first padding sign
  }

  // A sign ends a token unless the byte before it is a sign too.
  std::uint64_t token_ends(std::uint64_t signs) noexcept {
    const std::uint64_t ends = signs & ~((signs << 1) | sign_before_);
    sign_before_ = signs >> 63;
    return ends;
  }

  // The values of the tokens ending in the block, each from its window.
  unsigned window_values(std::uint64_t ends, std::uint32_t* out) noexcept {
    unsigned count = 0;
    for (; ends != 0; ends &= ends - 1) {
      const unsigned offset = static_cast<unsigned>(__builtin_ctzll(ends));
      std::uint64_t window = block_detail::load_window(bytes_ + history + offset - 8);
      if ((window & block_detail::sign_markers) == 0) {
        window = block_detail::long_token_window(window, base_ + offset);
      }
      out[count++] = static_cast<std::uint32_t>(block_detail::window_value(window));
    }
    return count;
  }

  // Whole blocks in a loop that keeps the block before in a register and
  // calls nothing, so that its constants stay in registers too; a block
  // with a long token leaves the loop for window_values. Then the last,
  // padded block.
  WENDLEPATH_WIDE_TARGET __attribute__((noinline)) void refill_wide(unsigned wanted) noexcept {
    __m256i previous;
    std::memcpy(&previous, bytes_ + block, sizeof previous);  // the last 32 of the block before
    while (next_block_ != nullptr && last_ - next_block_ >= block && has_room(tail_, wanted)) {
      // In locals, which the stores of values cannot alias.
      const char* next = next_block_;
      unsigned tail = tail_;
      __m256i first;
      __m256i second;
      bool has_long = false;
      do {
        unsigned count;
        has_long = !pack_block(next, previous, values_ + tail, first, second, count);
        next += block;
        if (has_long) break;
        tail += count;
        previous = second;
      } while (last_ - next >= block && has_room(tail, wanted));
      next_block_ = next;
      tail_ = tail;
      if (has_long) {
        base_ = next - block;
        tail_ += wide_window_values(previous, first, second, ~std::uint64_t{0});
        previous = second;
      }
    }
    if (next_block_ != nullptr && has_room(tail_, wanted)) {
      const char* source;
      const std::uint64_t in_text = next_block_source(source);
      __m256i first;
      __m256i second;
      unsigned count;
      // Past the text's first padding sign, the padding is a run: no ends.
      if (!pack_block(source, previous, values_ + tail_, first, second, count)) {
        count = wide_window_values(previous, first, second, in_text);
      }
      tail_ += count;
      previous = second;
    }
    std::memcpy(bytes_ + block, &previous, sizeof previous);
  }

  // Classifies the 64 bytes at `source` into `first` and `second` and
  // stores the values of the tokens that end there to `out`; false, with
  // the values left wrong, when one of them has four digits or more.
  WENDLEPATH_WIDE_TARGET __attribute__((always_inline)) static bool pack_block(
      const char* source, __m256i previous, std::uint32_t* out, __m256i& first, __m256i& second,
      unsigned& count) noexcept {
    first = block_detail::classify_wide(source);
    second = block_detail::classify_wide(source + 32);
    std::uint32_t long_first;
    std::uint32_t long_second;
    count = block_detail::pack_token_values(first, previous, out, long_first);
    count += block_detail::pack_token_values(second, first, out + count, long_second);
    return (long_first | long_second) == 0;
  }

  // The values of a block's tokens from their windows (see window_values),
  // given the block's classified bytes and those of the 32 bytes before.
  WENDLEPATH_WIDE_TARGET __attribute__((noinline)) unsigned wide_window_values(
      __m256i previous, __m256i first, __m256i second, std::uint64_t in_text) noexcept {
    std::memcpy(bytes_, &previous, sizeof previous);
    std::memcpy(bytes_ + history, &first, sizeof first);
    std::memcpy(bytes_ + history + 32, &second, sizeof second);
    const std::uint64_t signs =
        (static_cast<std::uint32_t>(_mm256_movemask_epi8(first)) |
         std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(second))} << 32) &
        in_text;
    sign_before_ = bytes_[history - 1] >> 7;  // only this path keeps the masks
    return window_values(token_ends(signs), values_ + tail_);
  }

  const char* base_;        // text position of bit 0 of the block
  const char* next_block_;  // nullptr after the last block
  const char* last_;
  std::uint64_t sign_before_ = 1;  // whether the byte before the block is a sign
  unsigned head_ = 0;              // values_[head_, tail_) are not read yet
  unsigned tail_ = 0;
  // Classified bytes from base_ - history: the windows of the block's
  // tokens, and the block before.
  unsigned char bytes_[history + block];
  char padded_[block];
  std::uint32_t values_[capacity + most_wanted];  // room for the fixed-size move
};
#else
// Without AVX2, the byte reader is the reader.
class token_reader : public scalar_token_reader {
 public:
  using scalar_token_reader::scalar_token_reader;
};
#endif

}  // namespace wendlepath

#endif  // WENDLEPATH_TOKEN_READER_H
