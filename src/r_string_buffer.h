// R boundary: the character vector the writers return, every string held
// back to back in one raw vector. R's global string cache hashes and
// interns every CHARSXP it is given; the package's own readers read the
// bytes where they are instead, and R gets an element's CHARSXP only when
// it asks for one (made then, and kept). Saved with saveRDS() or
// serialize(), the vector is plain strings, readable without the package.

#ifndef WENDLEPATH_R_STRING_BUFFER_H
#define WENDLEPATH_R_STRING_BUFFER_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include <cstddef>
#include <type_traits>

namespace wendlepath_r {

// The text of one string, as a byte range that stays valid for as long as
// its vector is protected.
struct string_text {
  const char* first;
  const char* last;
  bool is_na;
};

// Registers the class; R_init_wendlepath calls it once.
void register_string_buffer_class(DllInfo* dll);

// A character vector of XLENGTH(offsets) - 1 strings: string i is the
// bytes [offsets[i], offsets[i + 1]) of `bytes` (a raw vector), or NA where
// `na` (a raw vector of one byte per string, or R_NilValue when no string
// is NA) is not 0. The strings must be ASCII and shorter than 2^31 bytes.
SEXP new_string_buffer(SEXP bytes, SEXP offsets, SEXP na);

// The strings of a character vector where they are: in the buffer of a
// vector new_string_buffer() made (unless R has written into it), else in
// each element's CHARSXP. Constructing it allocates nothing.
class string_vector {
 public:
  explicit string_vector(SEXP strings);
  string_text text(R_xlen_t i) const {
    if (bytes_ == nullptr) {
      SEXP text = STRING_ELT(strings_, i);
      if (text == NA_STRING) return {nullptr, nullptr, true};
      const char* first = R_CHAR(text);
      return {first, first + LENGTH(text), false};
    }
    if (na_ != nullptr && na_[i] != 0) return {nullptr, nullptr, true};
    return {bytes_ + static_cast<std::size_t>(offsets_[i]),
            bytes_ + static_cast<std::size_t>(offsets_[i + 1]), false};
  }

 private:
  SEXP strings_;
  const char* bytes_;  // nullptr: read through STRING_ELT
  const double* offsets_;
  const unsigned char* na_;
};

static_assert(std::is_trivially_destructible<string_vector>::value,
              "a reader's view must be safe to abandon when R raises an error");

// Element `i` of a character vector, as string_vector reads it.
inline string_text text_of(SEXP strings, R_xlen_t i) { return string_vector(strings).text(i); }

// What reading a string counts on a work meter: its bytes, and one more
// for the element itself, so that a vector of empty strings or NAs counts.
inline std::size_t text_work(const string_text& text) {
  return text.is_na ? 1 : static_cast<std::size_t>(text.last - text.first) + 1;
}

}  // namespace wendlepath_r

#endif  // WENDLEPATH_R_STRING_BUFFER_H
