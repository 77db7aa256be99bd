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

// Stores the digit values of the 16 bytes at p to `digits` and returns a
// mask with bit i set when byte i is a sign.
inline std::uint32_t classify(const char* p, unsigned char* digits) noexcept {
  byte_vector c;
  std::memcpy(&c, p, vector_width);
  const byte_vector decimal = c - broadcast('0');
  const byte_vector letter = (c | broadcast(0x20)) - broadcast('a');
  const byte_vector value = (decimal & (byte_vector)(decimal < broadcast(10))) |
                            ((letter + broadcast(10)) & (byte_vector)(letter < broadcast(22)));
  std::memcpy(digits, &value, vector_width);
  // '+' and '-' are the bytes x with (x - '+') & ~2 == 0.
  const byte_vector sign = (byte_vector)(((c - broadcast('+')) & broadcast(0xfd)) == byte_vector{});
#if defined(__SSE2__)
  return static_cast<std::uint32_t>(_mm_movemask_epi8((__m128i)sign));
#else
  std::uint32_t mask = 0;
  for (unsigned i = 0; i < vector_width; ++i) mask |= static_cast<std::uint32_t>(sign[i] & 1) << i;
  return mask;
#endif
}

// Eight digit values as a word whose low byte is the digit at p[7].
inline std::uint64_t load_digits(const unsigned char* p) noexcept {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The value, modulo 2^32, of the last `length` of the eight digits at p.
// Only the last seven digits can reach the low 32 bits (32^7 = 2^35), so a
// token of any length is folded from one word, without a branch: digits
// are kept by a mask, then joined in pairs, quads and halves.
inline std::uint32_t fold_digits(const unsigned char* p, std::size_t length) noexcept {
  const unsigned kept = length < 8 ? static_cast<unsigned>(length) : 8u;
  std::uint64_t word = load_digits(p) & (~std::uint64_t{0} >> (64 - 8 * kept));
  word = (word & 0x001f001f001f001fu) | ((word >> 3) & 0x03e003e003e003e0u);
  word = (word & 0x000003ff000003ffu) | ((word >> 6) & 0x000ffc00000ffc00u);
  return static_cast<std::uint32_t>(word) + (static_cast<std::uint32_t>(word >> 32) << 20);
}

}  // namespace block_detail

// The same tokens as scalar_token_reader, read 64 bytes at a time: a block
// is classified with vectors into a mask of its signs and the digit value
// of each byte, and each token is then folded from the eight digit values
// before the sign that ends it. No step branches on a token's length: the
// only branches are per block and on runs of signs. The last block is
// copied into a buffer padded with '+', whose first '+' ends the final
// token and whose others are masked away.
class token_reader {
 public:
  explicit token_reader(text_range text) noexcept : last_(text.last) {
    const char* p = text.first;
    while (p != text.last && !is_sign(*p)) ++p;
    sign_ = p;
    base_ = p;
    next_block_ = p == text.last ? nullptr : p + 1;
    std::memset(digits_, 0, history);
  }

  // Stores minus the next token's value (see negated_value) and returns
  // true, or returns false at the end. Inlined into every caller's loop, so
  // that the reader's state stays in registers; refill() is not.
  __attribute__((always_inline)) bool next(std::uint32_t& negated) noexcept {
    for (;;) {
      while (signs_ == 0) {
        if (!refill()) return false;
      }
      const unsigned offset = static_cast<unsigned>(__builtin_ctzll(signs_));
      signs_ &= signs_ - 1;
      const char* sign = sign_;
      sign_ = base_ + offset;
      const std::size_t length = static_cast<std::size_t>(sign_ - sign) - 1;
      if (length != 0) {  // zero between two signs of a run
        negated = negated_value(*sign, block_detail::fold_digits(digits_ + offset, length));
        return true;
      }
    }
  }

 private:
  static constexpr unsigned block = 64;
  static constexpr unsigned history = 8;  // digit values kept from the block before

  // Classifies the next block; false when there is none.
  __attribute__((noinline)) bool refill() noexcept {
    if (next_block_ == nullptr) return false;
    std::memcpy(digits_, digits_ + block, history);
    base_ = next_block_;
    const std::size_t rest = static_cast<std::size_t>(last_ - base_);
    std::uint64_t signs = 0;
    if (rest >= block) {
      for (unsigned i = 0; i < block; i += block_detail::vector_width) {
        signs |= std::uint64_t{block_detail::classify(base_ + i, digits_ + history + i)} << i;
      }
      next_block_ = base_ + block;
    } else {
      char padded[block];
      std::memset(padded, '+', block);
      std::memcpy(padded, base_, rest);
      for (unsigned i = 0; i <= rest; i += block_detail::vector_width) {
        signs |= std::uint64_t{block_detail::classify(padded + i, digits_ + history + i)} << i;
      }
      signs &= (std::uint64_t{2} << rest) - 1;  // up to the first padding sign
      next_block_ = nullptr;
    }
    signs_ = signs;
    return true;
  }

  const char* sign_;        // the sign before the current token
  const char* base_;        // text position of bit 0 of signs_
  const char* next_block_;  // nullptr after the last block
  const char* last_;
  std::uint64_t signs_ = 0;  // signs of the block not yet read
  unsigned char digits_[history + block];  // digit values from base_ - history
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
