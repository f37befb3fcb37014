#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "quarn_install_state/extraction.hpp"

namespace quarn_install_state::extraction {
namespace {

namespace fs = std::filesystem;

ExtractionError failed(std::string message) {
  return ExtractionError{ExtractionError::Kind::Failed, std::move(message), {}, {}};
}

bool component_prefix(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Splits a member name into its components: "." and empty ones dropped;
// nothing when the name is absolute or climbs with "..".
std::optional<std::vector<std::string>> member_components(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

class Checker {
 public:
  Checker(const fs::path& target, const fs::path& canonical_target, const ExtractionLimits& limits,
          std::uint64_t archive_size)
      : target_(target), canonical_(canonical_target), limits_(limits), archive_size_(archive_size) {}

  std::expected<void, ExtractionError> member(archive* reader, archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw != nullptr ? raw : "";
    if (++entries_ > limits_.max_entries) return std::unexpected(failed("archive holds more members than the extraction limit"));
    const auto parts = member_components(name);
    if (!parts) return refuse(name, "its name leaves the destination");
    if (parts->empty()) return skip_data(reader);
    if (auto through = behind_link(*parts)) return refuse(name, "it lies behind the link " + *through);
    if (!on_disk_inside(*parts)) return refuse(name, "an existing link on its way leads out of the destination");

    if (const char* hardlink = archive_entry_hardlink(entry)) {
      const auto target = member_components(hardlink);
      if (!target || target->empty()) return refuse(name, "it links to a name outside the destination");
      if (auto through = behind_link(*target)) return refuse(name, "it links through the link " + *through);
      if (!on_disk_inside(*target)) return refuse(name, "it links through an existing link that leads out");
    }
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFCHR || type == AE_IFBLK) return refuse(name, "device nodes are not installed");
    if (type == AE_IFLNK) {
      links_.insert(joined(*parts, parts->size()));
    } else {
      // A later member of the same name replaces the link.
      links_.erase(joined(*parts, parts->size()));
    }
    return count_data(reader, entry);
  }

 private:
  std::expected<void, ExtractionError> refuse(const std::string& name, const std::string& why) {
    return std::unexpected(failed("refusing to extract the archive: member \"" + name + "\" is unsafe: " + why));
  }

  // The first link member of this archive that the path would pass through.
  std::optional<std::string> behind_link(const std::vector<std::string>& parts) const {
    for (std::size_t count = 1; count < parts.size(); ++count) {
      const std::string prefix = joined(parts, count);
      if (links_.contains(prefix)) return prefix;
    }
    return std::nullopt;
  }

  // Every folder already on disk that the member would be written through,
  // and a link already standing at its own place, must resolve inside the
  // destination.
  bool on_disk_inside(const std::vector<std::string>& parts) {
    fs::path path = target_;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      path /= parts[i];
      const std::string key = path.native();
      if (const auto known = verdicts_.find(key); known != verdicts_.end()) {
        if (!known->second.inside) return false;
        if (!known->second.exists) return true;
        continue;
      }
      struct stat info {};
      Verdict verdict{};
      verdict.exists = ::lstat(path.c_str(), &info) == 0;
      if (verdict.exists) {
        std::error_code error;
        const fs::path resolved = fs::canonical(path, error);
        // A dangling link would be followed by some tools when writing.
        verdict.inside = !error ? component_prefix(resolved, canonical_) : !S_ISLNK(info.st_mode);
      } else {
        verdict.inside = true;
      }
      verdicts_.emplace(key, verdict);
      if (!verdict.inside) return false;
      if (!verdict.exists) return true;
    }
    return true;
  }

  std::expected<void, ExtractionError> skip_data(archive* reader) {
    (void)archive_read_data_skip(reader);
    return {};
  }

  // Counts what the member unpacks to: its declared size or what its data
  // really holds, whichever is larger, so that neither a lying header nor a
  // sparse giant passes.
  std::expected<void, ExtractionError> count_data(archive* reader, archive_entry* entry) {
    std::uint64_t logical = archive_entry_size_is_set(entry) ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    if (auto over = add(logical); !over) return over;
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t seen = 0;
    for (;;) {
      const int rc = archive_read_data_block(reader, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) {
        return std::unexpected(failed(std::string("the archive could not be checked: ") + archive_error_string(reader)));
      }
      const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
      if (end > seen) seen = end;
      if (seen > logical) {
        if (auto over = add(seen - logical); !over) return over;
        logical = seen;
      }
    }
    return {};
  }

  std::expected<void, ExtractionError> add(std::uint64_t bytes) {
    total_ += bytes;
    if (total_ < bytes || total_ > limits_.max_total_bytes ||
        (total_ > limits_.ratio_floor_bytes && total_ / limits_.max_ratio > archive_size_)) {
      return std::unexpected(failed("refusing to extract the archive: its content is larger than the extraction limit"));
    }
    return {};
  }

  struct Verdict {
    bool exists = false;
    bool inside = true;
  };

  const fs::path& target_;
  const fs::path& canonical_;
  const ExtractionLimits& limits_;
  std::uint64_t archive_size_;
  std::uint64_t total_ = 0;
  std::uint64_t entries_ = 0;
  std::set<std::string> links_;
  std::unordered_map<std::string, Verdict> verdicts_;
};

}  // namespace

bool lies_inside(const fs::path& path, const fs::path& root) {
  std::error_code error;
  const fs::path canonical_root = fs::canonical(root, error);
  if (error || !path.has_filename()) return false;
  const std::string leaf = path.filename().string();
  if (leaf == "." || leaf == "..") return false;
  const fs::path folder = fs::weakly_canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), error);
  if (error) return false;
  return component_prefix(folder, canonical_root);
}

std::expected<void, ExtractionError> check_archive(const fs::path& archive_path, ArchiveKind kind,
                                                   const fs::path& target, const ExtractionLimits& limits) {
  std::error_code error;
  const fs::path canonical = fs::canonical(target, error);
  if (error) return std::unexpected(ExtractionError{ExtractionError::Kind::Io, {}, {}, error});
  const auto archive_size = fs::file_size(archive_path, error);
  if (error) return std::unexpected(ExtractionError{ExtractionError::Kind::Io, {}, {}, error});

  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  if (kind == ArchiveKind::Zip) {
    archive_read_support_format_zip(reader.get());
  } else {
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 65536) != ARCHIVE_OK) {
    return std::unexpected(failed(std::string("the archive could not be checked: ") + archive_error_string(reader.get())));
  }
  Checker checker(target, canonical, limits, archive_size);
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) {
      return std::unexpected(
          failed(std::string("the archive could not be checked: ") + archive_error_string(reader.get())));
    }
    if (auto verdict = checker.member(reader.get(), entry); !verdict) return verdict;
  }
}

}  // namespace quarn_install_state::extraction
