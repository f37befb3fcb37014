#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "quarn_auth_broker_client/linux_peer.hpp"
#include "quarn_testing/stand_in_broker.hpp"
#include "foundation_testing/temp_dir.hpp"

extern char** environ;

namespace qb = quarn_auth_broker_client;
namespace lp = quarn_auth_broker_client::linux_peer;
namespace fs = std::filesystem;
using foundation_testing::TempDirTest;
using namespace std::chrono_literals;

namespace {

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

std::uint64_t own_start_time() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  return lp::stat_start_time(line).value();
}

pid_t spawn(std::string program, std::vector<std::string> args) {
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

void reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status;
  ::waitpid(pid, &status, 0);
}

}  // namespace

class LinuxPeer : public TempDirTest {};

TEST_F(LinuxPeer, InspectorNamesTheRealBrokerProcess) {
  quarn_testing::StandInBroker broker(temp.path(), "{}");
  int fd = connect_to(broker.socket());
  auto info = lp::LinuxPeerInspector().inspect(fd);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->pid, broker.pid());
  EXPECT_EQ(info->socket_path, std::optional<std::string>(broker.socket()));

  auto verdict = lp::inspect_process(info->pid, info->pidfd ? info->pidfd->fd() : -1, {});
  EXPECT_TRUE(verdict.process_identified);
  EXPECT_TRUE(verdict.start_time.has_value());
  ASSERT_TRUE(verdict.command_name.has_value());
  EXPECT_NE(verdict.command_name->find("python"), std::string::npos);
  EXPECT_EQ(verdict.mechanism, info->pidfd ? qb::PinMechanism::Pidfd : qb::PinMechanism::StartTime);
  // The stand-in broker runs under python, whose executable has no signature section.
  EXPECT_EQ(verdict.kind, qb::VerdictKind::Unsigned);

  auto decision = qb::broker_trust_decision({}, info);
  EXPECT_EQ(decision.anchor, qb::TrustAnchor::Signature);
  EXPECT_FALSE(decision.would_trust);
  EXPECT_TRUE(qb::decision_text(decision).starts_with("anchor=signature verdict=unsigned mechanism="));
  EXPECT_TRUE(qb::decision_text(decision).ends_with(" wouldTrust=false"));
  ::close(fd);
  EXPECT_FALSE(lp::LinuxPeerInspector().inspect(-1).has_value());
}

TEST_F(LinuxPeer, ProcessThatIsGoneOrWasReplaced) {
  pid_t pid = spawn("/bin/true", {});
  int status;
  ::waitpid(pid, &status, 0);
  auto verdict = lp::inspect_process(pid, -1, {});
  EXPECT_EQ(verdict.kind, qb::VerdictKind::Unverifiable);
  EXPECT_EQ(verdict.reason, "gone");
  EXPECT_EQ(verdict.mechanism, qb::PinMechanism::StartTime);
  EXPECT_FALSE(verdict.process_identified);

  auto decision = qb::broker_trust_decision({}, std::nullopt);
  EXPECT_EQ(qb::decision_text(decision), "anchor=none verdict=unverifiable reason=\"gone\" wouldTrust=false");

  // An executable changed after its process started.
  fs::path copy = temp / "sleeper";
  fs::copy_file("/bin/sleep", copy);
  pid_t sleeper = spawn(copy.string(), {"5"});
  // Changed only once the copy runs, and a few clock ticks after it started.
  auto deadline = std::chrono::steady_clock::now() + 60s;
  std::error_code ignored;
  while (fs::read_symlink("/proc/" + std::to_string(sleeper) + "/exe", ignored) != fs::canonical(copy) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(50ms);
  ::chmod(copy.c_str(), 0700);
  auto changed = lp::inspect_process(sleeper, -1, {});
  reap(sleeper);
  EXPECT_EQ(changed.kind, qb::VerdictKind::Unverifiable);
  EXPECT_EQ(changed.reason, "changed-since-exec");
  EXPECT_TRUE(changed.process_identified);
}

TEST_F(LinuxPeer, ExecutableFileChecks) {
  std::uint64_t start = own_start_time();
  // A file made after this process started counts as changed since exec. The
  // start time has a resolution of one clock tick (plus one of slack), so let
  // a few ticks pass first.
  std::this_thread::sleep_for(50ms);
  fs::path fresh = temp.write_file("fresh", "x");
  int fd = ::open(fresh.c_str(), O_RDONLY);
  EXPECT_EQ(lp::check_executable_file(fd, start), std::optional<std::string>("changed-since-exec"));
  // ...but not once it has no links left.
  ::unlink(fresh.c_str());
  EXPECT_EQ(lp::check_executable_file(fd, start), std::nullopt);
  ::close(fd);

  int dir = ::open(temp.path().c_str(), O_RDONLY | O_DIRECTORY);
  EXPECT_EQ(lp::check_executable_file(dir, start), std::optional<std::string>("filesystem"));
  ::close(dir);

  int unsealed = static_cast<int>(::syscall(SYS_memfd_create, "probe", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  ASSERT_GE(unsealed, 0);
  ASSERT_TRUE(qb::memfd_device().has_value());
  EXPECT_EQ(lp::check_executable_file(unsealed, start), std::optional<std::string>("unsealed"));
  ASSERT_EQ(::fcntl(unsealed, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE), 0);
  EXPECT_EQ(lp::check_executable_file(unsealed, start), std::nullopt) << "a sealed memory file passes at once";
  ::close(unsealed);

  int exe = ::open("/bin/sh", O_RDONLY);
  EXPECT_EQ(lp::check_executable_file(exe, start), std::nullopt);
  ::close(exe);
}

TEST_F(LinuxPeer, MapsScanTable) {
  struct stat exe {};
  ASSERT_EQ(::stat("/bin/sh", &exe), 0);
  fs::path foreign = temp.write_file("libforeign.so", "x");
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  fs::path writable = temp.write_file("libwritable.so", "x");
  ::chmod(writable.c_str(), 0775);
  auto line = [](const fs::path& path, const char* perms = "r-xp", std::optional<ino_t> inode = std::nullopt) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    char dev[32];
    std::snprintf(dev, sizeof dev, "%02x:%02x", major(st.st_dev), minor(st.st_dev));
    return std::string("7f00-7f01 ") + perms + " 00000000 " + dev + " " + std::to_string(inode.value_or(st.st_ino)) +
           "   " + path.string() + "\n";
  };
  struct Case {
    std::string maps;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"7ffd-7ffe r-xp 00000000 00:00 0   [vdso]\n" + line("/bin/sh"), std::nullopt},
      {"55aa-55ab r-xp 00000000 00:00 0   [heap]\n", "anonymous"},
      {"55aa-55ab rw-p 00000000 00:00 0   [heap]\n", std::nullopt},
      {line(foreign), "not-root-owned"},
      {line(writable), "writable"},
      {line(writable, "r-xp", 12345), "replaced"},
      {"7f00-7f01 r-xp 00000000 zz:01 77   /x\n", "unreadable"},
      {"7f00-7f01 r-xp\n", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lp::scan_maps(c.maps, major(exe.st_dev), minor(exe.st_dev), exe.st_ino), c.reason) << c.maps;
}

TEST_F(LinuxPeer, VerdictTextForms) {
  qb::ExecutableSignatureVerdict signed_record;
  signed_record.kind = qb::ExecutableSignatureVerdict::Kind::Signed;
  signed_record.key_id = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  signed_record.payload = vorna_elf_signature::payload::Payload{{{"product", "cli"}}};
  EXPECT_EQ(qb::verdict_text(lp::verdict_from_signature(signed_record, qb::PinMechanism::Pidfd)),
            "verdict=signed key=00112233445566778899aabbccddeeff product=cli mechanism=pidfd");
  signed_record.payload = vorna_elf_signature::payload::Payload{};
  EXPECT_EQ(qb::verdict_text(lp::verdict_from_signature(signed_record, qb::PinMechanism::None)),
            "verdict=signed key=00112233445566778899aabbccddeeff product=");

  qb::PeerVerdict v;
  v.kind = qb::VerdictKind::Invalid;
  v.reason = "bad \"x\"\t\\";
  v.product = "a b\x01";
  v.maps = {qb::MapsOutcome::State::Fail, "not-root-owned"};
  EXPECT_EQ(qb::verdict_text(v),
            R"(verdict=invalid reason="bad \"x\"\u{9}\\" product=a\x20b\u{1} maps=fail:not-root-owned)");
  qb::PeerVerdict socket_activated;
  socket_activated.reason = "socket-activated";
  EXPECT_EQ(qb::verdict_text(socket_activated), R"(verdict=unverifiable reason="socket-activated")");

  qb::ExecutableSignatureVerdict mismatch;
  mismatch.kind = qb::ExecutableSignatureVerdict::Kind::Invalid;
  mismatch.invalid_reason = qb::ExecutableSignatureVerdict::InvalidReason::SignatureMismatch;
  EXPECT_EQ(lp::verdict_from_signature(mismatch, qb::PinMechanism::None).reason, "the signature does not match the file");
  qb::ExecutableSignatureVerdict large;
  large.kind = qb::ExecutableSignatureVerdict::Kind::TooLarge;
  EXPECT_EQ(qb::verdict_text(lp::verdict_from_signature(large, qb::PinMechanism::StartTime)),
            R"(verdict=unverifiable reason="too-large" mechanism=starttime)");
}

TEST_F(LinuxPeer, VerdictTextCopiesInvalidUtf8UnchangedAndEscapesOnlyRealCharacters) {
  struct Case {
    std::string_view reason, product, text;
  } cases[] = {
      {"a\xC0\xA2" "b", "p", "verdict=invalid reason=\"a\xC0\xA2" "b\" product=p"},
      {"\xC0\x8A", "\xC0\xA0x", "verdict=invalid reason=\"\xC0\x8A\" product=\xC0\xA0x"},
      {"\x85|\xC2\x85", "\xE2\x80 \xC2\x9F", "verdict=invalid reason=\"\x85|\\u{85}\" product=\xE2\x80\\x20\\u{9f}"},
      {"\xED\xA0\x80\xF4\x90\x80\x80", "\xFF", "verdict=invalid reason=\"\xED\xA0\x80\xF4\x90\x80\x80\" product=\xFF"},
  };
  for (const auto& c : cases) {
    qb::PeerVerdict v;
    v.kind = qb::VerdictKind::Invalid;
    v.reason = std::string(c.reason);
    v.product = std::string(c.product);
    EXPECT_EQ(qb::verdict_text(v), c.text) << testing::PrintToString(std::string(c.reason));
  }
}

TEST_F(LinuxPeer, SocketAddressPath) {
  EXPECT_EQ(qb::socket_address_path(std::string_view("\0abstract", 9)), "");
  EXPECT_EQ(qb::socket_address_path(std::string_view("/run/x\0junk", 11)), "/run/x");
}
