#include "quarn_zeph/message_box.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "foundation_testing/temp_dir.hpp"

namespace fs = std::filesystem;
using quarn_zeph::main::MessageBoxAnswer;
using quarn_zeph::main::NativeMessageBox;

namespace {

// Dialog programs that record their arguments (one a line) and end with the
// exit code the case gives; only the programs a case makes are on PATH.
class MessageBox : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directories(temp / "bin");
    ::setenv("PATH", (temp / "bin").c_str(), 1);
  }
  void fake(const std::string& program, int exit_code) {
    const fs::path path = temp / "bin" / program;
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                        << (temp / (program + ".args")).string() << "\"\nexit " << exit_code << "\n";
    fs::permissions(path, fs::perms(0755));
  }
  std::string arguments_of(const std::string& program) const {
    return foundation_testing::read_file(temp / (program + ".args"));
  }
};

const NativeMessageBox kNoButton{"Title", "Text", {}, false, 0};
const NativeMessageBox kErrorBox{"Title", "Text", {"OK"}, true, 0};
const NativeMessageBox kWarningBox{"Title", "Text", {"OK"}, false, 0};
const NativeMessageBox kTwoButtons{"Open?", "Open it", {"Open", "Cancel"}, false, 0};
const NativeMessageBox kDefaultCancel{"Open?", "Open it", {"Open", "Cancel"}, false, 1};

struct Case {
  const char* name;
  const NativeMessageBox* box;
  int exit_code;
  std::string arguments;
  MessageBoxAnswer answer;
};

}  // namespace

TEST_F(MessageBox, ZenityIsAskedFirst) {
  const Case cases[] = {
      {"no button", &kNoButton, 0, "--info\n--no-markup\n--title=Title\n--text=Text\n", {true, 0}},
      {"error box", &kErrorBox, 0, "--error\n--ok-label=OK\n--no-markup\n--title=Title\n--text=Text\n", {true, 0}},
      {"warning box", &kWarningBox, 5, "--warning\n--ok-label=OK\n--no-markup\n--title=Title\n--text=Text\n", {false, 0}},
      {"two buttons", &kTwoButtons, 0,
       "--question\n--ok-label=Open\n--cancel-label=Cancel\n--no-markup\n--title=Open?\n--text=Open it\n", {true, 0}},
      {"two buttons answered by cancel", &kTwoButtons, 1,
       "--question\n--ok-label=Open\n--cancel-label=Cancel\n--no-markup\n--title=Open?\n--text=Open it\n", {false, 0}},
      {"default cancel", &kDefaultCancel, 1,
       "--question\n--ok-label=Open\n--cancel-label=Cancel\n--default-cancel\n--no-markup\n--title=Open?\n--text=Open "
       "it\n",
       {false, 0}},
  };
  for (const Case& c : cases) {
    fake("zenity", c.exit_code);
    fake("kdialog", 0);
    EXPECT_EQ(quarn_zeph::main::show_message_box(*c.box), c.answer) << c.name;
    EXPECT_EQ(arguments_of("zenity"), c.arguments) << c.name;
  }
  EXPECT_FALSE(fs::exists(temp / "kdialog.args")) << "a zenity that answered is not replaced";
}

TEST_F(MessageBox, WithoutZenityKdialogAnswers) {
  const Case cases[] = {
      {"no button", &kNoButton, 0, "--title\nTitle\n--msgbox\nText\n", {false, 0}},
      {"error box", &kErrorBox, 0, "--title\nTitle\n--ok-label\nOK\n--error\nText\n", {true, 0}},
      {"warning box", &kWarningBox, 0, "--title\nTitle\n--ok-label\nOK\n--sorry\nText\n", {true, 0}},
      {"two buttons, the first", &kTwoButtons, 0,
       "--title\nOpen?\n--yes-label\nOpen\n--no-label\nCancel\n--warningyesno\nOpen it\n", {true, 0}},
      {"two buttons, the second", &kTwoButtons, 1,
       "--title\nOpen?\n--yes-label\nOpen\n--no-label\nCancel\n--warningyesno\nOpen it\n", {true, 1}},
      {"two buttons, closed", &kTwoButtons, 2,
       "--title\nOpen?\n--yes-label\nOpen\n--no-label\nCancel\n--warningyesno\nOpen it\n", {false, 2}},
  };
  for (const Case& c : cases) {
    fake("kdialog", c.exit_code);
    EXPECT_EQ(quarn_zeph::main::show_message_box(*c.box), c.answer) << c.name;
    EXPECT_EQ(arguments_of("kdialog"), c.arguments) << c.name;
  }
}

TEST_F(MessageBox, ThenXmessageAndElseNoBoxAtAll) {
  const Case cases[] = {
      {"no button", &kNoButton, 0, "-center\n-buttons\n\nTitle\n\nText\n", {false, 0}},
      {"one button", &kErrorBox, 101, "-center\n-buttons\nOK:101\n-default\nOK\nTitle\n\nText\n", {true, 0}},
      {"two buttons", &kTwoButtons, 102, "-center\n-buttons\nOpen:101,Cancel:102\n-default\nOpen\nOpen?\n\nOpen it\n",
       {true, 1}},
      {"default cancel", &kDefaultCancel, 103,
       "-center\n-buttons\nOpen:101,Cancel:102\n-default\nCancel\nOpen?\n\nOpen it\n", {false, 103}},
  };
  for (const Case& c : cases) {
    fake("xmessage", c.exit_code);
    EXPECT_EQ(quarn_zeph::main::show_message_box(*c.box), c.answer) << c.name;
    EXPECT_EQ(arguments_of("xmessage"), c.arguments) << c.name;
  }
  fs::remove(temp / "bin" / "xmessage");
  EXPECT_EQ(quarn_zeph::main::show_message_box(kTwoButtons), (MessageBoxAnswer{false, 0}));
}
