// The slow, obvious reading of tokens that the native tests and the fuzz
// harnesses check the fast readers against. Nothing in the package uses it.

#ifndef WENDLEPATH_NATIVE_TEST_SUPPORT_H
#define WENDLEPATH_NATIVE_TEST_SUPPORT_H

#include <cstddef>
#include <cstdint>

#include "compressed_geometry.h"

namespace wendlepath {

// One token: the bytes after its sign up to the next sign or the end, and
// whether that sign was '-'. A view into the caller's text, never a copy.
struct token_view {
  const char* first;
  const char* last;
  bool negative;
};

// Walks the tokens of a text in order. Text before the first sign is
// skipped; in a run of signs only the last one counts; a trailing sign
// yields nothing.
class token_cursor {
 public:
  token_cursor(const char* first, const char* last) noexcept : pos_(first), last_(last) {
    while (pos_ != last_ && !is_sign(*pos_)) ++pos_;
  }

  // Stores the next token and returns true, or returns false at the end.
  bool next(token_view& token) noexcept {
    // Invariant: pos_ is at a sign or at the end.
    while (pos_ != last_) {
      const char* digits = pos_ + 1;
      if (digits == last_) break;
      if (is_sign(*digits)) {
        pos_ = digits;
        continue;
      }
      const char* end = digits + 1;
      while (end != last_ && !is_sign(*end)) ++end;
      token = token_view{digits, end, *pos_ == '-'};
      pos_ = end;
      return true;
    }
    pos_ = last_;
    return false;
  }

 private:
  const char* pos_;
  const char* last_;
};

inline token_cursor split_tokens(text_range text) noexcept {
  return token_cursor(text.first, text.last);
}

// Value of a token: base 32, most significant digit first, every step
// wrapping modulo 2^32. Bytes that are not digits count as 0.
inline std::int32_t decode_base32(token_view token) noexcept {
  std::uint32_t value = 0;
  for (const char* p = token.first; p != token.last; ++p) {
    value = (value << 5) + (byte_class(*p) & digit_mask);
  }
  return to_signed(token.negative ? 0u - value : value);
}

}  // namespace wendlepath

#endif  // WENDLEPATH_NATIVE_TEST_SUPPORT_H
