#include <gtest/gtest.h>

#include "quarn_redact/pii.hpp"

using quarn_redact::pii::redact_user_names;

TEST(RedactUserNames, ProfileFolders) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"open /home/ann/project failed", "open /home/<user>/project failed"},
      {"/HOME//ann", "/HOME//<user>"},
      {"at /Users/ann smith/x", "at /Users/<user> smith/x"},  // the separator form ends at a space
      {R"(C:\Users\Ann Smith\AppData)", R"(C:\Users\<user>\AppData)"},  // the drive form keeps it
      {R"(\\server\users\ann b\share)", R"(\\server\users\<user>\share)"},
      {R"("path":"C:/users/ann","x")", R"("path":"C:/users/<user>","x")"},
      {"homes/ann and users", "homes/ann and users"},  // no separator before the word
      {"/home/", "/home/"},                            // nothing after the separators
      {"/home", "/home"},
      {"/usersx/ann", "/usersx/ann"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_user_names(c.text), c.expected) << c.text;
}

TEST(RedactUserNames, BrokerIdentifiersAndEnvironmentUser) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"socket Vorna-auth-broker-slot-12-ann, gone", "socket Vorna-auth-broker-slot-12-<user>, gone"},
      {"Vorna-auth-broker-ann smith)", "Vorna-auth-broker-<user>)"},
      {"Vorna-auth-broker-ann -x", "Vorna-auth-broker-<user> -x"},
      {"Vorna-auth-brokerX ann", "Vorna-auth-brokerX ann"},
      {"Vorna-auth-broker-", "Vorna-auth-broker-"},
      {R"({"EnvironmentUser": "ann", "b": 1})", R"({"EnvironmentUser": "<user>", "b": 1})"},
      {"EnvironmentUser='ann b'", "EnvironmentUser='<user>'"},
      {"EnvironmentUser = ann, next", "EnvironmentUser = <user>, next"},
      {"EnvironmentUser", "EnvironmentUser"},
      {R"(EnvironmentUser: "")", R"(EnvironmentUser: "")"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_user_names(c.text), c.expected) << c.text;
}
