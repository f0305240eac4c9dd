#include "zorvane-base/src/result/result.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

// Misuse is a clear stop with the same message in debug and release builds, never an exception.
TEST(ResultDeathTest, ReadingTheWrongSideStopsWithAMessage) {
  Result<int, std::string> error = Err<std::string>{"x"};
  Result<int, std::string> value = 3;
  Result<void, std::string> success;
  EXPECT_DEATH((void)error.value(), "Result::value\\(\\) called on an error");
  EXPECT_DEATH((void)*error, "Result::value\\(\\) called on an error");
  EXPECT_DEATH((void)std::move(error).value(), "Result::value\\(\\) called on an error");
  EXPECT_DEATH((void)value.error(), "Result::error\\(\\) called on a value");
  EXPECT_DEATH((void)success.error(), "Result::error\\(\\) called on a success");
  EXPECT_EQ(value.value(), 3);
  EXPECT_EQ(error.value_or(7), 7);
}

}  // namespace
}  // namespace zv
