#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ui/contrast.h"

namespace {

using os::ContrastRatio;
using os::ReadableOn;
using os::RGB;

// The hue as the channels' order and proportions show it: the same hue keeps
// (max - c) / (max - min) for every channel.
std::array<double, 3> HueShape(os::COLORREF c) {
  const int r = os::GetRValue(c), g = os::GetGValue(c), b = os::GetBValue(c);
  const int hi = std::max({r, g, b}), lo = std::min({r, g, b});
  if (hi == lo) return {0, 0, 0};
  const double span = hi - lo;
  return {(hi - r) / span, (hi - g) / span, (hi - b) / span};
}

TEST(Contrast, MeasuresAsTheGuidelinesDo) {
  EXPECT_NEAR(ContrastRatio(RGB(0, 0, 0), RGB(255, 255, 255)), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(RGB(0, 0, 255), RGB(255, 255, 255)), 8.59, 0.01);
  EXPECT_NEAR(ContrastRatio(RGB(255, 0, 0), RGB(0, 0, 255)), 2.15, 0.01);
  EXPECT_NEAR(ContrastRatio(RGB(0, 0, 255), RGB(0x2d, 0x2d, 0x2d)), 1.6, 0.05);
}

TEST(Contrast, KeepsAReadableColourAndOtherwiseTheHueAtTheLeastReadableStep) {
  struct Case {
    const char* name;
    os::COLORREF text, background;
  };
  const Case cases[] = {
      {"blue on a light list", RGB(0, 0, 255), RGB(255, 255, 255)},
      {"blue on a dark list", RGB(0, 0, 255), RGB(0x2d, 0x2d, 0x2d)},
      {"blue on a darker list", RGB(0, 0, 255), RGB(0x1b, 0x1e, 0x20)},
      {"red title on the blue panel", RGB(255, 0, 0), RGB(0, 0, 255)},
      {"white body on the blue panel", RGB(255, 255, 255), RGB(0, 0, 255)},
      {"yellow on a light list", RGB(255, 255, 0), RGB(255, 255, 255)},
      {"blue on a middle grey", RGB(0, 0, 255), RGB(128, 128, 128)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const os::COLORREF drawn = ReadableOn(c.text, c.background);
    EXPECT_GE(ContrastRatio(drawn, c.background), os::kReadableContrast);
    if (ContrastRatio(c.text, c.background) >= os::kReadableContrast) {
      EXPECT_EQ(drawn, c.text);
      continue;
    }
    const auto want = HueShape(c.text), got = HueShape(drawn);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 0.05) << i;
    // Not further than needed: a step back toward the design falls short.
    EXPECT_LT(
        ContrastRatio(ReadableOn(c.text, c.background, os::kReadableContrast - 0.3), c.background),
        os::kReadableContrast);
  }
  // The design's blue on white stays itself: the light theme is as before.
  EXPECT_EQ(ReadableOn(RGB(0, 0, 255), RGB(255, 255, 255)), RGB(0, 0, 255));
}

TEST(Contrast, ABackgroundNothingReadsOnGivesTheStrongerExtreme) {
  // Against a middle grey neither white nor black reaches 7:1.
  EXPECT_EQ(ReadableOn(RGB(0, 0, 255), RGB(118, 118, 118), 7.0), RGB(0, 0, 0));
}

}  // namespace
