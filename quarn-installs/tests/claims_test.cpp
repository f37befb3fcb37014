#include "quarn_installs/claims.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <thread>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/held_process.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_install_state/database.hpp"
#include "quarn_installs/peer_state.hpp"
#include "quarn_installs/transfer.hpp"
#include "test_support.hpp"

namespace quarn_installs {
namespace {

std::int64_t dead_pid() {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class FileClaims : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    installs_test::set_up(temp.path());
    db = *install_state::install_state_path();
    downloads = temp / "downloads";
    std::filesystem::create_directories(downloads);
    ASSERT_TRUE(open_claims_store());  // makes the file and its tables
  }

  // The other program: the sqlite3 shell on the same file.
  std::string sql(const std::string& statement) const {
    auto result = foundation_testing::run_child({.argv = {"sqlite3", "-batch", db.string(), statement}});
    EXPECT_TRUE(result.exited_with(0)) << result.err;
    while (!result.out.empty() && result.out.back() == '\n') result.out.pop_back();
    return result.out;
  }

  void claim_as(std::int64_t pid, const std::string& source, const std::filesystem::path& path) const {
    sql("INSERT INTO file_claims(pid, source, path, updated_at) VALUES (" + std::to_string(pid) + ", '" + source + "', '" +
        path.string() + "', 1)");
  }

  std::string own_rows() const {
    return sql("SELECT source, path FROM file_claims WHERE pid = " + std::to_string(::getpid()) + " ORDER BY path");
  }

  std::filesystem::path db;
  std::filesystem::path downloads;
};

TEST_F(FileClaims, ANameHeldByALiveProcessGivesTheFirstFreeNumberedName) {
  foundation_testing::BackgroundChild peer({.argv = {"sleep", "30"}});
  const auto file = downloads / "Editor.tar.xz";
  struct Case {
    std::int64_t pid;
    std::string source;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {peer.pid(), "downloads", downloads / "Editor (1).tar.xz"},
      {peer.pid(), "installs", downloads / "Editor (1).tar.xz"},
      {peer.pid(), "reservations", downloads / "Editor (1).tar.xz"},
      {dead_pid(), "downloads", file},
      {0, "downloads", file},
      {-4, "installs", file},
  };
  for (const auto& c : cases) {
    sql("DELETE FROM file_claims");
    claim_as(c.pid, c.source, file);
    EXPECT_EQ(claim_download_file(file), c.expected) << c.pid << " " << c.source;
    EXPECT_EQ(own_rows(), "downloads|" + c.expected.string()) << c.pid << " " << c.source;
  }
  // Taken names are skipped in order.
  sql("DELETE FROM file_claims");
  claim_as(peer.pid(), "downloads", file);
  claim_as(peer.pid(), "installs", downloads / "Editor (1).tar.xz");
  EXPECT_EQ(claim_download_file(file), downloads / "Editor (2).tar.xz");
}

TEST_F(FileClaims, TwoDownloadsOfThisProcessNeverShareAName) {
  const auto file = downloads / "Editor.tar.xz";
  EXPECT_EQ(claim_download_file(file), file);
  EXPECT_EQ(claim_download_file(file), downloads / "Editor (1).tar.xz");
  drop_file_claim(file);
  EXPECT_EQ(claim_download_file(file), file);
  EXPECT_EQ(own_rows(), "downloads|" + (downloads / "Editor (1).tar.xz").string() + "\ndownloads|" + file.string());
}

TEST_F(FileClaims, RefreshWritesTheTimeAgainAndDropRemovesOnlyThisClaim) {
  const auto file = downloads / "Editor.tar.xz";
  foundation_testing::BackgroundChild peer({.argv = {"sleep", "30"}});
  claim_as(peer.pid(), "downloads", downloads / "Other.tar.xz");
  ASSERT_EQ(claim_download_file(file), file);
  sql("UPDATE file_claims SET updated_at = 5 WHERE pid = " + std::to_string(::getpid()));
  refresh_file_claim(file);
  EXPECT_GT(std::stoll(sql("SELECT updated_at FROM file_claims WHERE pid = " + std::to_string(::getpid()))), 1'700'000'000'000);
  drop_file_claim(file);
  drop_file_claim(downloads / "Other.tar.xz");  // another process's: stays
  EXPECT_EQ(sql("SELECT pid, path FROM file_claims"), std::to_string(peer.pid()) + "|" + (downloads / "Other.tar.xz").string());
}

TEST_F(FileClaims, PathTextsAndNamesWithoutUsableText) {
  const std::filesystem::path odd = downloads / std::string("caf\xE9.zip");
  EXPECT_EQ(claim_text(odd), (downloads / "caf\xEF\xBF\xBD.zip").string());
  EXPECT_EQ(claim_download_file(odd), odd);
  EXPECT_EQ(sql("SELECT path FROM file_claims"), claim_text(odd));
  // Taken under its text form, a name that is not text goes on as "download".
  EXPECT_EQ(claim_download_file(odd), downloads / "download (1)");
}

TEST_F(FileClaims, AFreshNameIsNumberedAndHasNoPartialFile) {
  const auto file = downloads / "Editor.tar.xz";
  temp.write_file("downloads/Editor (1).tar.xz.download", "partial");
  std::filesystem::create_symlink("/nonexistent", downloads / "Editor (2).tar.xz.download");
  foundation_testing::BackgroundChild peer({.argv = {"sleep", "30"}});
  claim_as(peer.pid(), "downloads", downloads / "Editor (3).tar.xz");
  EXPECT_EQ(claim_fresh_download_file(file), downloads / "Editor (4).tar.xz");
  EXPECT_EQ(own_rows(), "downloads|" + (downloads / "Editor (4).tar.xz").string());
  // Nobody claims the plain name, yet it is never the answer.
  EXPECT_EQ(claim_fresh_download_file(file), downloads / "Editor (5).tar.xz");
}

TEST_F(FileClaims, AWriteLockHeldPastTheBusyTimeGivesThePathBackUnclaimed) {
  foundation_testing::HeldProcess holder({"sqlite3", "-batch", db.string()});
  ASSERT_TRUE(holder.started());
  holder.send("BEGIN IMMEDIATE;\nSELECT 'held';\n");
  ASSERT_TRUE(holder.wait_for("held"));
  const auto file = downloads / "Editor.tar.xz";
  EXPECT_EQ(claim_download_file(file, std::chrono::milliseconds(200)), file);
  // The log shows the home folder as "~".
  EXPECT_TRUE(installs_test::logged("file claims: could not claim ~/downloads/Editor.tar.xz; going on unclaimed: "
                                    "database is locked"));
  holder.send("ROLLBACK;\n.quit\n");
  EXPECT_EQ(own_rows(), "");
}

TEST(FileClaimsWithoutStore, AStoreThatCannotBeOpenedLeavesThePathAsItIs) {
  foundation_testing::TempDir temp;
  installs_test::set_up(temp.path());
  temp.write_file("config", "a file where the configuration folder should be");
  const auto file = temp / "Editor.tar.xz";
  EXPECT_EQ(claim_download_file(file), file);
  EXPECT_EQ(claim_fresh_download_file(file), temp / "Editor (1).tar.xz");
  refresh_file_claim(file);
  drop_file_claim(file);
  EXPECT_FALSE(std::filesystem::exists(temp / "config" / "vornaquarn"));
}

// The child half of the cross-process cases: claims the name it is given
// once told to go, writes what it got, and keeps running until told to stop.
TEST(FileClaimsChild, Claim) {
  const char* home = std::getenv("QUARN_CLAIMS_CHILD_HOME");
  if (home == nullptr) GTEST_SKIP() << "runs only as a child of the file claim tests";
  installs_test::set_up(home);
  const std::filesystem::path dir(home);
  const std::string me = std::to_string(::getpid());
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(dir / "go"); }));
  const auto claimed = claim_download_file(dir / "downloads" / "Editor.tar.xz");
  std::ofstream(dir / ("answer-" + me + ".tmp")) << claimed.string();
  std::filesystem::rename(dir / ("answer-" + me + ".tmp"), dir / ("answer-" + me));
  wait_until([&] { return std::filesystem::exists(dir / "stop"); }, std::chrono::seconds(60));
}

foundation_testing::ChildOptions claim_child(const std::filesystem::path& home) {
  return {.argv = {foundation_testing::self_executable(), "--gtest_filter=FileClaimsChild.Claim"},
          .environment = std::vector<std::string>{"QUARN_CLAIMS_CHILD_HOME=" + home.string(), "PATH=/usr/bin:/bin"},
          .deadline = std::chrono::seconds(90)};
}

std::string answer_of(const std::filesystem::path& home, int pid) {
  std::ifstream in(home / ("answer-" + std::to_string(pid)));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(FileClaims, ProcessesClaimingOneNameAtOnceGetDifferentNames) {
  constexpr int kClaimants = 4;
  std::vector<std::unique_ptr<foundation_testing::BackgroundChild>> claimants;
  for (int i = 0; i < kClaimants; ++i)
    claimants.push_back(std::make_unique<foundation_testing::BackgroundChild>(claim_child(temp.path())));
  temp.write_file("go", "");
  ASSERT_TRUE(wait_until([&] {
    return std::all_of(claimants.begin(), claimants.end(), [&](const auto& c) {
      return std::filesystem::exists(temp / ("answer-" + std::to_string(c->pid())));
    });
  }));
  std::set<std::string> names;
  for (const auto& c : claimants) names.insert(answer_of(temp.path(), c->pid()));
  EXPECT_EQ(names, (std::set<std::string>{(downloads / "Editor.tar.xz").string(), (downloads / "Editor (1).tar.xz").string(),
                                          (downloads / "Editor (2).tar.xz").string(),
                                          (downloads / "Editor (3).tar.xz").string()}));
  EXPECT_EQ(sql("SELECT count(DISTINCT pid) FROM file_claims"), std::to_string(kClaimants));
  temp.write_file("stop", "");
  for (const auto& c : claimants) EXPECT_TRUE(c->wait(std::chrono::seconds(30)).exited_with(0));
}

TEST_F(FileClaims, AKilledClaimantsRowsAreIgnoredThenGoneAfterTheNextEnqueue) {
  foundation_testing::BackgroundChild claimant(claim_child(temp.path()));
  temp.write_file("go", "");
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(temp / ("answer-" + std::to_string(claimant.pid()))); }));
  const auto file = downloads / "Editor.tar.xz";
  EXPECT_EQ(claim_download_file(file), downloads / "Editor (1).tar.xz") << "alive: its claim holds";
  drop_file_claim(downloads / "Editor (1).tar.xz");
  claimant.signal(SIGKILL);
  (void)claimant.wait(std::chrono::seconds(30));
  EXPECT_EQ(claim_download_file(file), file) << "dead: its claim is ignored";
  EXPECT_EQ(sql("SELECT count(*) FROM file_claims WHERE pid = " + std::to_string(claimant.pid())), "1");

  auto connection = quarn_install_state::open_install_state_at(db);
  ASSERT_TRUE(connection);
  ASSERT_TRUE(downloads_peer_state::sweep_stale_rows(*connection, "quarn-native-1-1-0-0", {"1.0.0f1", "[]", {}}, 0,
                                                     ::getpid(), 1'800'000'000'000, std::nullopt));
  EXPECT_EQ(sql("SELECT count(*) FROM file_claims WHERE pid = " + std::to_string(claimant.pid())), "0");
  EXPECT_EQ(own_rows(), "downloads|" + file.string());
}

TEST_F(FileClaims, TheShutdownHookComesWithTheFirstClaimAndDeletesEveryClaimOfThisProcess) {
  EXPECT_TRUE(installs_test::shutdown_hooks().empty());
  foundation_testing::BackgroundChild peer({.argv = {"sleep", "30"}});
  claim_as(peer.pid(), "downloads", downloads / "Other.tar.xz");
  ASSERT_EQ(claim_download_file(downloads / "Editor.tar.xz"), downloads / "Editor.tar.xz");
  ASSERT_EQ(claim_download_file(downloads / "Editor.tar.xz"), downloads / "Editor (1).tar.xz");
  claim_as(::getpid(), "installs", downloads / "Installer.tar.xz");  // any source of its own goes too
  ASSERT_EQ(installs_test::shutdown_hooks(), std::vector<void (*)()>{&drop_process_claims});
  for (auto* hook : installs_test::shutdown_hooks()) hook();
  EXPECT_EQ(own_rows(), "");
  EXPECT_EQ(sql("SELECT pid FROM file_claims"), std::to_string(peer.pid()));
}

TEST_F(FileClaims, DestinationsAreClaimedOncePerRequestAndReleasedByTheirLatestAttempt) {
  using namespace downloads_peer_state;
  const auto file = downloads / "Editor.tar.xz";
  const auto partial = downloads / "Editor.tar.xz.download";
  EXPECT_EQ(claimed_path_for(7, 1, file), file);
  EXPECT_EQ(claimed_path_for(7, 2, file), file);
  EXPECT_EQ(own_rows(), "downloads|" + file.string() + "\ndownloads|" + partial.string());
  release_claimed_paths(7, 1);  // an earlier attempt: ignored
  EXPECT_EQ(claimed_path_for(8, 1, file), downloads / "Editor (1).tar.xz") << "another download of this process";
  release_claimed_paths(8, 1);
  EXPECT_EQ(own_rows(), "downloads|" + file.string() + "\ndownloads|" + partial.string());
  release_claimed_paths(7, 2);
  EXPECT_EQ(own_rows(), "");
}

TEST_F(FileClaims, RenewingADestinationGivesUpTheEarlierFileFirst) {
  using namespace downloads_peer_state;
  const auto file = downloads / "Editor.tar.xz";
  ASSERT_EQ(claimed_path_for(3, 0, file), file);
  EXPECT_EQ(reclaim_fresh_path(3, 0, file), downloads / "Editor (1).tar.xz");
  EXPECT_EQ(own_rows(), "downloads|" + (downloads / "Editor (1).tar.xz").string() + "\ndownloads|" +
                            (downloads / "Editor (1).tar.xz.download").string());
  EXPECT_EQ(claimed_path_for(3, 0, file), downloads / "Editor (1).tar.xz");
}

TEST_F(FileClaims, AFileIsAdoptedOnlyWhenNoLiveProcessClaimsItOrItsPartialFile) {
  using namespace downloads_peer_state;
  foundation_testing::BackgroundChild peer({.argv = {"sleep", "30"}});
  const auto held = downloads / "Held.tar.xz";
  claim_as(peer.pid(), "reservations", downloads / "Held.tar.xz.download");
  EXPECT_FALSE(adopt_existing_file(1, held));
  EXPECT_EQ(own_rows(), "");
  const auto free = downloads / "Free.tar.xz";
  EXPECT_TRUE(adopt_existing_file(1, free));
  EXPECT_EQ(own_rows(), "downloads|" + free.string() + "\ndownloads|" + free.string() + ".download");
  release_claimed_paths(1, 0);
  EXPECT_EQ(own_rows(), "");
}

TEST_F(FileClaims, AFinishedFileMovesToAFreeNameAndNeverReplacesOne) {
  using namespace downloads_peer_state;
  const auto destination = downloads / "Editor.tar.xz";
  EXPECT_EQ(move_into_claimed_path(1, 0, temp.write_file("a", "first"), destination), destination);
  EXPECT_EQ(own_rows(), "") << "a free destination is not claimed";
  temp.write_file("downloads/Editor (1).tar.xz.download", "partial");
  EXPECT_EQ(move_into_claimed_path(1, 0, temp.write_file("b", "second"), destination), downloads / "Editor (2).tar.xz");
  EXPECT_EQ(foundation_testing::read_file(destination), "first");
  EXPECT_EQ(foundation_testing::read_file(downloads / "Editor (2).tar.xz"), "second");
  EXPECT_NE(own_rows().find("downloads|" + (downloads / "Editor (2).tar.xz").string()), std::string::npos);
  // A missing source is the rename's error; nothing is replaced.
  const auto missing = move_into_claimed_path(1, 0, temp / "none", destination);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(foundation_testing::read_file(destination), "first");
}

}  // namespace
}  // namespace quarn_installs

namespace quarn_installs {
namespace {

// The child half of the shutdown case: publishes a download, claims a file,
// leaves a transfer that never stops and one whose file stays, then runs the
// shutdown hooks and prints how long they took in milliseconds.
TEST(FileClaimsChild, ShutDown) {
  const char* home = std::getenv("QUARN_SHUTDOWN_CHILD_HOME");
  if (home == nullptr) GTEST_SKIP() << "runs only as a child of the shutdown test";
  installs_test::set_up(home);
  const std::filesystem::path downloads = std::filesystem::path(home) / "downloads";
  const auto uid = downloads_peer_state::make_row_uid(1, 0, 0);
  downloads_peer_state::publish_enqueue(uid, {"1.0.0f1", "[]", {}}, 100);
  downloads_peer_state::publish_progress(uid, true, 10, 100);
  ASSERT_EQ(claim_download_file(downloads / "Editor.tar.xz"), downloads / "Editor.tar.xz");
  const auto never_stops = std::make_shared<std::atomic<bool>>(true);
  register_active_transfer(std::make_shared<std::atomic<bool>>(false), downloads / "Editor.tar.xz.download", never_stops);
  std::ofstream(downloads / "Module.tar.xz.download") << "x";
  register_active_transfer(std::make_shared<std::atomic<bool>>(false), downloads / "Module.tar.xz.download", nullptr);
  ASSERT_EQ(installs_test::shutdown_hooks().size(), 1u);
  const std::string me = std::to_string(::getpid());
  const auto before = foundation_testing::run_child(
      {.argv = {"sqlite3", "-batch", install_state::install_state_path()->string(),
                "SELECT (SELECT count(*) FROM downloads WHERE pid = " + me +
                    ") || ' ' || (SELECT count(*) FROM file_claims WHERE pid = " + me + ")"}});
  std::cout << "before " << before.out;
  const auto started = std::chrono::steady_clock::now();
  for (auto* hook : installs_test::shutdown_hooks()) hook();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::cout << "took " << took.count() << "\n";
}

TEST_F(FileClaims, AfterTheShutdownHooksAChildHoldsNoClaimAndNoLiveRowAndWaitedAtMostHalfASecond) {
  foundation_testing::BackgroundChild child(
      {.argv = {foundation_testing::self_executable(), "--gtest_filter=FileClaimsChild.ShutDown"},
       .environment = std::vector<std::string>{"QUARN_SHUTDOWN_CHILD_HOME=" + temp.path().string(), "PATH=/usr/bin:/bin"},
       .deadline = std::chrono::seconds(60)});
  const auto pid = std::to_string(child.pid());
  const auto result = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(result.exited_with(0)) << result.out << result.err;
  const auto at = result.out.find("took ");
  ASSERT_NE(at, std::string::npos) << result.out;
  const int took = std::stoi(result.out.substr(at + 5));
  EXPECT_GE(took, 450) << "the transfer that never stops is waited for";
  EXPECT_LT(took, 500 + 400) << "and the one after it is not, once the half second is over";
  EXPECT_EQ(sql("SELECT count(*) FROM file_claims WHERE pid = " + pid), "0");
  EXPECT_EQ(sql("SELECT count(*) FROM downloads WHERE pid = " + pid), "0");
  EXPECT_NE(result.out.find("before 1 1\n"), std::string::npos) << "a live row and a claim before the hooks\n"
                                                                 << result.out;
}

}  // namespace
}  // namespace quarn_installs
