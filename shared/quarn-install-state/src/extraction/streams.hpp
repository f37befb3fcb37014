#pragma once

#include <zlib.h>

#include <memory>
#include <vector>

#include "quarn_install_state/xar_cpio.hpp"

namespace quarn_install_state::extraction::xar_cpio {

// An open file descriptor, closed when the last reader over it goes away.
class FileHandle {
 public:
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

XarError io_error(int code);
XarError stream_error(std::string message);

// Exactly `size` bytes of the file from its current position.
class LimitedFileReader final : public ByteReader {
 public:
  LimitedFileReader(std::shared_ptr<FileHandle> file, std::uint64_t size) : file_(std::move(file)), left_(size) {}
  std::expected<std::size_t, XarError> read(char* buffer, std::size_t size) override;

 private:
  std::shared_ptr<FileHandle> file_;
  std::uint64_t left_;
};

// Inflates one zlib (RFC 1950) or gzip (RFC 1952) stream.
class InflateReader final : public ByteReader {
 public:
  enum class Format { Zlib, Gzip };
  InflateReader(std::unique_ptr<ByteReader> source, Format format);
  ~InflateReader() override;
  std::expected<std::size_t, XarError> read(char* buffer, std::size_t size) override;

 private:
  std::unique_ptr<ByteReader> source_;
  z_stream zs_{};
  bool initialised_ = false;
  bool finished_ = false;
  bool source_done_ = false;
  std::vector<char> input_;
};

// Yields a few bytes taken earlier, then the rest of the stream.
class PrefixedReader final : public ByteReader {
 public:
  PrefixedReader(std::string prefix, std::unique_ptr<ByteReader> rest)
      : prefix_(std::move(prefix)), rest_(std::move(rest)) {}
  std::expected<std::size_t, XarError> read(char* buffer, std::size_t size) override;

 private:
  std::string prefix_;
  std::size_t taken_ = 0;
  std::unique_ptr<ByteReader> rest_;
};

// extract_cpio_odc for a payload read from a package file of
// `archive_bytes` (0 when unknown), which the ratio limit is taken against.
std::expected<CpioSummary, XarError> extract_cpio_within(std::unique_ptr<ByteReader> stream,
                                                         const std::filesystem::path& destination,
                                                         const std::filesystem::path& canonical_destination,
                                                         const XarLimits& limits, std::uint64_t archive_bytes);

}  // namespace quarn_install_state::extraction::xar_cpio
