// The token reader of the decoding core: the tokens of a section decoded in
// one pass. Internal to the core (no R header, no allocation).

#ifndef WENDLEPATH_TOKEN_READER_H
#define WENDLEPATH_TOKEN_READER_H

#include <cstdint>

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

// The tokens of a section, read in one pass: the same tokens as
// `token_cursor`, each decoded as it is found. Every token that starts
// before the section's last sign ends at a sign, so the digit loop stops at
// that sign with no end-of-range test; only the final token runs to the end.
class token_reader {
 public:
  explicit token_reader(text_range text) noexcept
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

}  // namespace wendlepath

#endif  // WENDLEPATH_TOKEN_READER_H
