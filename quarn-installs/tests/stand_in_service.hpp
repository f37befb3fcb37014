#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "quarn_installs/transfer.hpp"
#include "quarn_testing/http_server.hpp"

// A stand-in download service on 127.0.0.1: one file with an ETag and a
// Last-Modified date, Range and If-Range, 200/206/416 answers, and a fault
// that the next answer carries (a drop after N bytes, a trickle, a stall).
namespace installs_test {

struct StandInFile {
  std::mutex mutex;
  std::string body;
  std::string etag = "\"v1\"";
  std::string last_modified = "Wed, 16 Dec 2026 10:00:00 GMT";
  bool send_etag = true;
  bool accept_ranges = true;
  std::function<void(quarn_testing::HttpResponse&)> fault;  // applied once, to the next answer

  void replace(std::string new_body, std::string new_etag, std::string new_modified) {
    std::lock_guard lock(mutex);
    body = std::move(new_body);
    etag = std::move(new_etag);
    last_modified = std::move(new_modified);
  }
};

inline quarn_testing::HttpResponse answer(StandInFile& file, const quarn_testing::HttpRequest& request) {
  std::lock_guard lock(file.mutex);
  quarn_testing::HttpResponse response;
  if (file.send_etag) response.headers.emplace_back("ETag", file.etag);
  response.headers.emplace_back("Last-Modified", file.last_modified);
  if (file.accept_ranges) response.headers.emplace_back("Accept-Ranges", "bytes");
  const auto range = request.header("Range");
  const auto if_range = request.header("If-Range");
  const bool current = !if_range || *if_range == file.etag || *if_range == file.last_modified;
  std::size_t first = 0;
  if (range && current && std::sscanf(range->c_str(), "bytes=%zu-", &first) == 1) {
    if (first >= file.body.size()) {
      response.status = 416;
      response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(file.body.size()));
    } else {
      response.status = 206;
      response.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" +
                                                         std::to_string(file.body.size() - 1) + "/" +
                                                         std::to_string(file.body.size()));
      response.body = file.body.substr(first);
    }
  } else {
    response.body = file.body;
  }
  if (request.method != "HEAD" && file.fault) {
    file.fault(response);
    file.fault = nullptr;
  }
  return response;
}

inline void serve(quarn_testing::HttpTestServer& server, const std::string& path, std::shared_ptr<StandInFile> file) {
  for (const char* method : {"GET", "HEAD"})
    server.route(method, path, [file](const quarn_testing::HttpRequest& request) { return answer(*file, request); });
}

// A body whose bytes differ at every offset, so a splice at the wrong place shows.
inline std::string pattern(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

inline quarn_installs::TransferOutcome wait_outcome(quarn_installs::TransferHandle& handle,
                                                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto outcome = quarn_installs::poll_transfer(handle)) return *outcome;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::unexpected(std::string("test: no outcome in time"));
}

}  // namespace installs_test
