#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "child_support.hpp"
#include "quarn_store/document_file.hpp"
#include "quarn_store/json_library.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_store {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;
using foundation_testing::TempDirTest;
using testing::child_arg;
using testing::ChildRun;
using testing::run_helper;
using testing::said;

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

using DocumentFile = TempDirTest;

TEST_F(DocumentFile, ReadOutcomes) {
  struct Case {
    std::string content;
    DocumentRead::Kind kind;
  };
  const Case cases[] = {
      {"\xFF\xFE", DocumentRead::Kind::Malformed},
      {"{} x", DocumentRead::Kind::Malformed},
      {"{}\n", DocumentRead::Kind::Present},
      {"\xEF\xBB\xBF{}", DocumentRead::Kind::Malformed},
      {"", DocumentRead::Kind::Malformed},
      {"[1,2]", DocumentRead::Kind::Present},
  };
  for (const auto& c : cases) {
    const fs::path file = temp.write_file("doc.json", c.content);
    EXPECT_EQ(read_document_file(file).kind, c.kind) << c.content;
  }
  EXPECT_EQ(read_document_file(temp / "missing.json").kind, DocumentRead::Kind::Absent);

  fs::create_directory(temp / "dir.json");
  const DocumentRead directory = read_document_file(temp / "dir.json");
  EXPECT_EQ(directory.kind, DocumentRead::Kind::Failed);
  EXPECT_EQ(error_kind_name(directory.error.cause), "IsADirectory");
}

TEST(ErrorKindName, SystemErrorNumbersNameTheirKind) {
  const std::pair<int, std::string_view> cases[] = {
      {EPERM, "PermissionDenied"},     {EACCES, "PermissionDenied"},    {ENOENT, "NotFound"},
      {EIO, "InputOutputError"},       {EMFILE, "TooManyOpenFiles"},    {ENOTSUP, "Unsupported"},
      {ENOTEMPTY, "DirectoryNotEmpty"}, {EDQUOT, "QuotaExceeded"},      {ECONNREFUSED, "ConnectionRefused"},
      {EPIPE, "BrokenPipe"},           {ESPIPE, "NotSeekable"},         {EROFS, "ReadOnlyFilesystem"},
      {EBUSY, "ResourceBusy"},         {ESTALE, "StaleNetworkFileHandle"}, {ENOTBLK, "Uncategorized"},
  };
  for (const auto& [number, name] : cases) {
    EXPECT_EQ(error_kind_name(std::error_code(number, std::generic_category())), name) << number;
    EXPECT_EQ(error_kind_name(std::error_code(number, std::system_category())), name) << number;
  }
  EXPECT_EQ(error_kind_name(std::make_error_code(std::future_errc::no_state)), "Other");
}

TEST_F(DocumentFile, UnreadableFileIsFailedForAnUnprivilegedUser) {
  if (const auto why = testing::unprivileged_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path file = temp.write_file("secret.json", "{}");
  ::chmod(file.c_str(), 0600);
  ::chmod(temp.path().c_str(), 0755);
  const auto result = run_helper({.test = "DocumentFileChild.ReadKind",
                                  .arguments = {"PATH=" + file.string()},
                                  .unprivileged = true});
  EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_NE(said(result).find("kind=Failed cause=PermissionDenied"), std::string::npos) << said(result);
}

TEST(DocumentFileChild, ReadKind) {
  QUARN_CHILD_ONLY();
  const DocumentRead read = read_document_file(child_arg("PATH"));
  const char* kinds[] = {"Present", "Absent", "Malformed", "Failed"};
  testing::say(std::string("kind=") + kinds[static_cast<int>(read.kind)] +
               " cause=" + std::string(error_kind_name(read.error.cause)));
}

TEST_F(DocumentFile, SerializesCompactlyWithoutNewline) {
  const Json value = *parse_json(R"({ "b" : [1, 2.5, "x"], "a" : {} })");
  EXPECT_EQ(serialize_document(value), R"({"b":[1,2.5,"x"],"a":{}})");
}

TEST_F(DocumentFile, AtomicWriteKeepsLinksAndPermissions) {
  // A document that is a symbolic link: the link stays, its target changes.
  const fs::path real = temp.write_file("real.json", "1");
  fs::create_symlink(real, temp / "link.json");
  ASSERT_TRUE(write_file_atomically(temp / "link.json", "2"));
  EXPECT_TRUE(fs::is_symlink(temp / "link.json"));
  EXPECT_EQ(read_file(real), "2");

  // A rewritten document keeps the mode the user gave it.
  const fs::path kept = temp.write_file("kept.json", "1");
  ::chmod(kept.c_str(), 0640);
  ASSERT_TRUE(write_file_atomically(kept, "2"));
  EXPECT_EQ(mode_of(kept), 0640u);

  // A new document is private under the usual umask.
  ::umask(022);
  ASSERT_TRUE(write_file_atomically(temp / "new.json", "{}"));
  EXPECT_EQ(mode_of(temp / "new.json"), 0600u);
  EXPECT_EQ(read_file(temp / "new.json"), "{}");

  // No temporary file is left behind.
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"kept.json", "link.json", "new.json", "real.json"}));
}

TEST_F(DocumentFile, AtomicWriteFailureLeavesTargetAndNoTemporary) {
  fs::create_directory(temp / "dir.json");
  const auto result = write_file_atomically(temp / "dir.json", "{}");
  ASSERT_FALSE(result);
  EXPECT_TRUE(fs::is_directory(temp / "dir.json"));
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"dir.json"}));
  EXPECT_FALSE(write_file_atomically(temp / "no" / "such" / "dir.json", "{}"));
}

// The permission repair: a read-only document in a writable folder.
TEST_F(DocumentFile, ReadOnlyTargetIsRepairedForItsOwner) {
  if (const auto why = testing::unprivileged_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path folder = temp / "cfg";
  fs::create_directory(folder);
  const fs::path file = folder / "doc.json";
  std::ofstream(file) << "old";
  ASSERT_EQ(::chown(folder.c_str(), testing::kNobody, testing::kNobody), 0);
  ASSERT_EQ(::chown(file.c_str(), testing::kNobody, testing::kNobody), 0);
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(file.c_str(), 0400);
  const auto result = run_helper({.test = "DocumentFileChild.WriteTwice",
                                  .arguments = {"PATH=" + file.string(), "CONTENT=new"},
                                  .unprivileged = true});
  EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_EQ(said(result), "first=ok\nsecond=ok\n");
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"doc.json"}));
}

// Someone else's read-only document in a shared sticky folder: the
// unprivileged writer's repair of it cannot succeed.
fs::path roots_read_only_document(const fs::path& top) {
  const fs::path folder = top / "shared";
  fs::create_directory(folder);
  ::chmod(folder.c_str(), 01777);
  ::chmod(top.c_str(), 0755);
  const fs::path file = folder / "doc.json";
  std::ofstream(file) << "root's";
  ::chmod(file.c_str(), 0444);
  return file;
}

void expect_untouched(const fs::path& file) {
  EXPECT_EQ(read_file(file), "root's");
  EXPECT_EQ(mode_of(file), 0444u);
  EXPECT_EQ(names_in(file.parent_path()), (std::vector<std::string>{"doc.json"}));
}

// A repair that cannot succeed fails with permission denied, twice, and
// leaves nothing.
TEST_F(DocumentFile, FailedRepairIsReportedAndLeavesTheTarget) {
  if (const auto why = testing::unprivileged_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path file = roots_read_only_document(temp.path());
  const auto result = run_helper({.test = "DocumentFileChild.WriteTwice",
                                  .arguments = {"PATH=" + file.string(), "CONTENT=new"},
                                  .unprivileged = true});
  EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_EQ(said(result), "first=PermissionDenied\nsecond=PermissionDenied\n");
  expect_untouched(file);
}

// Says "<label>=ok" or "<label>=" and the kind of the write's error.
void write_and_say(const char* label) {
  const auto written = write_file_atomically(child_arg("PATH"), child_arg("CONTENT"));
  testing::say(std::string(label) + "=" + (written ? "ok" : std::string(error_kind_name(written.error().cause))));
}

TEST(DocumentFileChild, WriteTwice) {
  QUARN_CHILD_ONLY();
  write_and_say("first");
  write_and_say("second");
}

// A failed repair is not tried again within the minute: between the two
// writes the file becomes the writer's own, so a second repair would now
// succeed, yet the write is refused without touching the file.
TEST_F(DocumentFile, AFailedRepairIsNotTriedAgainWithinTheMinute) {
  if (const auto why = testing::unprivileged_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path file = roots_read_only_document(temp.path());
  const fs::path steps = temp / "steps";
  fs::create_directory(steps);
  ::chmod(steps.c_str(), 0777);
  auto writer = testing::start_helper({.test = "DocumentFileChild.WriteAgainWhenTold",
                                       .arguments = {"PATH=" + file.string(), "CONTENT=new", "STEPS=" + steps.string()},
                                       .unprivileged = true});
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(steps / "first") && writer->running() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(steps / "first")) << "the writer never made its first write";
  ASSERT_EQ(::chown(file.c_str(), testing::kNobody, testing::kNobody), 0);
  std::ofstream(steps / "go") << "go";
  const auto result = writer->wait(std::chrono::seconds(60));
  EXPECT_TRUE(result.exited_with(0)) << result.out << result.err;
  EXPECT_EQ(said(result), "first=PermissionDenied\nsecond=PermissionDenied\n");
  expect_untouched(file);
}

TEST(DocumentFileChild, WriteAgainWhenTold) {
  QUARN_CHILD_ONLY();
  const fs::path steps = child_arg("STEPS");
  write_and_say("first");
  std::ofstream(steps / "first") << "done";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(steps / "go") && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  write_and_say("second");
}

TEST(DocumentFileNames, RepairBackupNames) {
  const std::string file = "user-settings.json";
  EXPECT_TRUE(is_repair_backup_name(file, "user-settings.json.4242-1a-k3xq9z.repair.tmp.bak"));
  for (const char* middle : {"x4242-1a", "4242-", "4242-1.a", "-1a", "42a2-1"}) {
    EXPECT_FALSE(is_repair_backup_name(file, file + "." + middle + ".repair.tmp.bak")) << middle;
  }
  EXPECT_FALSE(is_repair_backup_name(file, file + "4242-1a.repair.tmp.bak"));
  EXPECT_FALSE(is_repair_backup_name(file, "other.json.4242-1a.repair.tmp.bak"));
  EXPECT_EQ(base36(0), "0");
  EXPECT_EQ(base36(35), "z");
  EXPECT_EQ(base36(36), "10");
  EXPECT_EQ(base36(UINT64_MAX), "3w5e11264sgsf");
}

TEST_F(DocumentFile, RestoresTheNewestRepairBackup) {
  const fs::path doc = temp / "k.json";
  EXPECT_EQ(restore_repair_backup(doc), RestoreOutcome::NothingToRestore);
  const fs::path older = temp.write_file("k.json.1-a-b.repair.tmp.bak", "older");
  const fs::path newer = temp.write_file("k.json.1-a-c.repair.tmp.bak", "newer");
  const timespec times_old[2] = {{1000, 0}, {1000, 0}};
  const timespec times_new[2] = {{2000, 5}, {2000, 5}};
  ::utimensat(AT_FDCWD, older.c_str(), times_old, 0);
  ::utimensat(AT_FDCWD, newer.c_str(), times_new, 0);
  EXPECT_EQ(restore_repair_backup(doc), RestoreOutcome::Restored);
  EXPECT_EQ(read_file(doc), "newer");
  EXPECT_TRUE(fs::exists(older));
  // The document exists now: nothing more to restore.
  EXPECT_EQ(restore_repair_backup(doc), RestoreOutcome::NothingToRestore);
}

TEST_F(DocumentFile, SetAsideNames) {
  const fs::path doc = temp.write_file("k.json", "{");
  const auto first = corrupt_name(doc);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->string().starts_with(doc.string() + ".corrupt-"));
  EXPECT_TRUE(first->string().ends_with("-0"));
  EXPECT_FALSE(has_set_aside_copy(doc));
  EXPECT_FALSE(has_identical_set_aside_copy(doc));

  // Taking "-0" of the current millisecond's series leads to "-1" (the
  // series is named again until both calls fall in one millisecond).
  for (int tries = 0; tries < 100; ++tries) {
    const auto name = corrupt_name(doc);
    std::ofstream(*name) << "other";
    const auto next = corrupt_name(doc);
    const std::string stem = name->string().substr(0, name->string().size() - 1);
    if (next->string().starts_with(stem)) {
      EXPECT_EQ(next->string(), stem + "1");
      break;
    }
    fs::remove(*name);
  }
  EXPECT_TRUE(has_set_aside_copy(doc));
  EXPECT_FALSE(has_identical_set_aside_copy(doc));
  temp.write_file("k.json.corrupt-1-0", "{");
  EXPECT_TRUE(has_identical_set_aside_copy(doc));
  EXPECT_FALSE(has_set_aside_copy(temp / "none" / "x.json"));
}

}  // namespace
}  // namespace quarn_store
