#include "quarn_releases_core/download_urls.hpp"

#include <gtest/gtest.h>

namespace quarn_releases_core {
namespace {

TEST(DownloadUrls, PreReleaseVersionsUseTheirOwnBase) {
  EXPECT_EQ(download_base_url("6000.1.0b3"), download_base_url("6000.2.0a7"));
  EXPECT_NE(download_base_url("2022.3.10f1"), download_base_url("6000.1.0b3"));
  EXPECT_EQ(download_base_url("2022.3.10f1"), download_base_url("2022.3.10A1"));  // only lower case counts
}

TEST(DownloadUrls, PlainHttpMovesToHttpsExceptLoopback) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://cdn.example/a.zip?x=1", "https://cdn.example/a.zip?x=1"},
      {"HTTP://cdn.example:8080/a", "https://cdn.example:8080/a"},
      {"http://localhost/a", "http://localhost/a"},
      {"http://LocalHost:99/a", "http://LocalHost:99/a"},
      {"http://127.0.0.1:5000/a", "http://127.0.0.1:5000/a"},
      {"http://127.9.9.9/a", "http://127.9.9.9/a"},
      {"http://[::1]:80/a", "http://[::1]:80/a"},
      {"http://128.0.0.1/a", "https://128.0.0.1/a"},
      {"https://cdn.example/a", "https://cdn.example/a"},
      {"file:///tmp/a.zip", "file:///tmp/a.zip"},
      {"not a url", "not a url"},
      {"http://", "http://"},
      {"http://10.0.0.1/x", "https://10.0.0.1/x"},
      {"http://localhost.example/x", "https://localhost.example/x"},
      {"http://user@localhost/x", "http://user@localhost/x"},
      {"ftp://example.com/x", "ftp://example.com/x"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(upgrade_to_https(in), out) << in;
}

}  // namespace
}  // namespace quarn_releases_core
