#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "quarn_store/config_dir.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/single_instance.hpp"

namespace si = quarn_zeph::single_instance;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = si::SingleInstanceOutcome::Kind;

namespace {

class SingleInstanceTest : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);
    ::setenv("TMPDIR", (temp.path() / "tmp").c_str(), 1);
    ::unsetenv("VELTRANE_ENV_SLOT");
    fs::create_directories(temp.path() / "tmp");
    fs::create_directories(config_dir());
  }
  fs::path config_dir() const { return *quarn_store::app_config_dir(); }
  std::string lock_target() const {
    std::error_code error;
    return fs::read_symlink(config_dir() / si::kLockLink, error).string();
  }
  std::string own_target() const { return si::host_name() + "-" + std::to_string(::getpid()); }

  // A stand-in primary that listens and never accepts: a private socket
  // folder named `name` with matching cookie links, and `SingletonSocket`
  // pointing at it. Returns the listening socket.
  int listen_without_accepting(const std::string& name, int backlog, sockaddr_un& address) const {
    const fs::path folder = temp.path() / "tmp" / name;
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    address = {};
    address.sun_family = AF_UNIX;
    const std::string path = (folder / "SS").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener, backlog), 0);
    EXPECT_EQ(::symlink(path.c_str(), (config_dir() / si::kSocketLink).c_str()), 0);
    EXPECT_EQ(::symlink("cookie", (config_dir() / si::kCookieLink).c_str()), 0);
    EXPECT_EQ(::symlink("cookie", (folder / si::kCookieLink).c_str()), 0);
    return listener;
  }
};

// A process that is surely gone: a child that has been reaped.
int dead_pid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace

TEST_F(SingleInstanceTest, APrimaryServesForwardedArgumentLists) {
  auto outcome = si::acquire();
  ASSERT_EQ(outcome.kind, Kind::Primary);
  EXPECT_EQ(lock_target(), own_target());
  const fs::path socket_path = fs::read_symlink(config_dir() / si::kSocketLink);
  EXPECT_EQ(socket_path.filename(), "SS");
  EXPECT_TRUE(socket_path.parent_path().filename().string().starts_with("quarn-zeph-"));
  EXPECT_EQ(fs::read_symlink(config_dir() / si::kCookieLink), fs::read_symlink(socket_path.parent_path() / si::kCookieLink));
  EXPECT_EQ(fs::read_symlink(config_dir() / si::kCookieLink).string().size(), 32u);

  ASSERT_TRUE(si::forward_to_primary(config_dir(), {"quarn", "--projectPath", "/p q", "caf\xC3\xA9"}));
  auto [kind, arguments] = outcome.forwarded_args.try_recv();
  for (int i = 0; i < 200 && kind == si::ForwardedArgsReceiver::TryRecv::Empty; ++i) {
    std::this_thread::sleep_for(5ms);
    std::tie(kind, arguments) = outcome.forwarded_args.try_recv();
  }
  ASSERT_TRUE(arguments);
  EXPECT_EQ(*arguments, (si::ArgList{"quarn", "--projectPath", "/p q", "caf\xC3\xA9"}));

  si::release();
  EXPECT_FALSE(fs::is_symlink(config_dir() / si::kLockLink));
  EXPECT_FALSE(fs::is_symlink(config_dir() / si::kSocketLink));
  EXPECT_FALSE(fs::exists(socket_path.parent_path())) << "the private folder goes with the release";
}

TEST_F(SingleInstanceTest, StaleLocksAreTakenOverOnTheSecondAttempt) {
  struct Case { std::string target; };
  const Case cases[] = {{"another-host.invalid-" + std::to_string(::getpid())},
                        {si::host_name() + "-" + std::to_string(dead_pid())},
                        {"no pid here"}};
  for (const Case& c : cases) {
    ASSERT_EQ(::symlink(c.target.c_str(), (config_dir() / si::kLockLink).c_str()), 0);
    // Each case runs the acquisition in a child: the lock state is once per process.
    const pid_t child = ::fork();
    if (child == 0) {
      const auto outcome = si::acquire();
      ::_exit(outcome.kind == Kind::Primary && lock_target() == own_target() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.target;
    ::unlink((config_dir() / si::kLockLink).c_str());
  }
}

TEST_F(SingleInstanceTest, ALockNamingTheOwnPidIsRetriedForHalfASecond) {
  ASSERT_EQ(::symlink(own_target().c_str(), (config_dir() / si::kLockLink).c_str()), 0);
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = si::acquire();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.kind, Kind::Primary);
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 10s) << "bounded, with room for a loaded machine";
  EXPECT_EQ(lock_target(), own_target());
  EXPECT_TRUE(fs::is_symlink(config_dir() / si::kSocketLink)) << "taken over with a server";
}

TEST_F(SingleInstanceTest, ALiveOwnerThatNeverAnswersIsLeftAloneWithinTheAckLimit) {
  // A "primary" that accepts the connection and then hangs.
  sockaddr_un address{};
  const int listener = listen_without_accepting("quarn-zeph-hung", 4, address);
  const std::string owner = si::host_name() + "-1";  // init is alive
  ASSERT_EQ(::symlink(owner.c_str(), (config_dir() / si::kLockLink).c_str()), 0);

  si::Timing timing;
  timing.ack_deadline = 300ms;
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = si::acquire(timing);
  EXPECT_EQ(outcome.kind, Kind::Primary);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_EQ(lock_target(), owner) << "a live owner's lock stays";
  ::close(listener);
}

TEST_F(SingleInstanceTest, AForwardToAPrimaryThatStoppedAcceptingEndsAtTheLimit) {
  // A listener that never accepts: its queue holds one connection, after
  // which a blocking connect would wait for ever.
  sockaddr_un address{};
  const int listener = listen_without_accepting("quarn-zeph-stuck", 0, address);
  std::vector<int> queued;
  for (int i = 0; i < 4; ++i) {
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(client);
      break;
    }
    queued.push_back(client);
  }
  ASSERT_FALSE(queued.empty());

  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(si::forward_to_primary(config_dir(), {"q"}, 300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  for (const int client : queued) ::close(client);
  ::close(listener);
}

TEST_F(SingleInstanceTest, TheForwardStopsAtTamperedLinksAndFolders) {
  auto outcome = si::acquire();
  ASSERT_EQ(outcome.kind, Kind::Primary);
  const fs::path folder = fs::read_symlink(config_dir() / si::kSocketLink).parent_path();
  ASSERT_TRUE(si::forward_to_primary(config_dir(), {"q"})) << "the untouched set-up forwards";

  const std::string cookie = fs::read_symlink(config_dir() / si::kCookieLink);
  fs::remove(config_dir() / si::kCookieLink);
  fs::create_symlink("0000", config_dir() / si::kCookieLink);
  EXPECT_FALSE(si::forward_to_primary(config_dir(), {"q"})) << "cookie mismatch";
  fs::remove(config_dir() / si::kCookieLink);
  fs::create_symlink(cookie, config_dir() / si::kCookieLink);

  ::chmod(folder.c_str(), 0720);
  EXPECT_FALSE(si::forward_to_primary(config_dir(), {"q"})) << "group-writable socket folder";
  ::chmod(folder.c_str(), 0700);

  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(si::forward_to_primary(config_dir(), {"q"})) << "socket folder of another owner";
  ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
  EXPECT_TRUE(si::forward_to_primary(config_dir(), {"q"}));
}

TEST_F(SingleInstanceTest, AfterTheReleaseAcquireTouchesNoLink) {
  si::release();
  const std::string other = "elsewhere.invalid-42";
  ASSERT_EQ(::symlink(other.c_str(), (config_dir() / si::kLockLink).c_str()), 0);
  const auto outcome = si::acquire();
  EXPECT_EQ(outcome.kind, Kind::Primary);
  EXPECT_EQ(lock_target(), other);
  EXPECT_FALSE(fs::is_symlink(config_dir() / si::kSocketLink));
  EXPECT_EQ(si::lock_state(), si::LockState::Released);
}

TEST_F(SingleInstanceTest, ATooLongSocketPathLeavesAPrimaryWithoutAServer) {
  const fs::path deep = temp.path() / std::string(100, 'd');
  fs::create_directories(deep);
  ::setenv("TMPDIR", deep.c_str(), 1);
  auto outcome = si::acquire();
  EXPECT_EQ(outcome.kind, Kind::Primary);
  EXPECT_EQ(lock_target(), own_target());
  EXPECT_FALSE(si::forward_to_primary(config_dir(), {"q"}));
  EXPECT_EQ(outcome.forwarded_args.try_recv().first, si::ForwardedArgsReceiver::TryRecv::Disconnected);
}

TEST(ReadFrame, LimitsTheSizeAndTheTime) {
  struct Case { std::string sent; bool close_after; bool ok; std::string frame; };
  const std::string limit(65'536, 'a');
  const Case cases[] = {
      {limit, true, true, limit},
      {limit + "a", true, false, ""},
      {std::string(65'500, 'a') + "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\nrest", false, true,
       std::string(65'500, 'a') + "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"},
      {"[\"a\"]\nignored", false, true, "[\"a\"]\n"},
      {"", true, true, ""},
      {"no end", false, false, ""},
  };
  for (const Case& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::thread writer([&] {
      std::string_view rest = c.sent;
      while (!rest.empty()) {
        const ssize_t n = ::send(pair[1], rest.data(), std::min<std::size_t>(rest.size(), 4096), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
      if (c.close_after) ::shutdown(pair[1], SHUT_WR);
    });
    const auto frame = si::read_frame(pair[0], 300ms, 65'536);
    writer.join();
    EXPECT_EQ(frame.has_value(), c.ok) << c.sent.substr(0, 10) << " " << c.sent.size();
    if (frame && c.ok) {
      EXPECT_EQ(*frame, c.frame) << c.sent.size();
    }
    if (!frame && c.close_after) {
      EXPECT_EQ(frame.error().detail, "frame exceeds the maximum size");
    }
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

TEST(ForwardedArgs, EncodeAndParse) {
  EXPECT_EQ(si::encode_forwarded_args({"q", "a \"b\"", ""}), "[\"q\",\"a \\\"b\\\"\",\"\"]");
  EXPECT_EQ(si::parse_forwarded_args(" [\"q\",\"x\"]\n"), (si::ArgList{"q", "x"}));
  EXPECT_TRUE(si::parse_forwarded_args("[\"q\",1]").empty());
  EXPECT_TRUE(si::parse_forwarded_args("{\"a\":1}").empty());
  EXPECT_TRUE(si::parse_forwarded_args("[\"unterminated").empty());
  EXPECT_EQ(si::make_cookie().size(), 32u);
}

TEST_F(SingleInstanceTest, ASilentClientGetsAckAndIsDroppedAtTheDeadline) {
  const fs::path path = temp.path() / "s";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.string().size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  auto [sender, receiver] = zeph_scheduler::channel::unbounded<si::ArgList>();
  std::thread(si::serve_forwarded_args, listener, ::geteuid(), sender, 300ms).detach();

  const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const auto start = std::chrono::steady_clock::now();
  char buffer[16];
  ASSERT_EQ(::recv(client, buffer, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(buffer, 4), "ACK\n");
  EXPECT_EQ(::recv(client, buffer, sizeof buffer, 0), 0) << "closed at the deadline";
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 10s) << "bounded, with room for a loaded machine";
  EXPECT_EQ(receiver.try_recv().first, si::ForwardedArgsReceiver::TryRecv::Empty);
  ::close(client);
}
