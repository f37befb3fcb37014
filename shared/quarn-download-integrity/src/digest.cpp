#include "quarn_download_integrity/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/ascii.hpp"
#include "foundation/hex.hpp"
#include "quarn_download_integrity/integrity.hpp"

namespace quarn_download_integrity::digest {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

const EVP_MD* evp_for(std::string_view lowered) {
  if (lowered == "md5") return EVP_md5();
  if (lowered == "sha1") return EVP_sha1();
  if (lowered == "sha256") return EVP_sha256();
  if (lowered == "sha384") return EVP_sha384();
  if (lowered == "sha512") return EVP_sha512();
  return nullptr;
}

std::unexpected<DigestError> io_error(int error) {
  return std::unexpected(DigestError{DigestError::Kind::Io, {}, std::error_code(error, std::generic_category())});
}

// Reads the whole file into `digest`. Reading and hashing take turns on two
// buffers: while one chunk is hashed on this thread, a reader thread fills
// the other, so a large file costs about the hashing alone. A file that fits
// one chunk is read here, without the thread.
std::expected<void, DigestError> hash_overlapped(int fd, Digest& digest) {
  std::vector<std::uint8_t> buffers[2] = {std::vector<std::uint8_t>(kChunk), std::vector<std::uint8_t>(kChunk)};
  const auto fill = [fd](std::vector<std::uint8_t>& buffer) -> std::expected<std::size_t, int> {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      const ssize_t got = ::read(fd, buffer.data() + filled, buffer.size() - filled);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(errno);
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    return filled;
  };
  const auto first = fill(buffers[0]);
  if (!first) return io_error(first.error());
  digest.update(std::span(buffers[0].data(), *first));
  if (*first < kChunk) return {};

  struct Slot {
    bool full = false;
    std::size_t size = 0;
    int error = 0;
  };
  std::mutex mutex;
  std::condition_variable changed;
  Slot slots[2];
  const auto read_into = [&](int index) {
    const auto got = fill(buffers[index]);
    {
      std::lock_guard lock(mutex);
      slots[index] = Slot{true, got.value_or(0), got ? 0 : got.error()};
    }
    changed.notify_all();
    return got && *got == kChunk;
  };
  std::thread reader;
  try {
    reader = std::thread([&] {
      for (int index = 0; read_into(index); index ^= 1) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return !slots[index ^ 1].full; });
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: read and hash in turn.
    for (;;) {
      const auto got = fill(buffers[0]);
      if (!got) return io_error(got.error());
      digest.update(std::span(buffers[0].data(), *got));
      if (*got < kChunk) return {};
    }
  }
  std::expected<void, DigestError> result;
  for (int index = 0;; index ^= 1) {
    Slot slot;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slots[index].full; });
      slot = slots[index];
    }
    if (slot.error != 0) {
      result = io_error(slot.error);
      break;
    }
    digest.update(std::span(buffers[index].data(), slot.size));
    {
      std::lock_guard lock(mutex);
      slots[index].full = false;
    }
    changed.notify_all();
    if (slot.size < kChunk) break;
  }
  reader.join();
  return result;
}

struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string DigestError::text() const {
  if (kind == Kind::UnsupportedAlgorithm) {
    return "Unsupported hash algorithm \"" + algorithm + "\". Expected md5, sha1, sha256, sha384, or sha512.";
  }
  return io.message();
}

struct Digest::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{nullptr, EVP_MD_CTX_free};
  const EVP_MD* md = nullptr;
  std::uint64_t length = 0;
};

Digest::Digest(std::unique_ptr<State> state) : state_(std::move(state)) {}
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

std::expected<Digest, DigestError> Digest::start(std::string_view algorithm) {
  const EVP_MD* md = evp_for(foundation::ascii_lowercase(algorithm));
  if (md == nullptr) {
    return std::unexpected(DigestError{DigestError::Kind::UnsupportedAlgorithm, std::string(algorithm), {}});
  }
  auto state = std::make_unique<State>();
  state->md = md;
  state->context.reset(EVP_MD_CTX_new());
  if (!state->context || EVP_DigestInit_ex(state->context.get(), md, nullptr) != 1) return io_error(ENOMEM);
  return Digest(std::move(state));
}

void Digest::update(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size());
  state_->length += bytes.size();
}

std::expected<void, DigestError> Digest::update_from_file(int fd, std::uint64_t length) {
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk)));
  std::uint64_t offset = 0;
  while (offset < length) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length - offset, buffer.size()));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return io_error(errno);
    if (got == 0) return io_error(EIO);  // the file is shorter than the bytes to feed
    update(std::span(buffer.data(), static_cast<std::size_t>(got)));
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

std::uint64_t Digest::length() const { return state_->length; }

std::string Digest::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->context.get(), digest, &size);
  EVP_DigestInit_ex(state_->context.get(), state_->md, nullptr);
  state_->length = 0;
  return foundation::hex_lower(std::span<const std::uint8_t>(digest, size));
}

struct BackgroundDigest::State {
  static constexpr std::size_t kBuffer = std::size_t{1} << 20;
  static constexpr std::size_t kBuffers = 4;

  explicit State(Digest started) : digest(std::move(started)) {}
  ~State() {
    {
      std::lock_guard lock(mutex);
      closing = true;
    }
    changed.notify_all();
    if (worker.joinable()) worker.join();
  }

  // Hands the filled buffer to the worker (or hashes it here without one).
  void hand_over() {
    if (current.empty()) return;
    if (!worker.joinable()) {
      digest.update(current);
      current.clear();
      return;
    }
    std::unique_lock lock(mutex);
    queued.push_back(std::move(current));
    changed.notify_all();
    changed.wait(lock, [&] { return !spare.empty() || queued.size() + (busy ? 1 : 0) < kBuffers; });
    if (!spare.empty()) {
      current = std::move(spare.back());
      spare.pop_back();
    }
    current.clear();
  }

  // Until everything handed over is hashed.
  void drain() {
    hand_over();
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return queued.empty() && !busy; });
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return !queued.empty() || closing; });
      if (queued.empty()) return;
      std::vector<std::uint8_t> next = std::move(queued.front());
      queued.pop_front();
      busy = true;
      lock.unlock();
      digest.update(next);
      lock.lock();
      busy = false;
      next.clear();
      spare.push_back(std::move(next));
      changed.notify_all();
    }
  }

  Digest digest;
  std::vector<std::uint8_t> current;  // being filled by the caller
  std::uint64_t length = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::vector<std::uint8_t>> queued;
  std::vector<std::vector<std::uint8_t>> spare;
  bool busy = false;
  bool closing = false;
  std::thread worker;
};

BackgroundDigest::BackgroundDigest(std::unique_ptr<State> state) : state_(std::move(state)) {}
BackgroundDigest::BackgroundDigest(BackgroundDigest&&) noexcept = default;
BackgroundDigest& BackgroundDigest::operator=(BackgroundDigest&&) noexcept = default;
BackgroundDigest::~BackgroundDigest() = default;

std::expected<BackgroundDigest, DigestError> BackgroundDigest::start(std::string_view algorithm) {
  auto digest = Digest::start(algorithm);
  if (!digest) return std::unexpected(digest.error());
  auto state = std::make_unique<State>(std::move(*digest));
  state->current.reserve(State::kBuffer);
  try {
    state->worker = std::thread([raw = state.get()] { raw->run(); });
  } catch (const std::system_error&) {
    // Hashed on the caller's thread instead.
  }
  return BackgroundDigest(std::move(state));
}

void BackgroundDigest::update(std::span<const std::uint8_t> bytes) {
  State& state = *state_;
  state.length += bytes.size();
  while (!bytes.empty()) {
    if (state.current.capacity() < State::kBuffer) state.current.reserve(State::kBuffer);
    const std::size_t room = State::kBuffer - state.current.size();
    const std::size_t taken = std::min(room, bytes.size());
    state.current.insert(state.current.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    bytes = bytes.subspan(taken);
    if (state.current.size() == State::kBuffer) state.hand_over();
  }
}

std::expected<void, DigestError> BackgroundDigest::update_from_file(int fd, std::uint64_t length) {
  state_->drain();
  auto fed = state_->digest.update_from_file(fd, length);
  if (fed) state_->length += length;
  return fed;
}

std::uint64_t BackgroundDigest::length() const { return state_->length; }

std::string BackgroundDigest::finish() {
  state_->drain();
  state_->length = 0;
  return state_->digest.finish();
}

std::expected<std::string, DigestError> digest_file(std::string_view algorithm, const std::filesystem::path& path) {
  auto digest = Digest::start(algorithm);
  if (!digest) return std::unexpected(digest.error());
  FileCloser file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return io_error(errno);
  ::posix_fadvise(file.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (auto read = hash_overlapped(file.fd, *digest); !read) return std::unexpected(read.error());
  return digest->finish();
}

}  // namespace quarn_download_integrity::digest
