#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <vector>

#include "beneath.hpp"
#include "budget.hpp"
#include "foundation/utf8.hpp"
#include "streams.hpp"

namespace quarn_install_state::extraction::xar_cpio {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHeaderSize = 76;
constexpr std::uint64_t kMaxNameSize = 8192;
constexpr std::uint64_t kMaxLinkTarget = 8192;
constexpr std::size_t kCopyBuffer = 81920;

XarError malformed(std::string message) { return XarError{XarError::Kind::Malformed, std::move(message), {}}; }

// Reads up to `size` bytes; fewer only at the end of the stream.
std::expected<std::size_t, XarError> read_full(ByteReader& stream, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    auto got = stream.read(buffer + done, size - done);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

// Octal fields: NUL and space are skipped wherever they stand, any other
// character than an octal digit makes the field 0.
std::uint64_t octal(std::string_view field) {
  std::uint64_t value = 0;
  for (char c : field) {
    if (c == '\0' || c == ' ') continue;
    if (c < '0' || c > '7') return 0;
    value = value * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::string decoded_name(std::string_view bytes) {
  std::string text = foundation::lossy_utf8_per_subpart(bytes);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

bool same_path(const fs::path& a, const fs::path& b) {
  return a.native() == b.native() || std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// The nearest existing ancestor of the entry decides: it must resolve inside
// the destination, so that a link planted by an earlier entry is seen before
// anything is written through it.
bool contained(const fs::path& output, const fs::path& destination, const fs::path& canonical_destination) {
  fs::path probe = output.parent_path();
  for (;;) {
    struct stat info {};
    if (::lstat(probe.c_str(), &info) == 0) {
      std::error_code error;
      const fs::path canonical = fs::canonical(probe, error);
      return !error && inside(canonical, canonical_destination);
    }
    if (same_path(probe, destination) || !probe.has_parent_path() || probe.parent_path() == probe) return true;
    probe = probe.parent_path();
  }
}

struct Output {
  fs::path path;                   // under the destination as the caller passed it
  std::vector<std::string> parts;  // the same below the destination
};

// The output path of an entry name, or nothing when the name is refused.
std::optional<Output> output_path(const std::string& name, const fs::path& destination) {
  if (name.empty() || name.find('\0') != std::string::npos || name.front() == '/') return std::nullopt;
  Output out{destination, {}};
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t slash = name.find('/', start);
    const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      out.path /= part;
      out.parts.push_back(part);
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (!out.path.has_parent_path() || out.parts.empty()) return std::nullopt;
  return out;
}

// Whether a link target, taken from the folder `depth` levels below the
// destination, stays inside it.
bool target_stays_inside(std::string_view target, std::size_t depth) {
  if (target.starts_with('/')) return false;
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

class Extractor {
 public:
  Extractor(ByteReader& stream, const fs::path& destination, const fs::path& canonical, beneath::Tree& tree,
            const XarLimits& limits, std::uint64_t archive_bytes)
      : stream_(stream),
        destination_(destination),
        canonical_(canonical),
        tree_(tree),
        budget_({limits.max_payload_bytes, limits.max_ratio, limits.ratio_floor_bytes, limits.max_entries},
                archive_bytes),
        buffer_(kCopyBuffer) {}

  std::expected<CpioSummary, XarError> run() {
    for (;;) {
      char header[kHeaderSize];
      auto got = read_full(stream_, header, 6);
      if (!got) return std::unexpected(got.error());
      if (*got < 6) return std::unexpected(malformed("cpio stream ended before a header could be read"));
      if (std::string_view(header, 6) != "070707") {
        return std::unexpected(malformed("cpio entry has an invalid magic number"));
      }
      got = read_full(stream_, header + 6, kHeaderSize - 6);
      if (!got) return std::unexpected(got.error());
      if (*got < kHeaderSize - 6) return std::unexpected(malformed("cpio header was truncated"));
      const std::string_view fields(header, kHeaderSize);
      const auto mode = static_cast<std::uint32_t>(octal(fields.substr(18, 6)));
      const std::uint64_t name_size = octal(fields.substr(59, 6));
      const std::uint64_t file_size = octal(fields.substr(65, 11));
      if (name_size == 0 || name_size > kMaxNameSize) {
        return std::unexpected(malformed("cpio entry name size is out of range"));
      }
      std::string raw_name(name_size, '\0');
      got = read_full(stream_, raw_name.data(), raw_name.size());
      if (!got) return std::unexpected(got.error());
      if (*got < name_size) return std::unexpected(malformed("cpio entry name was truncated"));
      const std::string name = decoded_name(raw_name);
      if (name == "TRAILER!!!") return summary_;

      // A payload that would unpack beyond the limits is a decompression
      // bomb, whatever its entries are.
      if (!budget_.add_bytes(file_size)) {
        return std::unexpected(malformed("cpio payload is larger than the extraction limit"));
      }
      if (!budget_.add_entry()) {
        return std::unexpected(malformed("cpio payload has more entries than the extraction limit"));
      }

      const auto output = output_path(name, destination_);
      if (!output || !contained(output->path, destination_, canonical_)) {
        if (auto skipped = skip(file_size); !skipped) return std::unexpected(skipped.error());
        continue;
      }
      std::expected<void, XarError> done;
      if ((mode & 0xA000) == 0xA000) {
        done = symlink(*output, file_size);
      } else if ((mode & 0x4000) != 0) {
        done = directory(*output, file_size);
      } else if ((mode & 0x8000) != 0) {
        done = regular_file(*output, mode, file_size);
      } else {
        done = skip(file_size);
      }
      if (!done) return std::unexpected(done.error());
    }
  }

 private:
  std::expected<void, XarError> skip(std::uint64_t size) {
    while (size > 0) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer_.size()));
      auto got = read_full(stream_, buffer_.data(), chunk);
      if (!got) return std::unexpected(got.error());
      if (*got < chunk) return std::unexpected(malformed("archive ended mid-entry while skipping a refused entry"));
      size -= chunk;
    }
    return {};
  }

  // Writes go through the tree, whose every lookup the kernel keeps beneath
  // the destination: what the check above saw cannot be swapped for a link
  // out before the write.
  std::expected<void, XarError> directory(const Output& output, std::uint64_t size) {
    if (const std::error_code error = tree_.make_folder(output.parts, 0777)) {
      return std::unexpected(io_error(error.value()));
    }
    if (auto skipped = skip(size); !skipped) return skipped;
    ++summary_.directories;
    return {};
  }

  std::expected<void, XarError> regular_file(const Output& output, std::uint32_t mode, std::uint64_t size) {
    if (auto parent = tree_.parent_of(output.parts); !parent) return std::unexpected(io_error(parent.error().value()));
    // A link, file, pipe or device node in the way is replaced, as opening
    // one to write would follow it or wait for a reader; a folder, or a link
    // that leads out, makes the entry skipped.
    auto file = tree_.create_file(output.parts, 0666);
    if (!file) {
      const std::error_code& error = file.error();
      if (error == std::errc::is_a_directory || error == std::errc::cross_device_link || error.value() == ELOOP) {
        return skip(size);
      }
      return std::unexpected(io_error(error.value()));
    }
    std::uint64_t left = size;
    while (left > 0) {
      const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
      auto got = read_full(stream_, buffer_.data(), chunk);
      if (!got) return std::unexpected(got.error());
      if (*got < chunk) return std::unexpected(malformed("entry data was truncated mid-copy"));
      std::size_t written = 0;
      while (written < chunk) {
        const ssize_t n = ::write(file->get(), buffer_.data() + written, chunk - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io_error(errno));
        if (n == 0) return std::unexpected(io_error(EIO));
        written += static_cast<std::size_t>(n);
      }
      left -= chunk;
    }
    // Only the permission bits: set-user-ID, set-group-ID and sticky bits of
    // a package never reach the disk, and owners are not taken over.
    (void)::fchmod(file->get(), mode & 0777);
    ++summary_.files;
    summary_.bytes += size;
    return {};
  }

  std::expected<void, XarError> symlink(const Output& output, std::uint64_t size) {
    if (size > kMaxLinkTarget) return std::unexpected(malformed("symlink target exceeds the maximum allowed length"));
    std::string raw(size, '\0');
    auto got = read_full(stream_, raw.data(), raw.size());
    if (!got) return std::unexpected(got.error());
    if (*got < size) return std::unexpected(malformed("symlink target was truncated"));
    const std::string target = decoded_name(raw);
    if (target.empty()) return {};
    // A link whose target climbs out of the destination is refused like an
    // unsafe name: a later package would otherwise write through it.
    auto folder = tree_.real_parent(output.parts);
    if (!folder || !target_stays_inside(target, folder->size())) return {};
    if (!tree_.create_symlink(output.parts, target)) ++summary_.files;
    return {};
  }

  ByteReader& stream_;
  const fs::path& destination_;
  const fs::path& canonical_;
  beneath::Tree& tree_;
  ExtractionBudget budget_;
  std::vector<char> buffer_;
  CpioSummary summary_;
};

}  // namespace

std::expected<CpioSummary, XarError> extract_cpio_within(std::unique_ptr<ByteReader> stream,
                                                         const std::filesystem::path& destination,
                                                         const std::filesystem::path& canonical_destination,
                                                         const XarLimits& limits, std::uint64_t archive_bytes) {
  auto root = beneath::open_folder(canonical_destination);
  if (!root) return std::unexpected(io_error(root.error().value()));
  beneath::Tree tree(std::move(*root));
  Extractor extractor(*stream, destination, canonical_destination, tree, limits, archive_bytes);
  return extractor.run();
}

std::expected<CpioSummary, XarError> extract_cpio_odc(std::unique_ptr<ByteReader> stream,
                                                      const std::filesystem::path& destination,
                                                      const std::filesystem::path& canonical_destination,
                                                      const XarLimits& limits) {
  return extract_cpio_within(std::move(stream), destination, canonical_destination, limits, 0);
}

}  // namespace quarn_install_state::extraction::xar_cpio
