# Shared by tools/install-deps, tools/test and tools/memcheck: what the tests
# need, how to tell whether it is there, and whether a missing piece may be
# skipped. Source it; it defines functions only.
#
# Every test must run, and a missing piece is an error, when
# WENDLEPATH_REQUIRE_SUGGESTS=true, when CI is set, or when the scripts can
# install system packages themselves (apt-get as root: Debian and CI).
# Elsewhere what is optional is skipped with a message saying what to
# install. WENDLEPATH_REQUIRE_SUGGESTS=false allows skipping everywhere.

all_required() {
  case "${WENDLEPATH_REQUIRE_SUGGESTS:-}" in
    true) return 0 ;;
    false) return 1 ;;
  esac
  [ -n "${CI:-}" ] || can_apt
}

can_apt() {
  command -v apt-get >/dev/null 2>&1 && [ "$(id -u)" = 0 ]
}

have_r_package() {
  Rscript -e "quit(status = !requireNamespace('$1', quietly = TRUE))" >/dev/null 2>&1
}

# GoogleTest, found the way native/Makefile links it.
have_gtest() {
  local probe
  probe=$(mktemp -d)
  printf '#include <gtest/gtest.h>\nTEST(Probe, Links) {}\n' >"$probe/probe.cpp"
  "${CXX:-g++}" -std=c++17 -o "$probe/probe" "$probe/probe.cpp" -lgtest -lgtest_main -pthread \
    >/dev/null 2>&1
  local status=$?
  rm -rf "$probe"
  return $status
}

have_valgrind() { command -v valgrind >/dev/null 2>&1; }

# A clang that links libFuzzer with the sanitizers (tools/find-clang).
have_fuzzer() { "$(dirname "${BASH_SOURCE[0]}")/find-clang" >/dev/null 2>&1; }

# gcc's AddressSanitizer and UndefinedBehaviorSanitizer runtimes, which the
# asan step preloads into R (Linux only).
have_gcc_sanitizers() {
  local runtime
  command -v gcc >/dev/null 2>&1 || return 1
  for runtime in libasan.so libubsan.so; do
    [ -f "$(gcc -print-file-name=$runtime)" ] || return 1
  done
}

# What to install for a missing piece, on Debian and elsewhere.
install_hint() {
  case "$1" in
    gtest) echo "GoogleTest (Debian: libgtest-dev; Fedora: gtest-devel; macOS: brew install googletest)" ;;
    valgrind) echo "valgrind (Debian: valgrind; it runs on Linux only)" ;;
    fuzzer) echo "clang with its libFuzzer runtime (Debian: clang libclang-rt-dev; Fedora: clang compiler-rt; macOS: brew install llvm)" ;;
    gcc_sanitizers) echo "gcc with its sanitizer runtimes libasan and libubsan (Debian: gcc; Fedora: libasan libubsan)" ;;
    *) echo "the R package $1 (install.packages('$1'); Debian: r-cran-$1)" ;;
  esac
}

# Reports a missing piece: an error when every test must run (returns 1),
# else a note that what needs it is skipped (returns 0).
missing_piece() {
  local piece=$1 needed_for=$2
  if all_required; then
    echo "MISSING: $(install_hint "$piece"), needed for $needed_for" >&2
    return 1
  fi
  echo "skipped: $needed_for. Missing: $(install_hint "$piece")" >&2
}
