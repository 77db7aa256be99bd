// Google Benchmark of the R-free decoding core: plan and decode into a
// preallocated buffer, reported in input bytes per second. The inputs mirror
// bench/datasets.R: random walks at scale 1e6 (long lines, plain and with
// two extra value columns; medium lines of 20 to 100 points), many tiny
// strings, and one huge string. Each dataset is decoded by decode_geometry
// under every kernel that runs here (BM_<kernel>_<dataset>; the others are
// skipped), so that each kernel's ratio to the byte reader (the scalar
// kernel) comes from one run. Built with WENDLEPATH_SHORT_TEXT=0, the
// benchmark instead decodes lines of 4 to 64 points, one length at a time, with
// the block reader on every text (BM_<kernel>_points_<n>), to find the length
// below which the byte reader wins.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compressed_geometry.h"
#include "kernel.h"
#include "point_reader.h"  // WENDLEPATH_SHORT_TEXT

namespace {

void append_token(std::string& out, std::int64_t value) {
  static const char digit_chars[] = "0123456789abcdefghijklmnopqrstuv";
  out += value < 0 ? '-' : '+';
  std::uint64_t magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
  char digits[16];
  int count = 0;
  do {
    digits[count++] = digit_chars[magnitude & 31];
    magnitude >>= 5;
  } while (magnitude != 0);
  while (count > 0) out += digits[--count];
}

// One polyline: a random walk in degrees at scale 1e6, with optional
// elevation and measure sections.
std::string make_line(std::mt19937_64& random, std::size_t points, bool extended) {
  std::uniform_real_distribution<double> log_step(std::log(1e-5), std::log(1e-2));
  std::uniform_real_distribution<double> start_x(-180, 180);
  std::uniform_real_distribution<double> start_y(-80, 80);
  std::normal_distribution<double> normal;
  const double step = std::exp(log_step(random));
  std::string text = extended ? "+0+1+3" : "";
  append_token(text, 1000000);
  double x = start_x(random);
  double y = start_y(random);
  std::int64_t previous_x = 0;
  std::int64_t previous_y = 0;
  for (std::size_t i = 0; i < points; ++i) {
    const auto fixed_x = static_cast<std::int64_t>(std::llround(x * 1e6));
    const auto fixed_y = static_cast<std::int64_t>(std::llround(y * 1e6));
    append_token(text, fixed_x - previous_x);
    append_token(text, fixed_y - previous_y);
    previous_x = fixed_x;
    previous_y = fixed_y;
    x += normal(random) * step;
    y += normal(random) * step;
  }
  if (extended) {
    std::normal_distribution<double> elevation(0, 2000);
    std::exponential_distribution<double> measure(1.0 / 500);
    text += "|";
    append_token(text, 1000);
    for (std::size_t i = 0; i < points; ++i) append_token(text, std::llround(elevation(random)));
    text += "|";
    append_token(text, 100);
    for (std::size_t i = 0; i < points; ++i) append_token(text, std::llround(measure(random)));
  }
  return text;
}

struct dataset {
  std::vector<std::string> strings;
  std::size_t bytes = 0;
  std::size_t cells = 0;
};

dataset finish(std::vector<std::string> strings) {
  dataset data{std::move(strings), 0, 0};
  for (const std::string& s : data.strings) {
    wendlepath::geometry_plan plan{};
    wendlepath::plan_geometry(s.data(), s.data() + s.size(), plan);
    data.bytes += s.size();
    data.cells += plan.points * static_cast<std::size_t>(2 + plan.extra_columns);
  }
  return data;
}

dataset make_long_lines(bool extended) {
  std::mt19937_64 random(1);
  std::uniform_real_distribution<double> log_points(std::log(200), std::log(20000));
  std::vector<std::string> lines;
  for (int i = 0; i < 500; ++i) {
    lines.push_back(
        make_line(random, static_cast<std::size_t>(std::exp(log_points(random))), extended));
  }
  return finish(std::move(lines));
}

[[maybe_unused]] const dataset& long_lines(bool extended) {
  static const dataset plain = make_long_lines(false);
  static const dataset flags3 = make_long_lines(true);
  return extended ? flags3 : plain;
}

// Lines of a fixed number of points, or of 20 to 100 (points = 0), to
// about 1.5 MB of text.
dataset make_lines(std::size_t points, unsigned seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<std::size_t> medium(20, 100);
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  while (bytes < 1500000) {
    lines.push_back(make_line(random, points == 0 ? medium(random) : points, false));
    bytes += lines.back().size();
  }
  return finish(std::move(lines));
}

[[maybe_unused]] const dataset& medium() {
  static const dataset data = make_lines(0, 4);
  return data;
}

[[maybe_unused]] const dataset& tiny() {
  static const dataset data = [] {
    std::mt19937_64 random(2);
    std::uniform_int_distribution<int> points(1, 3);
    std::vector<std::string> strings;
    for (int i = 0; i < 200000; ++i) strings.push_back(make_line(random, points(random), false));
    return finish(std::move(strings));
  }();
  return data;
}

[[maybe_unused]] const dataset& huge() {
  static const dataset data = [] {
    std::mt19937_64 random(3);
    return finish({make_line(random, 10000000, false)});
  }();
  return data;
}

void decode_all(benchmark::State& state, const dataset& data, const char* kernel) {
  if (!wendlepath::use_kernel(*wendlepath::kernel_named(kernel))) {
    state.SkipWithError("this kernel does not run here");
    return;
  }
  std::vector<double> buffer(data.cells);
  for (auto _ : state) {
    double* out = buffer.data();
    for (const std::string& s : data.strings) {
      wendlepath::geometry_plan plan;
      wendlepath::plan_geometry(s.data(), s.data() + s.size(), plan);
      if (plan.is_null) continue;
      wendlepath::decode_geometry(plan, out, std::nan(""));
      out += plan.points * static_cast<std::size_t>(2 + plan.extra_columns);
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.bytes));
  state.counters["MB"] = static_cast<double>(data.bytes) / 1e6;
  state.counters["bytes_per_string"] =
      static_cast<double>(data.bytes) / static_cast<double>(data.strings.size());
}

void count_all(benchmark::State& state, const dataset& data) {
  wendlepath::use_kernel(wendlepath::fastest_kernel());
  for (auto _ : state) {
    std::size_t tokens = 0;
    for (const std::string& s : data.strings) {
      tokens += wendlepath::count_tokens({s.data(), s.data() + s.size()});
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.bytes));
}

[[maybe_unused]] void BM_count_tokens_long_plain(benchmark::State& state) {
  count_all(state, long_lines(false));
}

}  // namespace

#define WENDLEPATH_BENCH_KERNEL(which, name, data)                                       \
  void BM_##which##_##name(benchmark::State& state) { decode_all(state, data, #which); } \
  BENCHMARK(BM_##which##_##name)->Unit(benchmark::kMillisecond);

#define WENDLEPATH_BENCH_DATASET(name, data)  \
  WENDLEPATH_BENCH_KERNEL(scalar, name, data) \
  WENDLEPATH_BENCH_KERNEL(avx2, name, data)

#if WENDLEPATH_SHORT_TEXT > 0
WENDLEPATH_BENCH_DATASET(long_plain, long_lines(false))
WENDLEPATH_BENCH_DATASET(long_flags3, long_lines(true))
WENDLEPATH_BENCH_DATASET(medium, medium())
WENDLEPATH_BENCH_DATASET(tiny, tiny())
WENDLEPATH_BENCH_DATASET(huge, huge())
BENCHMARK(BM_count_tokens_long_plain)->Unit(benchmark::kMillisecond);
#else
#define WENDLEPATH_BENCH_POINTS(points)                                              \
  WENDLEPATH_BENCH_DATASET(points_##points, ([]() -> const dataset& {                \
                             static const dataset data = make_lines(points, points); \
                             return data;                                            \
                           }()))
WENDLEPATH_BENCH_POINTS(4)
WENDLEPATH_BENCH_POINTS(8)
WENDLEPATH_BENCH_POINTS(12)
WENDLEPATH_BENCH_POINTS(14)
WENDLEPATH_BENCH_POINTS(16)
WENDLEPATH_BENCH_POINTS(18)
WENDLEPATH_BENCH_POINTS(20)
WENDLEPATH_BENCH_POINTS(22)
WENDLEPATH_BENCH_POINTS(24)
WENDLEPATH_BENCH_POINTS(28)
WENDLEPATH_BENCH_POINTS(32)
WENDLEPATH_BENCH_POINTS(48)
WENDLEPATH_BENCH_POINTS(64)
#endif

BENCHMARK_MAIN();
