#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "quarn_accounts/accounts.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/held_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace qa = quarn_accounts;
namespace fs = std::filesystem;
using foundation_testing::TempDirTest;

namespace {

// The command-line tool's side of the shared file: the sqlite3 program.
std::string cli(const fs::path& db, const std::string& sql) {
  auto result = foundation_testing::run_child({.argv = {"sqlite3", db.string()}, .stdin_data = sql});
  EXPECT_TRUE(result.exited_with(0)) << result.err;
  return result.out;
}

// A sqlite3 command that keeps the program (and what it holds) until the
// file exists, at most a minute.
std::string hold_until(const fs::path& release) {
  return ".shell i=0; while [ ! -e '" + release.string() + "' ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done";
}

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

qa::Connection open_rw(const fs::path& dir) {
  auto conn = qa::accounts_db_open(dir);
  EXPECT_TRUE(conn.has_value()) << (conn ? "" : conn.error().text());
  return conn ? std::move(*conn) : qa::Connection{};
}

std::vector<fs::path> set_aside_files(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().find(".corrupt-") != std::string::npos) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// A database whose two indexes have swapped root pages: SQLite opens it
// and reads it, but the integrity check reports many problems.
void make_damaged_database(const fs::path& file) {
  cli(file,
      "PRAGMA journal_mode = WAL;"
      "CREATE TABLE t(a, b); CREATE INDEX ia ON t(a); CREATE INDEX ib ON t(b);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500)"
      " INSERT INTO t SELECT i, 1000 - i FROM n;");
  std::string pages = cli(file, "SELECT rootpage FROM sqlite_master WHERE name IN ('ia','ib') ORDER BY name;");
  auto split = pages.find('\n');
  std::string ia = pages.substr(0, split);
  std::string ib = pages.substr(split + 1, pages.find('\n', split + 1) - split - 1);
  cli(file, "PRAGMA writable_schema = ON; UPDATE sqlite_master SET rootpage = CASE name WHEN 'ia' THEN " + ib +
                " ELSE " + ia + " END WHERE name IN ('ia','ib');");
}

}  // namespace

class AccountsDb : public TempDirTest {
 protected:
  fs::path dir() const { return temp / "config"; }
  fs::path file() const { return dir() / "accounts.db"; }
};

TEST_F(AccountsDb, FirstReadWriteOpenCreatesTheSharedSchema) {
  auto ro = qa::open_read_only(dir());
  ASSERT_TRUE(ro.has_value());
  EXPECT_FALSE(ro->has_value());
  EXPECT_FALSE(fs::exists(dir())) << "the read-only open must create nothing";

  { auto conn = open_rw(dir()); }
  EXPECT_EQ(mode_of(dir()), 0700u);
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(cli(file(), "PRAGMA user_version; PRAGMA journal_mode;"), "1\nwal\n");
  EXPECT_EQ(cli(file(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid;"),
            "accounts\nactive_account\nmeta\n");
  EXPECT_EQ(cli(file(), "INSERT INTO accounts (foreign_key) VALUES ('k');"
                        "SELECT name || '|' || email || '|' || primary_org || '|' || compliance_key || '|' ||"
                        " created_at || '|' || has_valid_vorna_token || '|' || updated_at FROM accounts;"),
            "|||||0|0\n");
}

TEST_F(AccountsDb, ExistingDirectoryLosesGroupAndOtherBits) {
  fs::create_directories(dir());
  ::chmod(dir().c_str(), 0755);
  { auto conn = open_rw(dir()); }
  EXPECT_EQ(mode_of(dir()), 0700u);
}

TEST_F(AccountsDb, DamagedFileIsSetAsideOnlyOnceTheOtherProgramLetsGoOfIt) {
  fs::create_directories(dir());
  make_damaged_database(file());
  // The other program has the damaged file open, with a row of its own in
  // the write-ahead log. Moving the file under it would let it go on
  // writing into the set-aside copy, so the open waits until it lets go.
  foundation_testing::HeldProcess other({"sqlite3", file().string()});
  ASSERT_TRUE(other.started());
  other.send("PRAGMA wal_autocheckpoint = 0;\nINSERT INTO t VALUES (1, 1);\n.print holding\n");
  ASSERT_TRUE(other.wait_for("holding"));
  ASSERT_TRUE(fs::exists(file().string() + "-wal"));

  auto opening = std::async(std::launch::async, [&] { return qa::accounts_db_open(dir()); });
  EXPECT_EQ(opening.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the file was set aside while the other program still had it open";
  EXPECT_TRUE(set_aside_files(dir()).empty());
  other.send(".shell touch " + (temp / "released").string() + "\n.quit\n");
  auto conn = opening.get();
  ASSERT_TRUE(conn.has_value()) << conn.error().text();
  EXPECT_TRUE(fs::exists(temp / "released"));
  EXPECT_EQ(other.finish(), 0);
  auto healthy = qa::check_integrity(*conn);
  ASSERT_TRUE(healthy.has_value());
  EXPECT_TRUE(*healthy);
  ASSERT_TRUE(qa::set_active_account(*conn, "quarn", "K").has_value());

  // Everything the other program wrote went aside with the damaged file.
  auto aside = set_aside_files(dir());
  ASSERT_FALSE(aside.empty());
  EXPECT_EQ(cli(aside[0], "SELECT count(*) FROM t;"), "501\n");
  EXPECT_EQ(cli(file(), "SELECT name FROM sqlite_master WHERE name = 't';"), "");
  EXPECT_EQ(cli(file(), "SELECT consumer || '=' || foreign_key FROM active_account ORDER BY consumer;"),
            "__shared__=K\nquarn=K\n");

  // A later damage is set aside under another name; the first stays.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  *conn = qa::Connection{};
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file().string() + suffix);
  make_damaged_database(file());
  { auto again = open_rw(dir()); }
  std::size_t mains = 0;
  for (const auto& path : set_aside_files(dir()))
    mains += path.string().ends_with("-wal") || path.string().ends_with("-shm") ? 0 : 1;
  EXPECT_EQ(mains, 2u);
}

// Another program set the file aside its own way while this one had it
// open, and started a fresh one: the write goes to the fresh file, not into
// the copy nobody reads.
TEST_F(AccountsDb, AWriterWhoseFileWasReplacedUnderItWritesIntoTheFileNowInPlace) {
  { auto conn = open_rw(dir()); }
  ::setenv("ACCOUNTS_CHILD_DIR", dir().c_str(), 1);
  foundation_testing::HeldProcess peer(
      {foundation_testing::self_executable(), "--gtest_filter=AccountsDbChild.OpensThenWritesOnTheWord"});
  ASSERT_TRUE(peer.started());
  peer.send("open\n");
  ASSERT_TRUE(peer.wait_for("@open")) << peer.output();

  const fs::path aside = dir() / "accounts.db.corrupt-1";
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (fs::exists(file().string() + suffix)) fs::rename(file().string() + suffix, aside.string() + suffix);
  }
  {
    auto conn = open_rw(dir());
    ASSERT_TRUE(qa::set_active_account(conn, "quarn", "K").has_value());
  }

  peer.send("write\n");
  ASSERT_TRUE(peer.wait_for("@written")) << peer.output();
  EXPECT_EQ(peer.finish(), 0);
  EXPECT_EQ(cli(file(), "SELECT consumer || '=' || foreign_key FROM active_account ORDER BY consumer;"),
            "__shared__=L\ncli=L\nquarn=K\n");
  EXPECT_EQ(cli(aside, "SELECT count(*) FROM active_account;"), "0\n");
}

// Several programs find the same damaged file at once: it is set aside once,
// and every one of them writes into the one fresh file.
TEST_F(AccountsDb, OpenersMeetingADamagedFileTogetherSetItAsideOnce) {
  fs::create_directories(dir());
  make_damaged_database(file());
  ::setenv("ACCOUNTS_CHILD_DIR", dir().c_str(), 1);
  std::vector<std::unique_ptr<foundation_testing::HeldProcess>> peers;
  for (int i = 0; i < 4; ++i) {
    peers.push_back(std::make_unique<foundation_testing::HeldProcess>(std::vector<std::string>{
        foundation_testing::self_executable(), "--gtest_filter=AccountsDbChild.OpensThenWritesOnTheWord"}));
    ASSERT_TRUE(peers.back()->started());
  }
  for (auto& peer : peers) peer->send("open\n");
  for (std::size_t i = 0; i < peers.size(); ++i) {
    ASSERT_TRUE(peers[i]->wait_for("@open", std::chrono::seconds(30))) << peers[i]->output();
    peers[i]->send("write c" + std::to_string(i) + "\n");
  }
  for (auto& peer : peers) {
    EXPECT_TRUE(peer->wait_for("@written", std::chrono::seconds(30))) << peer->output();
    EXPECT_EQ(peer->finish(), 0);
  }
  std::size_t mains = 0;
  for (const auto& path : set_aside_files(dir()))
    mains += path.string().ends_with("-wal") || path.string().ends_with("-shm") ? 0 : 1;
  EXPECT_EQ(mains, 1u);
  EXPECT_EQ(cli(file(), "SELECT group_concat(consumer) FROM (SELECT consumer FROM active_account WHERE consumer "
                        "!= '__shared__' ORDER BY consumer);"),
            "c0,c1,c2,c3\n");
}

// The other process of the cases above: opens the directory when told, then
// writes its pointer ("cli" unless the word names another consumer).
TEST(AccountsDbChild, OpensThenWritesOnTheWord) {
  const char* dir = std::getenv("ACCOUNTS_CHILD_DIR");
  if (dir == nullptr) GTEST_SKIP() << "runs as the other process of the accounts tests";
  std::string word;
  std::getline(std::cin, word);
  auto conn = qa::accounts_db_open(dir);
  if (!conn) {
    std::printf("@failed to open: %s\n", conn.error().text().c_str());
    std::fflush(stdout);
    std::_Exit(2);
  }
  std::printf("@open\n");
  std::fflush(stdout);
  std::getline(std::cin, word);
  const std::string consumer = word.size() > 6 ? word.substr(6) : "cli";
  auto written = qa::set_active_account(*conn, consumer, consumer == "cli" ? "L" : consumer + "-key");
  std::printf("%s\n", written ? "@written" : ("@failed to write: " + written.error().text()).c_str());
  std::fflush(stdout);
  std::_Exit(written ? 0 : 3);
}

TEST_F(AccountsDb, FileThatIsNotADatabaseFailsAndStays) {
  fs::create_directories(dir());
  std::string noise(8192, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  std::ofstream(file(), std::ios::binary) << noise;

  auto conn = qa::accounts_db_open(dir());
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().kind, qa::AccountsErrorKind::Sqlite);
  EXPECT_EQ(conn.error().sqlite_code, foundation::sqlite::result_code::NotADatabase);
  EXPECT_TRUE(set_aside_files(dir()).empty());
  EXPECT_EQ(fs::file_size(file()), noise.size());
}

TEST_F(AccountsDb, ReadOnlyOpenRefusesANonRegularPath) {
  fs::create_directories(file());
  auto conn = qa::open_read_only(dir());
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().kind, qa::AccountsErrorKind::NotRegularFile);
  EXPECT_EQ(conn.error().text(), file().string() + " exists but is not a regular file");
}

TEST_F(AccountsDb, ActivePointerTellsTheThreeStatesApart) {
  { auto conn = open_rw(dir()); }
  cli(file(), "INSERT INTO active_account VALUES ('a', NULL), ('b', 'K'), ('c', '');");
  auto ro = qa::open_read_only(dir());
  ASSERT_TRUE(ro.has_value() && ro->has_value());
  const auto& conn = **ro;
  struct Case {
    const char* consumer;
    qa::ActivePointer expected;
  };
  for (const auto& c : {Case{"none", qa::ActivePointer::absent()}, Case{"a", qa::ActivePointer::signed_out()},
                        Case{"b", qa::ActivePointer::selected("K")}, Case{"c", qa::ActivePointer::selected("")}}) {
    auto pointer = qa::active_pointer(conn, c.consumer);
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(*pointer, c.expected) << c.consumer;
  }
}

TEST_F(AccountsDb, SignOutMovesTheSharedPointerOnlyWhenItFollowedTheConsumer) {
  struct Case {
    const char* name;
    const char* rows;  // VALUES of active_account before the sign-out
    const char* expected;
  };
  const Case cases[] = {
      {"another consumer takes over", "('quarn','K'),('__shared__','K'),('cli','L')",
       "__shared__=L\ncli=L\nquarn=NULL\n"},
      {"nobody else", "('quarn','K'),('__shared__','K')", "__shared__=NULL\nquarn=NULL\n"},
      {"shared names someone else", "('quarn','K'),('__shared__','M'),('cli','L')",
       "__shared__=M\ncli=L\nquarn=NULL\n"},
      {"no row yet", "('__shared__','K'),('cli','K')", "__shared__=K\ncli=K\nquarn=NULL\n"},
      {"already signed out", "('quarn',NULL),('__shared__','K')", "__shared__=K\nquarn=NULL\n"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir());
    { auto conn = open_rw(dir()); }
    cli(file(), std::string("INSERT INTO active_account VALUES ") + c.rows + ";");
    auto conn = open_rw(dir());
    ASSERT_TRUE(qa::sign_out_consumer(conn, "quarn").has_value()) << c.name;
    EXPECT_EQ(cli(file(), "SELECT consumer || '=' || ifnull(foreign_key, 'NULL') FROM active_account ORDER BY consumer;"),
              c.expected)
        << c.name;
  }
}

TEST_F(AccountsDb, ActiveElsewhereIgnoresTheSharedPointer) {
  auto conn = open_rw(dir());
  ASSERT_TRUE(qa::set_active_account(conn, "quarn", "K").has_value());
  auto answer = qa::is_active_elsewhere(conn, "K", "quarn");
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(*answer);
  cli(file(), "INSERT INTO active_account VALUES ('cli', 'K');");
  answer = qa::is_active_elsewhere(conn, "K", "quarn");
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(*answer);
  auto other = qa::other_active_account(conn, "quarn");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, std::optional<std::string>("K"));
}

TEST_F(AccountsDb, UpsertReplacesEveryColumnAndStampsTheTime) {
  auto conn = open_rw(dir());
  qa::AccountRecord first{"K", "Ann", "ann@example.test", "org1", "ck1", "2020", true};
  ASSERT_TRUE(qa::upsert_account(conn, first).has_value());
  auto read = qa::get_account(conn, "K");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::optional(first));

  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  qa::AccountRecord second{"K", "Bea", "", "", "ck2", "2021", false};
  ASSERT_TRUE(qa::upsert_account(conn, second).has_value());
  read = qa::get_account(conn, "K");
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, std::optional(second));
  auto stamp = std::stoll(cli(file(), "SELECT updated_at FROM accounts WHERE foreign_key = 'K';"));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, before + 60000);

  auto missing = qa::get_account(conn, "nobody");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
}

TEST_F(AccountsDb, KeysAreBoundNotSpliced) {
  auto conn = open_rw(dir());
  const std::string hostile = "x'); DROP TABLE accounts; --";
  ASSERT_TRUE(qa::upsert_account(conn, {hostile, "n", "e", "o", "c", "t", false}).has_value());
  ASSERT_TRUE(qa::set_active_account(conn, "quarn", hostile).has_value());
  auto read = qa::get_account(conn, hostile);
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->foreign_key, hostile);
  EXPECT_EQ(cli(file(), "SELECT count(*) FROM accounts;"), "1\n");
}

TEST_F(AccountsDb, ColumnOfTheWrongTypeFailsTheRead) {
  { auto conn = open_rw(dir()); }
  cli(file(), "INSERT INTO accounts (foreign_key, name) VALUES ('K', X'00ff');");
  auto ro = qa::open_read_only(dir());
  ASSERT_TRUE(ro.has_value() && ro->has_value());
  auto read = qa::get_account(**ro, "K");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, qa::AccountsErrorKind::Sqlite);
}

TEST_F(AccountsDb, WriterWaitsForTheOtherProgramsTransaction) {
  { auto conn = open_rw(dir()); }
  fs::path marker = temp / "locked";
  fs::path release = temp / "release";
  std::thread other([&] {
    cli(file(), "BEGIN IMMEDIATE;\nINSERT INTO active_account VALUES ('cli', 'L');\n.shell touch " + marker.string() +
                    "\n" + hold_until(release) + "\nCOMMIT;\n");
  });
  struct Release {
    fs::path path;
    ~Release() { std::ofstream(path).close(); }
  } release_at_end{release};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(marker) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(marker));

  // A reader is not blocked by the writer in WAL mode: it reads while the
  // other program still holds its transaction.
  {
    auto ro = qa::open_read_only(dir());
    ASSERT_TRUE(ro.has_value() && ro->has_value());
    auto pointer = qa::active_pointer(**ro, "cli");
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(*pointer, qa::ActivePointer::absent());
  }
  // A writer waits for the transaction instead of failing.
  auto writing = std::async(std::launch::async, [&] {
    auto conn = open_rw(dir());
    return qa::set_active_account(conn, "quarn", "K");
  });
  EXPECT_EQ(writing.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the write cannot finish while the other program holds its transaction";
  std::ofstream(release).close();
  auto written = writing.get();
  other.join();
  ASSERT_TRUE(written.has_value()) << written.error().text();
  EXPECT_EQ(cli(file(), "SELECT consumer || '=' || foreign_key FROM active_account ORDER BY consumer;"),
            "__shared__=K\ncli=L\nquarn=K\n");
}
