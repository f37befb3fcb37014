#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quarn_zeph/ui/add_repository.hpp"

namespace quarn_zeph::ui::add_repository {
namespace {

TEST(IsPermissionError, ServiceMessages) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"HTTP 403: Resource not accessible by integration", true},
      {"Not Found", false},
      {"", false},
      {"FORBIDDEN", true},
      {"Insufficient Permissions for this token", true},
      {"git: Permission Denied (publickey)", true},
      {"You are NOT AUTHORIZED", true},
      {"Access Denied", true},
      {"status 4030", true},
      {"rate limit exceeded", false},
      {"Unauthorized", false},
      // "İ" lower-cases to "i" plus a combining dot, so this is not "forbidden".
      {"FORBİDDEN", false},
      {"ACCESS DENİED? no: ACCESS DENIED", true},
  };
  for (const auto& [message, expected] : cases) EXPECT_EQ(is_permission_error(message), expected) << message;
}

}  // namespace
}  // namespace quarn_zeph::ui::add_repository
