#include "point_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace wendlepath {
namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The point reader gives, point by point, exactly the rows the matrix filler
// writes, for every shape: plain and extended strings with every flags
// value, short and missing extra sections, unpaired tokens and odd bytes.
TEST(PointReader, YieldsTheRowsOfTheMatrix) {
  const double missing = std::numeric_limits<double>::quiet_NaN();
  const char* headers[] = {"", "+0+1+0", "+0+1+1", "+0+1+2", "+0+1+3"};
  const char alphabet[] = "+++---0123vVw|";
  std::mt19937 random(11);
  for (int trial = 0; trial < 20000; ++trial) {
    std::string text = headers[random() % 5];
    for (std::size_t i = random() % 60; i > 0; --i)
      text += alphabet[random() % (sizeof alphabet - 1)];
    const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
    std::memcpy(exact.get(), text.data(), text.size());

    geometry_plan plan{};
    if (plan_geometry(exact.get(), exact.get() + text.size(), plan) != decode_status::ok) continue;
    const int columns = 2 + plan.extra_columns;
    std::vector<double> matrix(plan.points * columns);
    decode_geometry(plan, matrix.data(), missing);

    point_reader reader(plan, missing);
    double point[4];
    for (std::size_t row = 0; row < plan.points; ++row) {
      ASSERT_TRUE(reader.next(point)) << text << " row " << row;
      for (int column = 0; column < columns; ++column) {
        EXPECT_TRUE(same_bits(point[column], matrix[column * plan.points + row]))
            << text << " row " << row << " column " << column;
      }
    }
    EXPECT_FALSE(reader.next(point)) << text;
  }
}

}  // namespace
}  // namespace wendlepath
