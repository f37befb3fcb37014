#include "quarn_project_registry/errors.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace qpr = quarn_project_registry;

TEST(RegistryErrorText, SqliteFailureTextIsItsMessageElseItsCodeRecord) {
  const qpr::SqliteFailure with_message{5, 5, "database is locked"};
  EXPECT_EQ(with_message.text(), "database is locked");
  EXPECT_EQ(with_message.code_text(), "Error code 5: database is locked");
  const qpr::SqliteFailure bare{19, 1555, std::nullopt};
  EXPECT_EQ(bare.text(), bare.code_text());
  EXPECT_EQ(bare.text().rfind("Error code 1555: ", 0), 0u);
}

TEST(RegistryErrorText, IoErrorNamesTheFailureTwice) {
  const auto error = qpr::RegistryError::io(qpr::IoFailure::from_errno(EACCES));
  EXPECT_EQ(error.text(), "Permission denied (os error 13)");
  EXPECT_EQ(error.full_text(), "Permission denied (os error 13): Permission denied (os error 13)");
  const auto kinded = qpr::IoFailure::with_kind(qpr::IoKind::InvalidInput, "not a regular file");
  EXPECT_EQ(kinded.text(), "not a regular file");
}
