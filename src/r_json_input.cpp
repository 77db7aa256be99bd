// R boundary: the files the JSON reader reads (see the header). Every
// frame here is trivially destructible; the one resource, an open file, is
// closed before any jump (an interrupt check holds its jump until then).

#if defined(_WIN32)
// Before R's headers, whose Free and Realloc macros Windows' headers meet.
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <R_ext/Memory.h>
#include <R_ext/Utils.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "r_element_problems.h"
#include "r_interrupt.h"
#include "r_json_input.h"
#include "r_routines.h"

namespace wendlepath_r {

namespace {

#if defined(_WIN32)
using file_status = struct _stat64;
#else
using file_status = struct stat;
#endif

// Bytes read at a time, and between checks for an interrupt.
constexpr std::size_t read_chunk = std::size_t{1} << 20;

#if defined(_WIN32)
// The path as UTF-16, whatever the session's code page can hold; nullptr
// for text that is not UTF-8.
const wchar_t* wide_path(SEXP path) {
  const char* utf8 = Rf_translateCharUTF8(path);
  const int wide_length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (wide_length <= 0) return nullptr;
  wchar_t* wide =
      reinterpret_cast<wchar_t*>(R_alloc(static_cast<std::size_t>(wide_length), sizeof(wchar_t)));
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, wide_length);
  return wide;
}
#endif

// Opens `path` for reading without waiting for a writer (a named pipe)
// or a carrier (a device): -1 and errno when it cannot.
int open_path(SEXP path) {
#if defined(_WIN32)
  const wchar_t* wide = wide_path(path);
  if (wide == nullptr) {
    errno = EINVAL;
    return -1;
  }
  return _wopen(wide, _O_RDONLY | _O_BINARY);
#else
  int flags = O_RDONLY | O_NONBLOCK;
#if defined(O_CLOEXEC)
  flags |= O_CLOEXEC;
#endif
  return open(R_ExpandFileName(Rf_translateChar(path)), flags);
#endif
}

// Windows opens no directory as a file: what is there, where opening
// failed, as kind_name() names it, or nullptr.
const char* kind_where_open_failed(SEXP path) {
#if defined(_WIN32)
  const wchar_t* wide = wide_path(path);
  if (wide == nullptr) return nullptr;
  const DWORD attributes = GetFileAttributesW(wide);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return "a directory";
  }
#else
  (void)path;
#endif
  return nullptr;
}

int status_of(int file, file_status& status) {
#if defined(_WIN32)
  return _fstat64(file, &status);
#else
  return fstat(file, &status);
#endif
}

void close_file(int file) {
#if defined(_WIN32)
  _close(file);
#else
  close(file);
#endif
}

// Reads up to `size` bytes (at most read_chunk): the count, 0 at the end,
// -1 on an error.
long read_some(int file, unsigned char* place, std::size_t size) {
#if defined(_WIN32)
  return _read(file, place, static_cast<unsigned>(size));
#else
  ssize_t count = 0;
  do {
    count = read(file, place, size);
  } while (count < 0 && errno == EINTR);
  return static_cast<long>(count);
#endif
}

// What a file that is not a regular one is, as a message names it.
const char* kind_name(unsigned mode) {
#if defined(S_ISDIR)
  if (S_ISDIR(mode)) return "a directory";
#endif
#if defined(S_ISFIFO)
  if (S_ISFIFO(mode)) return "a named pipe";
#endif
#if defined(S_ISCHR)
  if (S_ISCHR(mode)) return "a character device";
#endif
#if defined(S_ISBLK)
  if (S_ISBLK(mode)) return "a block device";
#endif
#if defined(S_ISSOCK)
  if (S_ISSOCK(mode)) return "a socket";
#endif
  return "not a regular file";
}

bool is_regular(const file_status& status) { return S_ISREG(status.st_mode); }

[[noreturn]] void refuse_file(SEXP path, const char* problem) {
  char message[message_size];
  std::snprintf(message, sizeof message, "Can't read the file \"%.200s\": %s",
                Rf_translateChar(path), problem);
  raise_argument_error(message);
}

}  // namespace

void read_json_file(SEXP path, unsigned char* place, std::size_t length) {
  SEXP token = PROTECT(make_jump_token());
  const int file = open_path(path);
  if (file < 0) refuse_file(path, std::strerror(errno));
  file_status status;
  const char* problem = nullptr;
  if (status_of(file, status) != 0) {
    problem = std::strerror(errno);
  } else if (!is_regular(status)) {
    problem = kind_name(static_cast<unsigned>(status.st_mode));
  } else if (static_cast<std::size_t>(status.st_size) != length) {
    problem = "it changed size while it was read";
  }
  std::size_t done = 0;
  while (problem == nullptr && done < length) {
    const std::size_t want = length - done < read_chunk ? length - done : read_chunk;
    const long count = read_some(file, place + done, want);
    if (count < 0) {
      problem = std::strerror(errno);
    } else if (count == 0) {
      problem = "it changed size while it was read";
    } else {
      done += static_cast<std::size_t>(count);
      if (jump_pending(token)) {
        close_file(file);
        resume_jump(token);
      }
    }
  }
  char reason[message_size];
  if (problem != nullptr) std::snprintf(reason, sizeof reason, "%s", problem);
  close_file(file);
  if (problem != nullptr) refuse_file(path, reason);
  UNPROTECT(1);
}

}  // namespace wendlepath_r

// What the reader needs to know of a path before it reads it:
// list(size, first bytes, problem), the problem "" for a regular file,
// "missing" where nothing is at the path, the kind of what is there
// ("a named pipe", "a directory", ...) or why it cannot be opened.
extern "C" SEXP json_file_(SEXP path) {
  using namespace wendlepath_r;
  const int file = open_path(STRING_ELT(path, 0));
  const int open_error = file < 0 ? errno : 0;
  file_status status;
  const char* problem = "";
  char reason[message_size];
  double size = 0;
  unsigned char head[4];
  long head_length = 0;
  if (file < 0) {
    const char* kind = kind_where_open_failed(STRING_ELT(path, 0));
    problem = kind != nullptr                                 ? kind
              : open_error == ENOENT || open_error == ENOTDIR ? "missing"
                                                              : std::strerror(open_error);
  } else if (status_of(file, status) != 0) {
    problem = std::strerror(errno);
  } else if (!is_regular(status)) {
    problem = kind_name(static_cast<unsigned>(status.st_mode));
  } else {
    size = static_cast<double>(status.st_size);
    head_length = read_some(file, head, sizeof head);
    if (head_length < 0) problem = std::strerror(errno);
  }
  // strerror()'s text may not outlive the calls below.
  std::snprintf(reason, sizeof reason, "%s", problem);
  if (file >= 0) close_file(file);
  if (head_length < 0) head_length = 0;

  SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
  SET_VECTOR_ELT(result, 0, Rf_ScalarReal(size));
  SEXP first_bytes = Rf_allocVector(RAWSXP, head_length);
  SET_VECTOR_ELT(result, 1, first_bytes);
  if (head_length > 0) std::memcpy(RAW(first_bytes), head, static_cast<std::size_t>(head_length));
  SET_VECTOR_ELT(result, 2, Rf_mkString(reason));
  UNPROTECT(1);
  return result;
}
