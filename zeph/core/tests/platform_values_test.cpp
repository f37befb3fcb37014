#include <gtest/gtest.h>

#include "zeph/borrow_cell.hpp"
#include "zeph/platform.hpp"

namespace zeph::platform {
namespace {

TEST(WindowButtonLayout, ParsesTheDesktopsLayoutText) {
  using B = WindowButton;
  using Side = std::array<std::optional<WindowButton>, 3>;
  struct Case {
    const char* text;
    Side left;
    Side right;
  };
  const Case cases[] = {
      {"close:minimize,maximize", {B::Close}, {B::Minimize, B::Maximize}},
      {"minimize,maximize,close", {}, {B::Minimize, B::Maximize, B::Close}},
      {" close , minimize :", {B::Close, B::Minimize}, {}},
      {"appmenu:minimize,maximize,close", {}, {B::Minimize, B::Maximize, B::Close}},
      {"close,close,minimize:", {B::Close, B::Minimize}, {}},
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = WindowButtonLayout::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->left, c.left);
    EXPECT_EQ(parsed->right, c.right);
  }
  auto unknown = WindowButtonLayout::parse("appmenu:spacer,icon");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().find("appmenu, spacer, icon"), std::string::npos) << unknown.error();

  const auto fallback = WindowButtonLayout::linux_default();
  EXPECT_EQ(fallback.left, Side{});
  EXPECT_EQ(fallback.right, (Side{B::Minimize, B::Maximize, B::Close}));
}

TEST(ClipboardItem, TextJoinsTextEntriesElseUsesThePaths) {
  struct Case {
    const char* name;
    ClipboardItem item;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"one text", ClipboardItem::from_text("hello"), "hello"},
      {"texts in order",
       ClipboardItem{{ClipboardString{"a", std::nullopt}, Image::from_bytes(ImageFormat::Png, {1}),
                      ClipboardString{"b", "meta"}}},
       "ab"},
      {"paths only", ClipboardItem{{ExternalPaths{{"/tmp/a", "/tmp/b c"}}}}, "/tmp/a\n/tmp/b c"},
      {"text wins over paths", ClipboardItem{{ExternalPaths{{"/x"}}, ClipboardString{"t", std::nullopt}}}, "t"},
      {"image only", ClipboardItem::from_image(Image::from_bytes(ImageFormat::Gif, {1, 2})), std::nullopt},
      {"empty", ClipboardItem{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.item.text(), c.text);
  }
  EXPECT_EQ(Image::from_bytes(ImageFormat::Png, {1, 2, 3}).id, Image::from_bytes(ImageFormat::Png, {1, 2, 3}).id);
  EXPECT_NE(Image::from_bytes(ImageFormat::Png, {1, 2, 3}).id, Image::from_bytes(ImageFormat::Png, {1, 2, 4}).id);
}

TEST(DefaultWindowBounds, ClampsTo1536By1095AndCentresOnTheDisplay) {
  struct Case {
    Bounds display;
    Bounds expected;
  };
  const Case cases[] = {
      {{{0, 0}, {1280, 720}}, {{0, 0}, {1280, 720}}},
      {{{0, 0}, {1920, 1080}}, {{192, 0}, {1536, 1080}}},
      {{{0, 0}, {3840, 2160}}, {{1152, 532.5f}, {1536, 1095}}},
      {{{1920, 100}, {1920, 1200}}, {{2112, 152.5f}, {1536, 1095}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_window_bounds_for(c.display), c.expected)
        << c.display.size.width << "x" << c.display.size.height;
  }
}

TEST(BorrowCell, SharedBorrowsNestAndReleaseOnTheirEnd) {
  BorrowCell<int> cell(5);
  {
    auto first = cell.borrow();
    auto second = cell.borrow();
    EXPECT_EQ(*first + *second, 10);
    EXPECT_FALSE(cell.try_borrow_mut().has_value());
  }
  *cell.borrow_mut() = 7;
  EXPECT_EQ(*cell.borrow(), 7);
  EXPECT_FALSE(cell.is_borrowed());
}

TEST(BorrowCellDeathTest, AConflictingBorrowStopsWithTheAccessorsLocation) {
  EXPECT_DEATH(
      {
        BorrowCell<int> cell(1);
        auto held = cell.borrow();
        (void)cell.borrow_mut();
      },
      "^already borrowed at zeph/core/tests/platform_values_test.cpp:[0-9]+:[0-9]+\n");
  EXPECT_DEATH(
      {
        BorrowCell<int> cell(1);
        auto held = cell.borrow_mut();
        (void)cell.borrow();
      },
      "^already mutably borrowed at zeph/core/tests/platform_values_test.cpp:[0-9]+:[0-9]+\n");
}

}  // namespace
}  // namespace zeph::platform
