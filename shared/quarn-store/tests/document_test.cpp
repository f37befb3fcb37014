#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <tuple>

#include "child_support.hpp"
#include "foundation/log.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_store/lock.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace quarn_store {
namespace {

namespace fs = std::filesystem;
using foundation_testing::read_file;
using testing::child_arg;
using testing::run_helper;
using testing::said;
using testing::say;

std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Json json(std::string_view text) { return *parse_json(text); }
std::string text_of(const std::optional<Json>& value) { return value ? to_json_text(*value) : "<none>"; }

std::vector<std::string> warnings;
void capture(const foundation::log::Record& record) {
  warnings.push_back(std::string(record.target) + ": " + std::string(record.message));
}

using Documents = foundation_testing::TempDirTest;

TEST_F(Documents, UpdatePassesTheCurrentValueAndWritesCompactly) {
  const fs::path dir = temp / "new" / "cfg";  // created by the writer
  std::string seen;
  auto first = update_document(dir, "k", [&](std::optional<Json> current) -> ChangeResult {
    seen = text_of(current);
    return json(R"({ "b": 1, "a": [1, 2] })");
  });
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(seen, "<none>");
  EXPECT_EQ(read_file(dir / "k.json"), R"({"b":1,"a":[1,2]})");

  ASSERT_TRUE(update_document(dir, "k", [&](std::optional<Json> current) -> ChangeResult {
    return set_top_level_field(std::move(current), "c", true);
  }));
  EXPECT_EQ(read_file(dir / "k.json"), R"({"b":1,"a":[1,2],"c":true})");

  // No change writes nothing; an error fails the pass.
  fs::last_write_time(dir / "k.json", fs::file_time_type{});
  ASSERT_TRUE(update_document(dir, "k", [](std::optional<Json>) -> ChangeResult { return std::nullopt; }));
  EXPECT_EQ(fs::last_write_time(dir / "k.json"), fs::file_time_type{});
  auto refused = update_document(dir, "k", [](std::optional<Json>) -> ChangeResult {
    return std::unexpected(StoreError{StoreErrorKind::Change, "no", {}});
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"k.json"});

  EXPECT_EQ(text_of(read_document_value(dir, "k")), R"({"b":1,"a":[1,2],"c":true})");
  EXPECT_EQ(read_document(dir, "missing").kind, DocumentRead::Kind::Absent);
}

TEST_F(Documents, MalformedDocumentIsCopiedAsideOnceAndReplaced) {
  const fs::path doc = temp.write_file("k.json", "{");
  std::string seen;
  ASSERT_TRUE(update_document(temp.path(), "k", [&](std::optional<Json> current) -> ChangeResult {
    seen = text_of(current);
    return json("[1]");
  }));
  EXPECT_EQ(seen, "<none>");
  EXPECT_EQ(read_file(doc), "[1]");
  auto names = names_in(temp.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[1].starts_with("k.json.corrupt-") && names[1].ends_with("-0")) << names[1];
  EXPECT_EQ(read_file(temp / names[1]), "{");

  // A failing write leaves the malformed file, and the next pass finds the
  // identical copy instead of making another.
  temp.write_file("k.json", "{");
  const auto failing = [](std::optional<Json>) -> ChangeResult {
    return std::unexpected(StoreError{StoreErrorKind::Change, "later step failed", {}});
  };
  EXPECT_FALSE(update_document(temp.path(), "k", failing));
  EXPECT_FALSE(update_document(temp.path(), "k", failing));
  EXPECT_EQ(names_in(temp.path()).size(), 2u);
  EXPECT_EQ(read_file(doc), "{");
  // Reading leaves a malformed file alone.
  EXPECT_EQ(read_document(temp.path(), "k").kind, DocumentRead::Kind::Malformed);
}

// The JSON library alone would stop reading at a NUL byte and take these.
TEST_F(Documents, ANulByteAfterTheValueMakesADocumentMalformed) {
  for (const std::string& bytes : {std::string("true\0", 5), std::string("{}\0x", 4),
                                  std::string("{\"a\":1\0,\"b\":2}", 15)}) {
    fs::remove_all(temp / "cfg");
    const fs::path doc = temp.write_file("cfg/k.json", bytes);
    EXPECT_EQ(read_document(temp / "cfg", "k").kind, DocumentRead::Kind::Malformed);
    ASSERT_TRUE(update_document(temp / "cfg", "k", [](std::optional<Json> current) -> ChangeResult {
      return set_top_level_field(std::move(current), "fresh", true);
    }));
    EXPECT_EQ(read_file(doc), R"({"fresh":true})");
    auto names = names_in(temp / "cfg");
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(read_file(temp / "cfg" / names[1]), bytes);
  }
}

TEST_F(Documents, UserSettingsWithARepeatedMemberAreNotRewritten) {
  foundation::log::set_sink(&capture);
  temp.write_file("user-settings.json", R"({"a":1,"a":2})");
  auto refused = write_document(temp.path(), "user-settings", json("{}"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "user-settings repeats a key; leaving it untouched");
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "quarn_store: user-settings.json repeats a key; refusing to rewrite it until that is fixed"});
  EXPECT_EQ(read_file(temp / "user-settings.json"), R"({"a":1,"a":2})");

  // Any other document takes the later member and is rewritten.
  temp.write_file("other.json", R"({"a":1,"a":2})");
  ASSERT_TRUE(update_document(temp.path(), "other", [](std::optional<Json> v) -> ChangeResult { return v; }));
  EXPECT_EQ(read_file(temp / "other.json"), R"({"a":2})");

  // A malformed user-settings file is not tested: it is set aside and replaced.
  temp.write_file("user-settings.json", R"({"a":1,"a":2)");
  ASSERT_TRUE(write_document(temp.path(), "user-settings", json(R"({"x":1})")));
  EXPECT_EQ(read_file(temp / "user-settings.json"), R"({"x":1})");
}

TEST(RepeatedKey, Detection) {
  EXPECT_TRUE(has_repeated_key(R"({"a":1,"a":2})"));
  EXPECT_TRUE(has_repeated_key("\xEF\xBB\xBF{\"a\":1,\"a\":2}"));
  EXPECT_TRUE(has_repeated_key(R"([{"x":{"y":1,"y":1}}])"));
  EXPECT_TRUE(has_repeated_key(R"({"a":1,"a":2} trailing)"));
  EXPECT_FALSE(has_repeated_key(R"({"a":{"a":1},"b":{"a":1}})"));
  EXPECT_FALSE(has_repeated_key(R"({"a":1,)"));
  EXPECT_FALSE(has_repeated_key(R"(x {"a":1,"a":2})"));
  EXPECT_FALSE(has_repeated_key(std::string(129, '[') + R"({"a":1,"a":2})"));
}

TEST_F(Documents, QuiesceStopsWritesButNotReads) {
  temp.write_file("k.json", "1");
  quiesce_writes();
  auto refused = write_document(temp.path(), "k", json("2"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, StoreErrorKind::Quiesced);
  EXPECT_EQ(refused.error().message, "blob writes are quiesced for shutdown; refusing to write k");
  EXPECT_EQ(read_file(temp / "k.json"), "1");
  EXPECT_EQ(text_of(read_document_value(temp.path(), "k")), "1");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"k.json"});  // the lock is gone again
}

TEST_F(Documents, ADirectoryInTheDocumentsPlace) {
  fs::create_directory(temp / "k.json");
  auto failed = write_document(temp.path(), "k", json("1"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "could not read k before writing it (IsADirectory); leaving it untouched");
  EXPECT_TRUE(fs::is_directory(temp / "k.json"));
}

// Someone else's unreadable document in a folder this user may write: the
// pass refuses instead of replacing what it could not read.
TEST_F(Documents, AnUnreadableDocumentIsLeftUntouched) {
  if (const auto why = testing::unprivileged_unavailable(); !why.empty()) GTEST_SKIP() << why;
  const fs::path folder = temp / "cfg";
  fs::create_directory(folder);
  ::chmod(temp.path().c_str(), 0755);
  ::chmod(folder.c_str(), 0777);
  const fs::path doc = folder / "k.json";
  std::ofstream(doc) << R"({"secret":1})";
  ::chmod(doc.c_str(), 0600);
  const auto result = run_helper(
      {.test = "DocumentsChild.WriteOne", .arguments = {"DIR=" + folder.string()}, .unprivileged = true});
  EXPECT_EQ(said(result), "could not read k before writing it (PermissionDenied); leaving it untouched\n")
      << result.out << result.err;
  EXPECT_EQ(read_file(doc), R"({"secret":1})");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"k.json"});
}

TEST(DocumentsChild, WriteOne) {
  QUARN_CHILD_ONLY();
  const auto written = write_document(child_arg("DIR"), "k", Json::object());
  say(written ? "ok" : written.error().message);
}

TEST_F(Documents, RepairBackupIsRestoredByReadsAndWrites) {
  temp.write_file("k.json.77-1a-zz.repair.tmp.bak", R"({"kept":true})");
  EXPECT_EQ(text_of(read_document_value(temp.path(), "k")), R"({"kept":true})");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"k.json"});

  fs::remove(temp / "k.json");
  temp.write_file("k.json.77-1a-zy.repair.tmp.bak", R"({"kept":1})");
  std::string seen;
  ASSERT_TRUE(update_document(temp.path(), "k", [&](std::optional<Json> current) -> ChangeResult {
    seen = text_of(current);
    return current;
  }));
  EXPECT_EQ(seen, R"({"kept":1})");
}

TEST_F(Documents, FieldReadersAndTheConfigurationDirectory) {
  ::setenv("XDG_CONFIG_HOME", temp.path().c_str(), 1);
  ::setenv("VELTRANE_ENV_SLOT", "", 1);
  const fs::path dir = temp / "vornaquarn";
  write_bool_document("hideGetSetUp", true);
  EXPECT_EQ(read_file(dir / "hideGetSetUp.json"), "true");
  ASSERT_TRUE(update_document("notificationPreferences", [](std::optional<Json> v) -> ChangeResult {
    return set_top_level_field(std::move(v), "silent", false);
  }));
  EXPECT_EQ(text_of(get_document_field("notificationPreferences", "silent")), "false");
  EXPECT_EQ(get_document_field("notificationPreferences", "enabled"), std::nullopt);
  EXPECT_EQ(get_document_field("hideGetSetUp", "x"), std::nullopt);
  EXPECT_EQ(get_document_field("missing", "x"), std::nullopt);
}

TEST(ChangeFunctions, MemberOrderAndListRules) {
  struct Case {
    std::string name;
    std::function<std::optional<Json>()> run;
    std::string expected;
  };
  const auto v = [](std::string_view text) { return std::optional<Json>(json(text)); };
  const Case cases[] = {
      {"nested, group in the middle", [&] { return set_nested_field(v(R"({"a":1,"g":{"x":1},"b":2})"), "g", "y", 3); },
       R"({"a":1,"b":2,"g":{"x":1,"y":3}})"},
      {"nested, group not an object", [&] { return set_nested_field(v(R"({"g":1,"a":1,"b":2})"), "g", "y", 3); },
       R"({"b":2,"a":1,"g":{"y":3}})"},
      {"nested, none", [&] { return set_nested_field(std::nullopt, "g", "y", 3); }, R"({"g":{"y":3}})"},
      {"remove the only field", [&] { return remove_nested_field(v(R"({"g":{"x":1},"a":1})"), "g", "x"); },
       R"({"a":1})"},
      {"remove from a non-object group", [&] { return remove_nested_field(v(R"({"g":2,"a":1})"), "g", "x"); },
       R"({"a":1})"},
      {"remove a missing field", [&] { return remove_nested_field(v(R"({"g":{"y":1},"a":1,"b":2})"), "g", "x"); },
       R"({"b":2,"a":1,"g":{"y":1}})"},
      {"top level on an array", [&] { return set_top_level_field(v("[1]"), "a", 1); }, R"({"a":1})"},
      {"append present", [&] { return append_unique_string(v(R"(["a",1])"), "a"); }, R"(["a",1])"},
      {"append new", [&] { return append_unique_string(v(R"(["a",1])"), "b"); }, R"(["a",1,"b"])"},
      {"append to object", [&] { return append_unique_string(v("{}"), "b"); }, R"(["b"])"},
      {"remove strings", [&] { return remove_string(v(R"(["a",1,"b","a"])"), {"a", "x"}); }, R"([1,"b"])"},
      {"remove nothing", [&] { return remove_string(v(R"(["a"])"), {"x"}); }, "<none>"},
      {"remove from non-array", [&] { return remove_string(v("{}"), {"x"}); }, "<none>"},
      {"membership off", [&] { return set_string_membership(v(R"(["a",1,"b"])"), "a", false); }, R"(["b"])"},
      {"membership on", [&] { return set_string_membership(v(R"(["a",1])"), "c", true); }, R"(["a","c"])"},
      {"add to list", [&] { return add_to_string_list(v(R"([2,"x"])"), "x"); }, R"(["x"])"},
      {"add to none", [&] { return add_to_string_list(std::nullopt, "x"); }, R"(["x"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.run()), c.expected) << c.name;
}

// Nothing is lost: processes and threads that each increment one document
// end with exactly every increment.
TEST_F(Documents, ConcurrentIncrementsAcrossProcessesAndThreads) {
  constexpr int kProcesses = 4;
  constexpr int kThreadsPerProcess = 2;
  constexpr int kIncrements = 25;
  std::vector<std::thread> runners;
  std::vector<foundation_testing::ChildResult> results(kProcesses);
  for (int i = 0; i < kProcesses; ++i) {
    runners.emplace_back([&, i] {
      results[static_cast<std::size_t>(i)] =
          run_helper({.test = "DocumentsChild.Increment",
                      .arguments = {"DIR=" + temp.path().string(), "COUNT=" + std::to_string(kIncrements),
                                    "THREADS=" + std::to_string(kThreadsPerProcess)},
                      .deadline_ms = 60000});
    });
  }
  for (auto& runner : runners) runner.join();
  for (const auto& result : results) ASSERT_EQ(said(result), "done\n") << result.out << result.err;
  EXPECT_EQ(read_file(temp / "counter.json"),
            R"({"n":)" + std::to_string(kProcesses * kThreadsPerProcess * kIncrements) + "}");
  EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"counter.json"});
}

TEST(DocumentsChild, Increment) {
  QUARN_CHILD_ONLY();
  const fs::path dir = child_arg("DIR");
  const int count = std::stoi(child_arg("COUNT"));
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < std::stoi(child_arg("THREADS")); ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < count; ++i) {
        auto done = update_document(dir, "counter", [](std::optional<Json> current) -> ChangeResult {
          const Json* n = current ? find_member(*current, "n") : nullptr;
          return set_top_level_field(std::move(current), "n", (n != nullptr ? n->get<std::int64_t>() : 0) + 1);
        });
        if (!done) {
          std::fprintf(stderr, "%s\n", done.error().text().c_str());
          ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  if (failures == 0) say("done");
}

// A writer killed at any moment leaves the old or the new complete document,
// never a torn one. Each round waits until the writer is busy (its first
// document is on disk), so a slow start on a loaded machine cannot turn the
// round into a kill before any write.
TEST_F(Documents, AWriterKilledMidWriteLeavesACompleteDocument) {
  Json old = Json::object();
  old["n"] = -1;
  old["fill"] = std::string(1u << 18, 'Z');
  ASSERT_TRUE(write_document(temp.path(), "big", old));
  const fs::path busy = temp / "writer-busy";
  for (int round = 0; round < 5; ++round) {
    fs::remove(busy);
    auto writer = testing::start_helper({.test = "DocumentsChild.WriteForever",
                                         .arguments = {"DIR=" + temp.path().string(), "BUSY=" + busy.string()}});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(busy) && writer->running() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(busy)) << "round " << round << ": the writer never got going";
    // A different point of the write cycle in each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 + round * 17));
    writer->signal(SIGKILL);
    const auto result = writer->wait(std::chrono::seconds(30));
    ASSERT_EQ(result.term_signal, SIGKILL) << result.err;
    const DocumentRead read = read_document_file(temp / "big.json");
    ASSERT_EQ(read.kind, DocumentRead::Kind::Present) << "round " << round;
    ASSERT_GE((*read.value)["n"].get<std::int64_t>(), 0) << "round " << round << ": the writer's documents are on disk";
    const std::string& fill = (*read.value)["fill"].get_ref<const std::string&>();
    EXPECT_EQ(fill.size(), 1u << 18);
    EXPECT_EQ(fill, std::string(fill.size(), fill[0]));
    // The killed writer's lock is reclaimed later; clear it for the next round.
    fs::remove_all(temp / "big.json.lock");
  }
}

TEST(DocumentsChild, WriteForever) {
  QUARN_CHILD_ONLY();
  const fs::path dir = child_arg("DIR");
  bool told = false;
  for (std::uint64_t n = 0;; ++n) {
    Json value = Json::object();
    value["n"] = n;
    value["fill"] = std::string(1u << 18, static_cast<char>('a' + n % 26));
    if (write_document(dir, "big", std::move(value)) && !told) {
      std::ofstream(child_arg("BUSY")) << "busy";
      told = true;
    }
  }
}

TEST_F(Documents, OnlyARegularFileOfBoundedSizeIsADocument) {
  // Something other than a document in a document's place: each read and
  // update answers at once with a clear error, and a write of another
  // document meanwhile is not held up.
  const fs::path dir = temp / "cfg";
  fs::create_directories(dir);
  const fs::path sparse = temp / "sparse";
  {
    std::ofstream(sparse).put('{');
    fs::resize_file(sparse, (16u << 20) + 1);  // a hole, so nothing is really written
  }
  const struct {
    const char* label;
    std::function<void(const fs::path&)> make;
    const char* why;
    const char* kind_name;
  } cases[] = {
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file",
       "InvalidInput"},
      {"link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file",
       "InvalidInput"},
      {"too large", [&](const fs::path& p) { fs::create_symlink(sparse, p); }, "document too large", "FileTooLarge"},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / "odd.json";
    fs::remove(path);
    c.make(path);
    auto outcome = std::async(std::launch::async, [&] {
      const DocumentRead read = read_document(dir, "odd");
      auto updated = update_document(dir, "odd", [](std::optional<Json>) -> ChangeResult { return json("{}"); });
      auto other = write_document(dir, "other", json("1"));
      return std::tuple(read, updated, other);
    });
    if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Let a reader stuck on the pipe through so that the test ends.
      const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      outcome.wait();
      if (writer >= 0) ::close(writer);
      FAIL() << c.label << ": the read waited";
    }
    const auto [read, updated, other] = outcome.get();
    EXPECT_EQ(read.kind, DocumentRead::Kind::Failed) << c.label;
    EXPECT_EQ(read.error.cause.message(), c.why) << c.label;
    ASSERT_FALSE(updated) << c.label;
    EXPECT_EQ(updated.error().kind, StoreErrorKind::Read) << c.label;
    EXPECT_EQ(updated.error().cause.message(), c.why) << c.label;
    EXPECT_EQ(updated.error().message, std::string("could not read odd before writing it (") + c.kind_name +
                                           "); leaving it untouched")
        << c.label;
    EXPECT_TRUE(other) << c.label;
    // Left untouched: not replaced by the update.
    EXPECT_NE(fs::symlink_status(path).type(), fs::file_type::regular) << c.label;
  }
  // A link to a small regular file is read through the link.
  fs::remove(dir / "odd.json");
  fs::create_symlink(temp.write_file("real.json", R"({"a":1})"), dir / "odd.json");
  EXPECT_EQ(text_of(read_document_value(dir, "odd")), R"({"a":1})");
}

TEST_F(Documents, AWriteRemovesTheTemporariesOfKilledWriters) {
  const fs::path dir = temp / "cfg";
  ASSERT_TRUE(write_document(dir, "doc", json("1")));
  // What a writer killed between writing and renaming leaves, from a
  // second process: an old temporary of this document, a fresh one (a
  // writer may be at work), and files that only look alike.
  const std::vector<std::string> left = {"doc.json.4242-1-abc.tmp",  "doc.json.4243-0-xyz9.tmp",
                                         "doc.json.1-a-b.repair.tmp.bak", "doc.json.x-1-a.tmp",
                                         "other.json.4242-1-abc.tmp",  "doc.json.4242-1-abc.tmp.keep"};
  for (const auto& name : left) temp.write_file("cfg/" + name, "partial");
  auto aged = foundation_testing::run_child({.argv = {"touch", "-d", "2 minutes ago", (dir / "doc.json.4242-1-abc.tmp").string(),
                                                 (dir / "doc.json.1-a-b.repair.tmp.bak").string(),
                                                 (dir / "doc.json.x-1-a.tmp").string(),
                                                 (dir / "other.json.4242-1-abc.tmp").string(),
                                                 (dir / "doc.json.4242-1-abc.tmp.keep").string()}});
  ASSERT_TRUE(aged.exited_with(0)) << aged.err;

  ASSERT_TRUE(write_document(dir, "doc", json("2")));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"doc.json", "doc.json.1-a-b.repair.tmp.bak",
                                                     "doc.json.4242-1-abc.tmp.keep", "doc.json.4243-0-xyz9.tmp",
                                                     "doc.json.x-1-a.tmp", "other.json.4242-1-abc.tmp"}));
}

}  // namespace
}  // namespace quarn_store
