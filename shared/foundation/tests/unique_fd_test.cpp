#include "foundation/unique_fd.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesWhatItHoldsExactlyOnceWhereverOwnershipGoes) {
  const int first = open_null();
  const int second = open_null();
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  {
    foundation::UniqueFd a(first);
    foundation::UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), first);
    foundation::UniqueFd c(second);
    c = std::move(b);  // the descriptor c held is closed, first moves in
    EXPECT_FALSE(is_open(second));
    EXPECT_TRUE(is_open(first));
    c.reset(c.get());  // holding the same descriptor again does not close it
    EXPECT_TRUE(is_open(first));
  }
  EXPECT_FALSE(is_open(first));
}

TEST(UniqueFd, ReleasedDescriptorsStayOpen) {
  const int fd = open_null();
  ASSERT_GE(fd, 0);
  int released = -1;
  {
    foundation::UniqueFd owner(fd);
    released = owner.release();
    EXPECT_FALSE(owner);
  }
  EXPECT_EQ(released, fd);
  EXPECT_TRUE(is_open(fd));
  ::close(fd);
}

}  // namespace
