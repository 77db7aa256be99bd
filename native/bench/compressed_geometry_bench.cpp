// Google Benchmark of the R-free decoding core: plan and decode into a
// preallocated buffer, reported in input bytes per second. The inputs mirror
// bench/datasets.R: random walks at scale 1e6 (plain and with two extra
// value columns), many tiny strings, and one huge string. Each dataset is
// decoded by the package's reader (decode_geometry, on the block token
// reader) and by the same steps on the byte-at-a-time scalar_token_reader;
// the ratio of the two is printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "compressed_geometry.h"
#include "point_reader.h"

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

const dataset& long_lines(bool extended) {
  static const dataset plain = make_long_lines(false);
  static const dataset flags3 = make_long_lines(true);
  return extended ? flags3 : plain;
}

const dataset& tiny() {
  static const dataset data = [] {
    std::mt19937_64 random(2);
    std::uniform_int_distribution<int> points(1, 3);
    std::vector<std::string> strings;
    for (int i = 0; i < 200000; ++i) strings.push_back(make_line(random, points(random), false));
    return finish(std::move(strings));
  }();
  return data;
}

const dataset& huge() {
  static const dataset data = [] {
    std::mt19937_64 random(3);
    return finish({make_line(random, 10000000, false)});
  }();
  return data;
}

// decode_geometry's steps on a given token reader, called as decode_geometry
// calls them (out of line), so that the two differ only in the reader.
template <class Tokens>
__attribute__((noinline)) void decode_xy_with(wendlepath::text_range coordinates, std::size_t rows,
                                              double* x, double* y) {
  wendlepath::basic_xy_reader<Tokens>(coordinates).read(rows, x, y);
}

template <class Tokens>
__attribute__((noinline)) void decode_column_with(wendlepath::text_range section, std::size_t rows,
                                                  double* column, double missing) {
  wendlepath::basic_value_reader<Tokens>(section, missing).read(rows, column);
}

template <class Tokens>
__attribute__((noinline)) void decode_with(const wendlepath::geometry_plan& plan, double* matrix,
                                           double missing) {
  const std::size_t rows = plan.points;
  decode_xy_with<Tokens>(plan.coordinates, rows, matrix, matrix + rows);
  for (int extra = 0; extra < plan.extra_columns; ++extra) {
    decode_column_with<Tokens>(plan.extra_sections[extra], rows, matrix + (2 + extra) * rows,
                               missing);
  }
}

enum class reader { block, scalar };

template <reader which>
void decode_all(benchmark::State& state, const dataset& data) {
  std::vector<double> buffer(data.cells);
  for (auto _ : state) {
    double* out = buffer.data();
    for (const std::string& s : data.strings) {
      wendlepath::geometry_plan plan;
      wendlepath::plan_geometry(s.data(), s.data() + s.size(), plan);
      if (plan.is_null) continue;
      if (which == reader::block) {
        wendlepath::decode_geometry(plan, out, std::nan(""));
      } else {
        decode_with<wendlepath::scalar_token_reader>(plan, out, std::nan(""));
      }
      out += plan.points * static_cast<std::size_t>(2 + plan.extra_columns);
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.bytes));
  state.counters["MB"] = static_cast<double>(data.bytes) / 1e6;
}

void count_all(benchmark::State& state, const dataset& data) {
  for (auto _ : state) {
    std::size_t tokens = 0;
    for (const std::string& s : data.strings) {
      tokens += wendlepath::count_tokens({s.data(), s.data() + s.size()});
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.bytes));
}

void BM_count_tokens_long_plain(benchmark::State& state) { count_all(state, long_lines(false)); }

}  // namespace

#define WENDLEPATH_BENCH_DATASET(name, data)                                                  \
  void BM_decode_##name(benchmark::State& state) { decode_all<reader::block>(state, data); }  \
  void BM_scalar_##name(benchmark::State& state) { decode_all<reader::scalar>(state, data); } \
  BENCHMARK(BM_decode_##name)->Unit(benchmark::kMillisecond);                                 \
  BENCHMARK(BM_scalar_##name)->Unit(benchmark::kMillisecond);

WENDLEPATH_BENCH_DATASET(long_plain, long_lines(false))
WENDLEPATH_BENCH_DATASET(long_flags3, long_lines(true))
WENDLEPATH_BENCH_DATASET(tiny, tiny())
WENDLEPATH_BENCH_DATASET(huge, huge())
BENCHMARK(BM_count_tokens_long_plain)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
