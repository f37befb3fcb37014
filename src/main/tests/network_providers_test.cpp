#include "quarn_zeph/network_providers.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "quarn_net/net.hpp"
#include "quarn_net/proxy.hpp"
#include "quarn_store/config_dir.hpp"
#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"
#include "quarn_testing/http_server.hpp"
#include "foundation_testing/temp_dir.hpp"
#include "quarn_zeph/services_config.hpp"

namespace fs = std::filesystem;
namespace main_ = quarn_zeph::main;
namespace sc = quarn_zeph::services_config;

namespace {

class NetworkProviders : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    ::setenv("HOME", (temp / "home").c_str(), 1);
    // The machine-wide configuration of these cases lives in the temporary folder.
    ::setenv("CONFIG_PATH", (temp / "machine").c_str(), 1);
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy",
                             "NO_PROXY", "no_proxy", "VORNA_PROXY", "VORNA_PROXYSERVER", "VORNA_NOPROXY"})
      ::unsetenv(name);
  }
  void machine_config(std::string_view text) { (void)temp.write_file("machine/services-config.json", text); }
};

std::string user_agent(const quarn_testing::HttpTestServer& server) {
  quarn_net::Request request;
  request.url = server.url("/ua");
  const auto response = quarn_net::send(request);
  if (!response) return "failed: " + response.error().message;
  return std::string(response->body.begin(), response->body.end());
}

}  // namespace

// The networking component builds its clients on the first request with the
// product token of that moment, so each reading runs in a process of its own
// (every case does).
void echo_user_agent(quarn_testing::HttpTestServer& server) {
  server.route("GET", "/ua", [](const quarn_testing::HttpRequest& request) {
    return quarn_testing::HttpResponse{.body = request.header("User-Agent").value_or("")};
  });
}

TEST_F(NetworkProviders, BeforeTheCallTheUserAgentIsTheComponentsDefault) {
  quarn_testing::HttpTestServer server;
  echo_user_agent(server);
  EXPECT_EQ(user_agent(server), "quarn-net/4.0.3");
}

TEST_F(NetworkProviders, AfterTheCallTheUserAgentNamesTheProgram) {
  quarn_testing::HttpTestServer server;
  echo_user_agent(server);
  EXPECT_FALSE(main_::install_network_providers());
  EXPECT_EQ(user_agent(server), "quarn-zeph/4.0.3");
  EXPECT_TRUE(main_::install_network_providers()) << "the second call reports the first";
  EXPECT_TRUE(quarn_net::product_proxy_switch()) << "NO_PROXY is honoured";
}

TEST(DisableProxyAutoconfig, CountsAsTrueByTheTruthinessOfItsValue) {
  struct Case {
    const char* document;
    bool disabled;
  };
  const Case cases[] = {
      {R"({"disableProxyAutoconfig": true})", true},   {R"({"disableProxyAutoconfig": false})", false},
      {R"({"disableProxyAutoconfig": "false"})", true}, {R"({"disableProxyAutoconfig": ""})", false},
      {R"({"disableProxyAutoconfig": 0})", false},      {R"({"disableProxyAutoconfig": -2})", true},
      {R"({"disableProxyAutoconfig": 0.0})", false},    {R"({"disableProxyAutoconfig": 0.5})", true},
      {R"({"disableProxyAutoconfig": []})", true},      {R"({"disableProxyAutoconfig": {}})", true},
      {R"({"disableProxyAutoconfig": null})", false},   {R"({"other": true})", false},
      {R"([{"disableProxyAutoconfig": true}])", false},
  };
  for (const Case& c : cases) {
    const auto value = quarn_store::parse_json(c.document);
    ASSERT_TRUE(value) << c.document;
    EXPECT_EQ(main_::disables_proxy_autoconfig(&*value), c.disabled) << c.document;
  }
  EXPECT_FALSE(main_::disables_proxy_autoconfig(nullptr)) << "no configuration";
}

TEST_F(NetworkProviders, TheMachineWideStringFalseSwitchesAutoconfigurationOff) {
  machine_config(R"({"disableProxyAutoconfig": "false"})");
  EXPECT_FALSE(quarn_net::proxy_autoconfig_disabled());
  (void)main_::install_network_providers();
  EXPECT_TRUE(quarn_net::proxy_autoconfig_disabled());
}

TEST_F(NetworkProviders, AZeroLeavesAutoconfigurationOn) {
  machine_config(R"({"disableProxyAutoconfig": 0})");
  (void)main_::install_network_providers();
  EXPECT_FALSE(quarn_net::proxy_autoconfig_disabled());
}

TEST_F(NetworkProviders, WithoutAMachineWideFileAutoconfigurationStaysOn) {
  (void)main_::install_network_providers();
  EXPECT_FALSE(quarn_net::proxy_autoconfig_disabled());
}

TEST_F(NetworkProviders, TheProxyDocumentIsTheStoresProxyDocument) {
  const auto config = quarn_store::app_config_dir();
  ASSERT_TRUE(config);
  ASSERT_TRUE(quarn_store::write_document(*config, "proxy",
                                          quarn_store::Json{{"url", "http://settings.corp:8080"}, {"noProxy", "corp"}}));
  EXPECT_EQ(quarn_net::proxy_for_url("https://api.example.com/"), std::nullopt) << "before the call";
  (void)main_::install_network_providers();
  const auto chosen = quarn_net::proxy_for_url("https://api.example.com/");
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->url, "http://settings.corp:8080");
  EXPECT_EQ(chosen->source, quarn_net::ProxySource::Settings);
  EXPECT_EQ(quarn_net::proxy_for_url("https://wiki.corp/"), std::nullopt);
}

TEST_F(NetworkProviders, TheMachineWideFileIsTrustedOnlyWhenNoUserCouldHaveWrittenIt) {
  using Kind = sc::ServicesConfigState::Kind;
  fs::permissions(temp.path(), fs::perms(0755));
  struct Case {
    const char* name;
    const char* content;
    unsigned mode;
    uid_t owner;
    Kind kind;
  };
  const Case cases[] = {
      {"root-0644", R"({"b":1,"a":2})", 0644, 0, Kind::Applied},
      {"root-0600", "[1,2]", 0600, 0, Kind::Applied},
      {"group-writable", "{}", 0664, 0, Kind::Untrusted},
      {"other-writable", "{}", 0646, 0, Kind::Untrusted},
      {"user-owned", "{}", 0644, 65534, Kind::Untrusted},
      {"not-json", "{", 0644, 0, Kind::InvalidJson},
  };
  for (const Case& c : cases) {
    const fs::path file = temp.write_file(std::string("t/") + c.name + "/services-config.json", c.content);
    fs::permissions(file, fs::perms(c.mode));
    ASSERT_EQ(::chown(file.c_str(), c.owner, 0), 0);
    EXPECT_EQ(sc::load_file(file, true).kind, c.kind) << c.name;
  }
  const fs::path good = temp / "t" / "root-0644" / "services-config.json";
  EXPECT_EQ(sc::load_file(temp / "t" / "none" / "services-config.json", true).kind, Kind::NotFound);
  fs::create_directories(temp / "t" / "hard");
  fs::create_hard_link(good, temp / "t" / "hard" / "services-config.json");
  EXPECT_EQ(sc::load_file(good, true).kind, Kind::Untrusted) << "a second name";
  fs::remove(temp / "t" / "hard" / "services-config.json");
  ASSERT_EQ(sc::load_file(good, true).kind, Kind::Applied);
  fs::create_directories(temp / "t" / "file-link");
  fs::create_symlink(good, temp / "t" / "file-link" / "services-config.json");
  EXPECT_EQ(sc::load_file(temp / "t" / "file-link" / "services-config.json", true).kind, Kind::Untrusted);
  fs::create_directory_symlink(temp / "t" / "root-0644", temp / "t" / "folder-link");
  EXPECT_EQ(sc::load_file(temp / "t" / "folder-link" / "services-config.json", true).kind, Kind::Untrusted);
  EXPECT_EQ(sc::load_file(temp / "t" / "folder-link" / "services-config.json", false).kind, Kind::Applied)
      << "the override reads without the tests";
}

TEST(OnlineSampler, AnyRouteCountsAndNoDatagramLeaves) {
  // A UDP socket on loopback that would see any datagram the sampler sent.
  const int listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const unsigned short port = ntohs(address.sin_port);

  EXPECT_TRUE(main_::sample_online_with({"127.0.0.1", "::1", port}));
  EXPECT_TRUE(main_::sample_online_with({"not an address", "::1", port})) << "IPv4 fails, IPv6 answers";
  EXPECT_FALSE(main_::sample_online_with({"not an address", "not either", port}));
  char byte = 0;
  EXPECT_EQ(::recv(listener, &byte, 1, MSG_DONTWAIT), -1);
  EXPECT_EQ(errno, EAGAIN) << "nothing was sent";
  ::close(listener);
}

TEST(OnlineSampler, AMachineWithoutRoutesIsOffline) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // A network namespace of its own has a loopback that is down and no route.
    char answer = ::unshare(CLONE_NEWNET) != 0 ? 'r' : (main_::sample_online() ? '1' : '0');
    (void)!::write(pipe_fds[1], &answer, 1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  char answer = 'x';
  (void)!::read(pipe_fds[0], &answer, 1);
  ::close(pipe_fds[0]);
  ::waitpid(pid, nullptr, 0);
  if (answer == 'r') GTEST_SKIP() << "this machine refuses a new network namespace (unshare)";
  EXPECT_EQ(answer, '0');
}
