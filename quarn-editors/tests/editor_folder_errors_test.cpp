#include <gtest/gtest.h>

#include <string>

#include "quarn_editors/locate.hpp"

namespace quarn_editors {
namespace {

TEST(EditorFolderErrors, TextsAndDebugRenderings) {
  using Reason = EditorNotValidReason;
  struct Case {
    Reason reason;
    const char* key;
    const char* text;
    const char* debug;
  };
  const Case cases[] = {
      {Reason::NotAnApp, "install:ERROR_NOT_AN_APP", "This is not a valid application: /home/ana/notes.txt",
       R"(EditorNotValid { reason: NotAnApp, location: "/home/ana/notes.txt" })"},
      {Reason::NotAVornaApp, "install:ERROR_NOT_A_VORNA_APP",
       "This is not a valid Vorna application: /home/ana/notes.txt",
       R"(EditorNotValid { reason: NotAVornaApp, location: "/home/ana/notes.txt" })"},
      {Reason::AppNotSigned, "install:ERROR_APP_NOT_SIGNED", "This is not a signed Vorna app: /home/ana/notes.txt",
       R"(EditorNotValid { reason: AppNotSigned, location: "/home/ana/notes.txt" })"},
      {Reason::Unknown, "install:EDITOR_NOT_VALID", "Application is not valid",
       R"(EditorNotValid { reason: Unknown, location: "/home/ana/notes.txt" })"},
  };
  for (const Case& c : cases) {
    const EditorNotValid error{c.reason, "/home/ana/notes.txt"};
    EXPECT_EQ(text_key(c.reason), c.key);
    EXPECT_EQ(error.text(), c.text);
    EXPECT_EQ(error.debug(), c.debug);
  }
  const AlreadyInList listed{"6000.0.23f1"};
  EXPECT_EQ(listed.text(), "6000.0.23f1 is already installed");
  EXPECT_EQ(listed.debug(), R"(AlreadyInList { version: "6000.0.23f1" })");
  EXPECT_EQ(EditorNotValid({Reason::NotAnApp, "/a \"b\"\n"}).debug(),
            R"(EditorNotValid { reason: NotAnApp, location: "/a \"b\"\n" })");
}

}  // namespace
}  // namespace quarn_editors
