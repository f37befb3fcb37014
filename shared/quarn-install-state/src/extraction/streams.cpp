#include "streams.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quarn_install_state::extraction::xar_cpio {

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

XarError io_error(int code) {
  const std::error_code error(code, std::generic_category());
  return XarError{XarError::Kind::Io, error.message(), error};
}

XarError stream_error(std::string message) { return XarError{XarError::Kind::Io, std::move(message), {}}; }

std::string XarError::text() const { return message; }

std::expected<std::size_t, XarError> LimitedFileReader::read(char* buffer, std::size_t size) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, size));
  if (want == 0) return 0;
  for (;;) {
    const ssize_t got = ::read(file_->fd(), buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(io_error(errno));
    left_ -= static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }
}

InflateReader::InflateReader(std::unique_ptr<ByteReader> source, Format format)
    : source_(std::move(source)), input_(65536) {
  initialised_ = inflateInit2(&zs_, format == Format::Zlib ? MAX_WBITS : 16 + MAX_WBITS) == Z_OK;
}

InflateReader::~InflateReader() {
  if (initialised_) inflateEnd(&zs_);
}

std::expected<std::size_t, XarError> InflateReader::read(char* buffer, std::size_t size) {
  if (!initialised_) return std::unexpected(stream_error("could not set up the decompressor"));
  if (finished_ || size == 0) return 0;
  zs_.next_out = reinterpret_cast<Bytef*>(buffer);
  zs_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
  for (;;) {
    if (zs_.avail_in == 0 && !source_done_) {
      auto got = source_->read(input_.data(), input_.size());
      if (!got) return std::unexpected(got.error());
      if (*got == 0) source_done_ = true;
      zs_.next_in = reinterpret_cast<Bytef*>(input_.data());
      zs_.avail_in = static_cast<uInt>(*got);
    }
    const uInt before = zs_.avail_out;
    const int rc = inflate(&zs_, Z_NO_FLUSH);
    const std::size_t produced = before - zs_.avail_out;
    if (rc == Z_STREAM_END) {
      finished_ = true;
      return produced;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return std::unexpected(stream_error(zs_.msg != nullptr ? zs_.msg : "corrupt deflate stream"));
    }
    if (produced > 0) return produced;
    if (source_done_ && zs_.avail_in == 0) return std::unexpected(stream_error("unexpected end of file"));
  }
}

std::expected<std::size_t, XarError> PrefixedReader::read(char* buffer, std::size_t size) {
  if (taken_ < prefix_.size()) {
    const std::size_t n = std::min(size, prefix_.size() - taken_);
    std::memcpy(buffer, prefix_.data() + taken_, n);
    taken_ += n;
    return n;
  }
  return rest_->read(buffer, size);
}

std::expected<std::unique_ptr<ByteReader>, XarError> gzip_or_plain(std::unique_ptr<ByteReader> stream) {
  std::string peeked;
  char buffer[2];
  while (peeked.size() < 2) {
    auto got = stream->read(buffer, 2 - peeked.size());
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    peeked.append(buffer, *got);
  }
  auto rest = std::make_unique<PrefixedReader>(peeked, std::move(stream));
  if (peeked == "\x1f\x8b") return std::make_unique<InflateReader>(std::move(rest), InflateReader::Format::Gzip);
  return rest;
}

}  // namespace quarn_install_state::extraction::xar_cpio
