#include "compressed_geometry.h"

#include <cstring>

namespace wendlepath {

const char* status_message(decode_status status) noexcept {
  switch (status) {
    case decode_status::ok:
      return nullptr;
    case decode_status::invalid_format:
      return "Invalid compressed geometry format";
    case decode_status::unexpected_version:
      return "Compressed geometry: Unexpected version";
    case decode_status::invalid_flags:
      return "Compressed geometry: Invalid flags";
  }
  return nullptr;
}

namespace {

// The vector scan below compares bytes with '+' and '-' directly; it agrees
// with the table as long as these are the only bytes of the sign class.
constexpr bool signs_are_plus_and_minus() {
  for (int c = 0; c < 256; ++c) {
    const bool sign = (byte_classes.entry[c] & sign_class) != 0;
    if (sign != (c == '+' || c == '-')) return false;
  }
  return true;
}
static_assert(signs_are_plus_and_minus(), "count_tokens assumes '+' and '-' are the signs");

// The token reader tells digits from signs with one comparison.
constexpr bool classes_are_digits_or_sign() {
  for (int c = 0; c < 256; ++c) {
    const unsigned char entry = byte_classes.entry[c];
    if (entry > digit_mask && entry != sign_class) return false;
  }
  return true;
}
static_assert(classes_are_digits_or_sign(), "a byte class is a digit value or the sign class");

}  // namespace

#if defined(__GNUC__)
namespace {

typedef unsigned char byte_vector __attribute__((vector_size(16)));
constexpr std::size_t vector_width = sizeof(byte_vector);
constexpr std::size_t count_step = 2 * vector_width;

// Adds 1 to a lane for each sign among the count_step bytes at p that is
// followed by a byte that is not a sign (the comparisons give 0xff, that is
// -1, so it subtracts). Reads p[count_step] too.
inline void add_token_starts(const char* p, byte_vector& lanes) noexcept {
  // x is '+' or '-' exactly when x - '+' is 0 or 2: one subtraction, one
  // mask and one comparison, where two comparisons would need an extra OR.
  const byte_vector plus = byte_vector{} + static_cast<unsigned char>('+');
  const byte_vector all_but_bit_1 = byte_vector{} + static_cast<unsigned char>(0xfd);
  const byte_vector zero = byte_vector{};
  for (std::size_t half = 0; half < count_step; half += vector_width) {
    byte_vector here;
    byte_vector next;
    std::memcpy(&here, p + half, vector_width);
    std::memcpy(&next, p + half + 1, vector_width);
    const byte_vector sign_here = (byte_vector)(((here - plus) & all_but_bit_1) == zero);
    const byte_vector sign_next = (byte_vector)(((next - plus) & all_but_bit_1) == zero);
    lanes -= sign_here & ~sign_next;
  }
}

// Sum of the 16 byte lanes, each at most 254.
inline std::size_t sum_lanes(byte_vector lanes) noexcept {
  std::uint64_t words[2];
  std::memcpy(words, &lanes, sizeof words);
  std::size_t sum = 0;
  for (std::uint64_t word : words) {
    // Pairs of bytes into 16-bit fields (each at most 508), then all four
    // fields into the top one by a multiplication that cannot carry.
    word = (word & 0x00ff00ff00ff00ffu) + ((word >> 8) & 0x00ff00ff00ff00ffu);
    sum += static_cast<std::size_t>((word * 0x0001000100010001u) >> 48);
  }
  return sum;
}

}  // namespace

// Thirty-two bytes a step, as two vectors of sixteen in the compiler's
// generic vector types (SSE2 on x86-64, NEON on arm64, plain words
// elsewhere). Lane counts are byte-wide, so they are summed before they can
// overflow. The last (at most 32) bytes are copied into a buffer padded
// with '+', which starts no token and ends none.
std::size_t count_tokens(text_range text) noexcept {
  constexpr std::size_t steps_per_sum = 127;  // each lane gains at most 2 a step

  const char* p = text.first;
  const std::size_t length = static_cast<std::size_t>(text.last - text.first);
  // Each step reads its bytes and the one after them.
  std::size_t steps = length > count_step ? (length - 1) / count_step : 0;
  std::size_t count = 0;
  while (steps != 0) {
    const std::size_t run = steps < steps_per_sum ? steps : steps_per_sum;
    byte_vector lanes = {};
    for (std::size_t i = 0; i < run; ++i, p += count_step) add_token_starts(p, lanes);
    count += sum_lanes(lanes);
    steps -= run;
  }

  const std::size_t rest = static_cast<std::size_t>(text.last - p);  // at most count_step
  if (rest == 0) return count;
  char padded[count_step + 1];
  std::memset(padded, '+', sizeof padded);
  std::memcpy(padded, p, rest);
  byte_vector lanes = {};
  add_token_starts(padded, lanes);
  return count + sum_lanes(lanes);
}
#else
// One byte at a time, branch-free: every sign followed by a byte that is not
// a sign starts a token.
std::size_t count_tokens(text_range text) noexcept {
  std::size_t count = 0;
  unsigned previous_is_sign = 0;
  for (const char* p = text.first; p != text.last; ++p) {
    unsigned current_is_sign = (byte_class(*p) & sign_class) >> 5;
    count += previous_is_sign & (current_is_sign ^ 1u);
    previous_is_sign = current_is_sign;
  }
  return count;
}
#endif

namespace {

const char* find_bar(const char* first, const char* last) noexcept {
  const void* bar = std::memchr(first, '|', static_cast<std::size_t>(last - first));
  return bar ? static_cast<const char*>(bar) : last;
}

// Forward, one memchr per bar: a string has few bars and long sections, and
// memchr is far quicker than a byte loop over the last section.
const char* find_last_bar(const char* first, const char* last) noexcept {
  const char* found = last;
  for (const char* bar = find_bar(first, last); bar != last; bar = find_bar(bar + 1, last)) {
    found = bar;
  }
  return found;
}

}  // namespace

decode_status plan_geometry(const char* first, const char* last, geometry_plan& plan) noexcept {
  const char* first_bar = find_bar(first, last);
  const text_range header{first, first_bar};
  const std::size_t header_length = static_cast<std::size_t>(first_bar - first);
  const text_range no_section{last, last};

  plan.extra_sections[0] = no_section;
  plan.extra_sections[1] = no_section;
  plan.extra_columns = 0;

  const bool extended = header_length >= 2 && first[0] == '+' && first[1] == '0';
  if (!extended) {
    plan.coordinates = header;
  } else {
    if (header_length < 6) return decode_status::invalid_format;
    if (first[3] != '1') return decode_status::unexpected_version;
    // Bytes below '0' and above 0x7F are refused along with '4' and up.
    const int flags = static_cast<unsigned char>(first[5]) - '0';
    if (flags < 0 || flags > 3) return decode_status::invalid_flags;

    plan.coordinates = text_range{first + 6, first_bar};
    if (first_bar != last) {
      const char* second_section = first_bar + 1;
      const text_range section_one{second_section, find_bar(second_section, last)};
      const text_range last_section{find_last_bar(first_bar, last) + 1, last};
      // With a single bar, section one is also the last section.
      plan.extra_sections[0] = (flags & 1) ? section_one : last_section;
      plan.extra_sections[1] = last_section;
    }
    plan.extra_columns = (flags & 1) + ((flags & 2) >> 1);
  }

  const std::size_t tokens = count_tokens(plan.coordinates);
  plan.is_null = tokens == 0 && plan.extra_columns == 0;
  plan.points = tokens == 0 ? 0 : (tokens - 1) / 2;
  return decode_status::ok;
}

namespace {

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

}  // namespace

void decode_xy(text_range coordinates, std::size_t points, double* x, double* y) noexcept {
  token_reader tokens(coordinates);
  std::uint32_t negated = 0;
  if (!tokens.next(negated)) return;
  const double scale = to_signed(0u - negated);

  std::uint32_t sum_x = 0;
  std::uint32_t sum_y = 0;
  for (std::size_t row = 0; row < points; ++row) {
    if (!tokens.next(negated)) return;
    sum_x -= negated;
    if (!tokens.next(negated)) return;
    sum_y -= negated;
    x[row] = to_signed(sum_x) / scale;
    y[row] = to_signed(sum_y) / scale;
  }
}

void decode_value_column(text_range section, std::size_t rows, double* column,
                         double missing) noexcept {
  token_reader tokens(section);
  std::uint32_t negated = 0;
  std::size_t row = 0;
  if (tokens.next(negated)) {
    const double scale = to_signed(0u - negated);
    std::uint32_t sum = 0;
    for (; row < rows && tokens.next(negated); ++row) {
      sum -= negated;
      column[row] = to_signed(sum) / scale;
    }
  }
  for (; row < rows; ++row) column[row] = missing;
}

void decode_extended(const geometry_plan& plan, double* matrix, double missing) noexcept {
  const std::size_t rows = plan.points;
  decode_xy(plan.coordinates, rows, matrix, matrix + rows);
  for (int extra = 0; extra < plan.extra_columns; ++extra) {
    decode_value_column(plan.extra_sections[extra], rows, matrix + (2 + extra) * rows, missing);
  }
}

void decode_geometry(const geometry_plan& plan, double* matrix, double missing) noexcept {
  if (plan.extra_columns == 0) {
    decode_xy(plan.coordinates, plan.points, matrix, matrix + plan.points);
  } else {
    decode_extended(plan, matrix, missing);
  }
}

}  // namespace wendlepath
