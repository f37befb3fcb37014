#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

// Flat installer packages: a xar container whose Payload member is a
// (compressed) cpio archive in the portable ASCII format. Read in-process,
// streamed from the file through the decoders into the extractor.
namespace quarn_install_state::extraction::xar_cpio {

struct XarError {
  enum class Kind : std::uint8_t { NotXar, Malformed, Io };
  Kind kind = Kind::Io;
  std::string message;  // Malformed: the reason; Io: the error's text
  std::error_code io;   // Io: the operating-system error, when there is one

  std::string text() const;
};

// Counters of a finished extraction.
struct CpioSummary {
  std::uint64_t files = 0;        // regular files written and symbolic links created
  std::uint64_t directories = 0;  // directory entries processed
  std::uint64_t bytes = 0;        // bytes of regular-file content written
};

// A sequential byte source. read() returns the number of bytes read, 0 only
// at the end of the stream, or the error (an operating-system error, or a
// decompression error with its text).
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual std::expected<std::size_t, XarError> read(char* buffer, std::size_t size) = 0;
};

// Limits against decompression bombs: the inflated table of contents, and the
// entry data of a payload (written or skipped alike), also as a ratio to the
// package file's size once past the floor, as for every other format.
struct XarLimits {
  std::size_t max_toc_bytes = 256u << 20;
  std::uint64_t max_payload_bytes = 64ull << 30;
  std::uint64_t max_entries = 2'000'000;
  std::uint64_t max_ratio = 1000;
  std::uint64_t ratio_floor_bytes = 256ull << 20;
};

// Extracts the Payload member of the xar archive at `archive` under
// `destination` (created when missing).
std::expected<CpioSummary, XarError> extract_xar(const std::filesystem::path& archive,
                                                 const std::filesystem::path& destination,
                                                 const XarLimits& limits = {});

// Writes the entries of an odc cpio stream under `destination` (as the
// caller passed it), never outside `canonical_destination`.
std::expected<CpioSummary, XarError> extract_cpio_odc(std::unique_ptr<ByteReader> stream,
                                                      const std::filesystem::path& destination,
                                                      const std::filesystem::path& canonical_destination,
                                                      const XarLimits& limits = {});

struct PayloadLocation {
  std::uint64_t offset = 0;  // from the start of the heap
  std::uint64_t size = 0;    // archived (stored) bytes
  std::string encoding_style;
};

// Finds the Payload member in the zlib-compressed table of contents.
std::expected<PayloadLocation, std::string> find_payload_in_toc(std::string_view compressed_toc,
                                                               std::size_t max_toc_bytes = XarLimits{}.max_toc_bytes);

// Resolves XML entity and character references.
std::string decode_xml_entities(std::string_view text);

// The leading characters of a tag's text up to the first white space.
std::string_view tag_name_token(std::string_view tag);

// A gzip decoder over the stream when its first two bytes are the gzip
// magic, else the stream itself (with the peeked bytes put back).
std::expected<std::unique_ptr<ByteReader>, XarError> gzip_or_plain(std::unique_ptr<ByteReader> stream);

}  // namespace quarn_install_state::extraction::xar_cpio
