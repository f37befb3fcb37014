#include "unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <set>

#include "budget.hpp"

namespace quarn_install_state::extraction {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBlock = 1 << 20;

ExtractionError failed(std::string message) {
  return ExtractionError{ExtractionError::Kind::Failed, std::move(message), {}, {}};
}

ExtractionError io(std::error_code error) { return ExtractionError{ExtractionError::Kind::Io, {}, {}, error}; }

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

// The text of a name the archive stores: its UTF-8 form whatever the
// program's locale, else its bytes as stored; nothing when it has neither.
std::optional<std::string> stored_text(const char* utf8, const char* raw) {
  if (utf8 != nullptr) return std::string(utf8);
  if (raw != nullptr) return std::string(raw);
  return std::nullopt;
}

// The library turns stored names into the text of the thread's locale; the
// program sets none, so the extracting thread reads them as UTF-8 for the
// time of one extraction (only this thread: the program's locale stays).
class Utf8NamesOnThisThread {
 public:
  Utf8NamesOnThisThread() : utf8_(::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{})) {
    if (utf8_ != locale_t{}) previous_ = ::uselocale(utf8_);
  }
  ~Utf8NamesOnThisThread() {
    if (utf8_ == locale_t{}) return;
    ::uselocale(previous_);
    ::freelocale(utf8_);
  }
  Utf8NamesOnThisThread(const Utf8NamesOnThisThread&) = delete;
  Utf8NamesOnThisThread& operator=(const Utf8NamesOnThisThread&) = delete;

 private:
  locale_t utf8_;
  locale_t previous_{};
};

bool leads_out(const std::error_code& error) {
  return error == std::errc::cross_device_link || error.value() == ELOOP;
}

class Unpacker {
 public:
  Unpacker(archive* reader, beneath::Tree& tree, const ExtractionLimits& limits, std::uint64_t archive_size)
      : reader_(reader),
        tree_(tree),
        limits_(limits),
        budget_({limits.max_total_bytes, limits.max_ratio, limits.ratio_floor_bytes, limits.max_entries},
                archive_size),
        deadline_(std::chrono::steady_clock::now() + limits.time_limit) {}

  // An unsafe member or a limit passed; what was written is taken back.
  bool refused() const { return refused_; }

  std::expected<void, ExtractionError> member(archive_entry* entry) {
    if (std::chrono::steady_clock::now() >= deadline_) return timed_out();
    const auto name = stored_text(archive_entry_pathname_utf8(entry), archive_entry_pathname(entry));
    if (!budget_.add_entry()) return refuse_plain("archive holds more members than the extraction limit");
    if (!name) return refuse("(a name that cannot be read)", "its name cannot be read");
    const auto parts = member_components(*name);
    if (!parts) return refuse(*name, "its name leaves the destination");
    if (parts->empty()) return skip_data();
    const std::string key = beneath::joined(*parts);
    if (auto through = behind_link(*parts)) return refuse(*name, "it lies behind the link " + *through);

    if (archive_entry_hardlink(entry) != nullptr || archive_entry_hardlink_utf8(entry) != nullptr) {
      const auto link = stored_text(archive_entry_hardlink_utf8(entry), archive_entry_hardlink(entry));
      const auto target = link ? member_components(*link) : std::nullopt;
      if (!target || target->empty()) return refuse(*name, "it links to a name outside the destination");
      if (auto through = behind_link(*target)) return refuse(*name, "it links through the link " + *through);
      links_.erase(key);
      if (auto charged = charge_declared(entry); !charged) return charged;
      if (const std::error_code error = tree_.create_hardlink(*parts, *target)) {
        if (leads_out(error)) return refuse(*name, "it links through an existing link that leads out");
        return std::unexpected(io(error));
      }
      return skip_data();
    }

    switch (archive_entry_filetype(entry)) {
      case AE_IFCHR:
      case AE_IFBLK: return refuse(*name, "device nodes are not installed");
      case AE_IFLNK: return symlink(*name, *parts, entry);
      case AE_IFDIR: {
        links_.erase(key);
        if (const std::error_code error = tree_.make_folder(*parts, (archive_entry_perm(entry) & 0777) | 0700)) {
          return written_failure(*name, error);
        }
        return skip_data();
      }
      case AE_IFREG: links_.erase(key); return regular_file(*name, *parts, entry);
      default:
        // Named pipes and sockets have no place in an installed program.
        if (auto charged = charge_declared(entry); !charged) return charged;
        return skip_data();
    }
  }

 private:
  std::expected<void, ExtractionError> refuse(const std::string& name, const std::string& why) {
    return refuse_plain("refusing to extract the archive: member \"" + name + "\" is unsafe: " + why);
  }

  std::expected<void, ExtractionError> refuse_plain(std::string message) {
    refused_ = true;
    return std::unexpected(failed(std::move(message)));
  }

  std::expected<void, ExtractionError> timed_out() {
    return std::unexpected(ExtractionError{ExtractionError::Kind::TimedOut, {}, limits_.time_limit, {}});
  }

  std::expected<void, ExtractionError> read_failure() {
    return std::unexpected(failed(std::string("the archive could not be checked: ") + archive_error_string(reader_)));
  }

  std::expected<void, ExtractionError> written_failure(const std::string& name, const std::error_code& error) {
    if (leads_out(error)) return refuse(name, "an existing link on its way leads out of the destination");
    return std::unexpected(io(error));
  }

  // The first link member of this archive that the path would pass through.
  std::optional<std::string> behind_link(const std::vector<std::string>& parts) const {
    for (std::size_t count = 1; count < parts.size(); ++count) {
      const std::string prefix = beneath::joined(std::span(parts).first(count));
      if (links_.contains(prefix)) return prefix;
    }
    return std::nullopt;
  }

  std::expected<void, ExtractionError> skip_data() {
    if (archive_read_data_skip(reader_) < ARCHIVE_WARN) return read_failure();
    return {};
  }

  std::expected<void, ExtractionError> charge(std::uint64_t bytes) {
    if (!budget_.add_bytes(bytes)) {
      return refuse_plain("refusing to extract the archive: its content is larger than the extraction limit");
    }
    return {};
  }

  std::expected<void, ExtractionError> charge_declared(archive_entry* entry) {
    if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) <= 0) return {};
    return charge(static_cast<std::uint64_t>(archive_entry_size(entry)));
  }

  // A link stays inside when its target, taken from the folder the link
  // really lies in, never climbs above the destination.
  std::expected<void, ExtractionError> symlink(const std::string& name, const std::vector<std::string>& parts,
                                               archive_entry* entry) {
    const auto target = stored_text(archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
    if (!target || target->empty()) return refuse(name, "its link target cannot be read");
    if (target->front() == '/') return refuse(name, "its link target leaves the destination");
    auto folder = tree_.real_parent(parts);
    if (!folder) return written_failure(name, folder.error());
    std::size_t depth = folder->size();
    std::string_view rest = *target;
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      if (part == "..") {
        if (depth == 0) return refuse(name, "its link target leaves the destination");
        --depth;
      } else if (!part.empty() && part != ".") {
        ++depth;
      }
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    links_.insert(beneath::joined(parts));
    if (const std::error_code error = tree_.create_symlink(parts, *target)) return written_failure(name, error);
    return skip_data();
  }

  // Counts what the member unpacks to, its declared size or what its data
  // really holds, whichever is larger, so that neither a lying header nor a
  // sparse giant passes; and writes it.
  std::expected<void, ExtractionError> regular_file(const std::string& name, const std::vector<std::string>& parts,
                                                    archive_entry* entry) {
    std::uint64_t logical =
        archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 ? static_cast<std::uint64_t>(archive_entry_size(entry)) : 0;
    if (auto over = charge(logical); !over) return over;
    // Only the permission bits: set-user-ID, set-group-ID and sticky bits
    // never reach the disk, and owners are not taken over.
    auto file = tree_.create_file(parts, archive_entry_perm(entry) & 0777);
    if (!file) return written_failure(name, file.error());
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    std::uint64_t seen = 0;
    for (std::uint64_t blocks = 0;; ++blocks) {
      const int rc = archive_read_data_block(reader_, &block, &size, &offset);
      if (rc == ARCHIVE_EOF) break;
      if (rc < ARCHIVE_WARN) return read_failure();
      if ((blocks & 63) == 63 && std::chrono::steady_clock::now() >= deadline_) return timed_out();
      const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
      if (end > seen) seen = end;
      if (seen > logical) {
        if (auto over = charge(seen - logical); !over) return over;
        logical = seen;
      }
      const char* bytes = static_cast<const char*>(block);
      std::size_t done = 0;
      while (done < size) {
        const ssize_t n = ::pwrite(file->get(), bytes + done, size - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(io(std::error_code(errno, std::generic_category())));
        if (n == 0) return std::unexpected(io(std::make_error_code(std::errc::io_error)));
        done += static_cast<std::size_t>(n);
      }
    }
    // A sparse member may end in a hole that no block covers.
    if (logical > seen && ::ftruncate(file->get(), static_cast<off_t>(logical)) != 0) {
      return std::unexpected(io(std::error_code(errno, std::generic_category())));
    }
    return {};
  }

  archive* reader_;
  beneath::Tree& tree_;
  const ExtractionLimits& limits_;
  ExtractionBudget budget_;
  std::chrono::steady_clock::time_point deadline_;
  std::set<std::string> links_;
  bool refused_ = false;
};

}  // namespace

bool lies_inside(const fs::path& path, const fs::path& root) { return parts_beneath(path, root, false).has_value(); }

std::optional<std::vector<std::string>> parts_beneath(const fs::path& path, const fs::path& root, bool allow_root) {
  std::error_code error;
  const fs::path canonical_root = fs::canonical(root, error);
  if (error || !path.has_filename()) return std::nullopt;
  const std::string leaf = path.filename().string();
  if (leaf == "." || leaf == "..") return std::nullopt;
  const fs::path folder = fs::weakly_canonical(path.parent_path().empty() ? fs::path(".") : path.parent_path(), error);
  if (error) return std::nullopt;
  if (allow_root && folder / leaf == canonical_root) return std::vector<std::string>{};
  if (!component_prefix(folder, canonical_root)) return std::nullopt;
  std::vector<std::string> parts;
  for (const fs::path& part : folder.lexically_relative(canonical_root)) {
    if (!part.empty() && part != ".") parts.push_back(part.string());
  }
  parts.push_back(leaf);
  return parts;
}

std::expected<void, ExtractionError> unpack_archive(const fs::path& archive_path, ArchiveKind kind,
                                                    beneath::Tree& tree, const ExtractionLimits& limits) {
  std::error_code error;
  const auto archive_size = fs::file_size(archive_path, error);
  if (error) return std::unexpected(io(error));

  const Utf8NamesOnThisThread utf8_names;
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  if (kind == ArchiveKind::Zip) {
    archive_read_support_format_zip(reader.get());
  } else {
    // The compressions an editor archive comes in, each decoded by the
    // library itself: no outside program is started for them.
    archive_read_support_filter_xz(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_bzip2(reader.get());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_filter_lzma(reader.get());
    archive_read_support_format_tar(reader.get());
  }
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), kReadBlock) != ARCHIVE_OK) {
    return std::unexpected(failed(std::string("the archive could not be checked: ") + archive_error_string(reader.get())));
  }
  Unpacker unpacker(reader.get(), tree, limits, archive_size);
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(reader.get(), &entry);
    if (rc == ARCHIVE_EOF) return {};
    if (rc < ARCHIVE_WARN) {
      return std::unexpected(
          failed(std::string("the archive could not be checked: ") + archive_error_string(reader.get())));
    }
    if (auto done = unpacker.member(entry); !done) {
      if (unpacker.refused()) tree.take_back();
      return done;
    }
  }
}

}  // namespace quarn_install_state::extraction
