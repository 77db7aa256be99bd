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

# The test files whose results depend on the kernel: run once under every
# kernel that runs here (test-kernel.R compares the kernels itself, in one
# process, and runs once with the rest).
kernel_test_files="test-plain.R test-extended.R test-encode.R"

# The test files that read or write JSON through simdjson: run once under
# every simdjson implementation that runs here (SIMDJSON_FORCE_IMPLEMENTATION,
# one process each), here and on the emulated processors; only simdjson's
# first stage and its UTF-8 check differ between them.
json_test_files="test-json-read.R test-json-write.R test-json-layout.R test-json-input.R"

# The private library that holds CRAN's current wk (and nothing else), the
# wk that the README's install command fetches; tools/install-deps fills it.
cran_wk_library() {
  echo "${WENDLEPATH_CRAN_WK_LIBRARY:-${XDG_CACHE_HOME:-$HOME/.cache}/wendlepath/cran-wk}"
}
have_cran_wk() { [ -f "$(cran_wk_library)/wk/DESCRIPTION" ]; }

# The private library that holds CRAN's current sf (and nothing else), the sf
# that `install.packages("sf")` gives users; its own dependencies come from
# the libraries there are. tools/install-deps fills it.
cran_sf_library() {
  echo "${WENDLEPATH_CRAN_SF_LIBRARY:-${XDG_CACHE_HOME:-$HOME/.cache}/wendlepath/cran-sf}"
}
have_cran_sf() { [ -f "$(cran_sf_library)/sf/DESCRIPTION" ]; }

# The system libraries that the suggested R packages need when they are
# built from CRAN's sources (Debian's r-cran packages bring their own).
# Usage: system_requirements PACKAGE... ; prints Debian package names.
system_requirements() {
  local package
  for package in "$@"; do
    case "$package" in
      testthat | fs) echo libuv1-dev ;;
      sf) echo libgdal-dev libgeos-dev libproj-dev libudunits2-dev ;;
      units) echo libudunits2-dev ;;
      s2) echo libssl-dev ;;
    esac
  done | tr ' ' '\n' | sort -u | tr '\n' ' '
}

# What to install for a missing piece, on Debian and elsewhere.
install_hint() {
  case "$1" in
    cran_wk) echo "CRAN's current wk in the private library $(cran_wk_library) (needs CRAN: tools/install-deps installs it)" ;;
    cran_sf) echo "CRAN's current sf in the private library $(cran_sf_library) (needs CRAN and sf's system libraries $(system_requirements sf): tools/install-deps installs them)" ;;
    qemu) echo "qemu's user-mode emulators (Debian: qemu-user)" ;;
    cross_aarch64) echo "a cross compiler for arm64 (Debian: g++-aarch64-linux-gnu)" ;;
    cross_s390x) echo "a cross compiler for s390x (Debian: g++-s390x-linux-gnu)" ;;
    mingw) echo "mingw-w64 and wine (Debian: g++-mingw-w64-x86-64-posix wine wine64)" ;;
    gtest_source) echo "GoogleTest's sources (Debian: googletest)" ;;
    gtest) echo "GoogleTest (Debian: libgtest-dev; Fedora: gtest-devel; macOS: brew install googletest)" ;;
    valgrind) echo "valgrind (Debian: valgrind; it runs on Linux only)" ;;
    fuzzer) echo "clang with its libFuzzer runtime (Debian: clang libclang-rt-dev; Fedora: clang compiler-rt; macOS: brew install llvm)" ;;
    gcc_sanitizers) echo "gcc with its sanitizer runtimes libasan and libubsan (Debian: gcc; Fedora: libasan libubsan)" ;;
    *)
      local debian needs
      debian=r-cran-$(echo "$1" | tr '[:upper:]' '[:lower:]')
      needs=$(system_requirements "$1")
      if [ -n "$needs" ]; then
        needs="; from CRAN it needs the system libraries $needs(Fedora: $(fedora_names $needs))"
      fi
      echo "the R package $1 (install.packages('$1'); Debian: $debian$needs)"
      ;;
  esac
}

# Fedora's names of Debian's development packages, for the hints.
fedora_names() {
  local package
  for package in "$@"; do
    case "$package" in
      libuv1-dev) echo -n "libuv-devel " ;;
      libgdal-dev) echo -n "gdal-devel " ;;
      libgeos-dev) echo -n "geos-devel " ;;
      libproj-dev) echo -n "proj-devel " ;;
      libudunits2-dev) echo -n "udunits2-devel " ;;
      libssl-dev) echo -n "openssl-devel " ;;
    esac
  done | sed 's/ $//'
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
