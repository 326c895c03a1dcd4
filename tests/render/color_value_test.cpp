/*
 * Holds parse_color to two spellings, # with six hex digits and three decimal numbers, and to
 * refusing near misses of both.
 */
#include "render/color_value.h"

#include <gtest/gtest.h>

namespace talvinor {
namespace {

TEST(ColorSpec, ParsesBothSpellings) {
  struct Case {
    const char* text;
    Rgb color;
  };
  // Red is the highest byte, so 255,128,7 packs to 0xFF8007; leading zeros stay decimal.
  constexpr Case kCases[] = {{"#000000", 0}, {"#ffffff", 0xFFFFFF},   {"#1A2b3C", 0x1A2B3C},
                             {"0,0,0", 0},   {"255,128,7", 0xFF8007}, {"001,2,03", 0x010203}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    // No expected colour equals this start value, so a success that stores nothing fails.
    Rgb color = 0xDEADBE;
    ASSERT_TRUE(parse_color(c.text, color));
    EXPECT_EQ(color, c.color);
  }
}

TEST(ColorSpec, RefusesMalformedColours) {
  for (const char* text :
       {"", "#", "#12345", "#1234567", "#12345g", "ffffff", "256,0,0", "1,2", "1,2,3,4", "1,,3",
        " 1,2,3", "1,2,3 ", "-1,2,3", "0x1,2,3", "1000,0,0", "red"}) {
    SCOPED_TRACE(text);
    Rgb color = 0xDEADBE;
    EXPECT_FALSE(parse_color(text, color));
    // A refused text must leave the caller's colour untouched.
    EXPECT_EQ(color, 0xDEADBEu);
  }
}

}  // namespace
}  // namespace talvinor
