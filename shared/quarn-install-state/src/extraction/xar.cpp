#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "foundation/hex.hpp"
#include "foundation/unicode_space.hpp"
#include "foundation/utf8.hpp"
#include "streams.hpp"

namespace quarn_install_state::extraction::xar_cpio {
namespace {

constexpr std::uint64_t kFixedHeader = 28;
constexpr std::uint64_t kMaxCompressedToc = 67'108'864;

XarError malformed(std::string message) { return XarError{XarError::Kind::Malformed, std::move(message), {}}; }

std::uint64_t big_endian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
  return value;
}

// An unsigned decimal: an optional "+", digits only, within 64 bits; any
// other text reads 0.
std::uint64_t read_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

std::size_t code_points(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return count;
}

std::optional<std::string> resolve_reference(std::string_view name) {
  if (name == "lt") return "<";
  if (name == "gt") return ">";
  if (name == "quot") return "\"";
  if (name == "apos") return "'";
  if (name == "amp") return "&";
  if (!name.starts_with('#')) return std::nullopt;
  name.remove_prefix(1);
  int base = 10;
  if (name.starts_with('x') || name.starts_with('X')) {
    base = 16;
    name.remove_prefix(1);
  }
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : name) {
    const int digit = base == 16 ? foundation::hex_digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    if (value > UINT32_MAX) return std::nullopt;
  }
  if (value == 0 || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return std::nullopt;
  std::string out;
  foundation::append_utf8(out, static_cast<char32_t>(value));
  return out;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const std::size_t n = foundation::leading_unicode_space(text.substr(i));
    if (n == 0) break;
    i += n;
  }
  return i;
}

// The "style" attribute of an encoding tag, scanned from the text after the
// element name.
std::optional<std::string> style_attribute(std::string_view text) {
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && (foundation::leading_unicode_space(text.substr(i)) > 0 || text[i] == '/')) {
      i += text[i] == '/' ? 1 : foundation::leading_unicode_space(text.substr(i));
    }
    if (i >= text.size()) return std::nullopt;
    const std::size_t name_start = i;
    while (i < text.size() && text[i] != '=' && foundation::leading_unicode_space(text.substr(i)) == 0) ++i;
    const std::string_view name = text.substr(name_start, i - name_start);
    i = skip_space(text, i);
    if (i >= text.size() || text[i] != '=') continue;  // an attribute without a value
    i = skip_space(text, i + 1);
    if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) return std::nullopt;
    const char quote = text[i];
    const std::size_t value_start = i + 1;
    std::size_t close = text.find(quote, value_start);
    const std::string_view value =
        text.substr(value_start, close == std::string_view::npos ? std::string_view::npos : close - value_start);
    if (name == "style") return decode_xml_entities(value);
    if (close == std::string_view::npos) return std::nullopt;
    i = close + 1;
  }
}

std::expected<std::string, std::string> inflate_toc(std::string_view compressed, std::size_t limit) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return std::unexpected(std::string("could not set up the decompressor"));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  std::string text;
  char chunk[65536];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk);
    zs.avail_out = sizeof chunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = sizeof chunk - zs.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && produced > 0)) {
      std::string error = rc == Z_BUF_ERROR ? "unexpected end of file" : (zs.msg ? zs.msg : "corrupt deflate stream");
      inflateEnd(&zs);
      return std::unexpected(std::move(error));
    }
    // The table of contents is held whole in memory: a small compressed text
    // that inflates without end is refused instead of exhausting it.
    if (text.size() + produced > limit) {
      inflateEnd(&zs);
      return std::unexpected(std::string("the table of contents is larger than the extraction limit"));
    }
    text.append(chunk, produced);
  }
  inflateEnd(&zs);
  if (!foundation::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

std::expected<void, XarError> read_exact(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, buffer + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(io_error(errno));
    if (got == 0) return std::unexpected(XarError{XarError::Kind::Io, "failed to fill whole buffer", {}});
    done += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace

std::string decode_xml_entities(std::string_view text) {
  if (text.find('&') == std::string_view::npos) return std::string(text);
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    const std::size_t semi = text.find(';', i + 1);
    if (semi != std::string_view::npos) {
      const std::string_view name = text.substr(i + 1, semi - i - 1);
      if (code_points(name) <= 11) {
        if (auto resolved = resolve_reference(name)) {
          out += *resolved;
          i = semi + 1;
          continue;
        }
      }
    }
    out += '&';
    ++i;
  }
  return out;
}

std::string_view tag_name_token(std::string_view tag) {
  std::size_t i = 0;
  while (i < tag.size() && foundation::leading_unicode_space(tag.substr(i)) == 0) ++i;
  return tag.substr(0, i);
}

std::expected<PayloadLocation, std::string> find_payload_in_toc(std::string_view compressed_toc,
                                                               std::size_t max_toc_bytes) {
  auto inflated = inflate_toc(compressed_toc, max_toc_bytes);
  if (!inflated) return std::unexpected("TOC did not inflate: " + inflated.error());
  const std::string_view text = *inflated;
  const std::string not_found = "no Payload member found in the TOC";

  bool in_file = false, in_data = false;
  std::optional<std::string> pending;
  std::optional<std::string> name;
  std::uint64_t size = 0, offset = 0;
  std::string style;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t lt = text.find('<', pos);
    if (lt == std::string_view::npos) return std::unexpected(not_found);
    if (pending && lt > pos) {
      const std::string decoded = decode_xml_entities(foundation::trim_unicode_space(text.substr(pos, lt - pos)));
      if (!decoded.empty()) {
        if (*pending == "name" && in_file) {
          name = decoded;
        } else if (*pending == "size" && in_data) {
          size = read_count(foundation::trim_unicode_space(decoded));
        } else if (*pending == "offset" && in_data) {
          offset = read_count(foundation::trim_unicode_space(decoded));
        }
      }
    }
    const std::string_view rest = text.substr(lt);
    const auto skip_to = [&](std::string_view terminator, std::size_t from) -> bool {
      const std::size_t end = text.find(terminator, from);
      if (end == std::string_view::npos) return false;
      pos = end + terminator.size();
      return true;
    };
    if (rest.starts_with("<!--")) {
      if (!skip_to("-->", lt + 4)) return std::unexpected(not_found);
      continue;
    }
    if (rest.starts_with("<![CDATA[")) {
      if (!skip_to("]]>", lt + 9)) return std::unexpected(not_found);
      continue;
    }
    if (rest.starts_with("<?")) {
      if (!skip_to("?>", lt + 2)) return std::unexpected(not_found);
      continue;
    }
    if (rest.starts_with("<!")) {
      if (!skip_to(">", lt + 2)) return std::unexpected(not_found);
      continue;
    }
    std::size_t gt = lt + 1;
    char quote = 0;
    for (; gt < text.size(); ++gt) {
      const char c = text[gt];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    if (gt >= text.size()) return std::unexpected(not_found);
    const std::string_view tag = text.substr(lt + 1, gt - lt - 1);
    pos = gt + 1;

    if (tag.starts_with('/')) {
      const std::string_view element = tag_name_token(tag.substr(1));
      if (element == "data") in_data = false;
      if (element == "file") {
        in_file = false;
        if (name && *name == "Payload" && size != 0) return PayloadLocation{offset, size, style};
      }
      pending.reset();
      continue;
    }
    std::string_view element;
    if (tag.ends_with('/')) {
      element = tag_name_token(tag.substr(0, tag.size() - 1));
      pending.reset();
    } else {
      element = tag_name_token(tag);
      pending = std::string(element);
    }
    if (element == "file") {
      in_file = true;
      in_data = false;
      name.reset();
      size = offset = 0;
      style.clear();
    } else if (element == "data") {
      if (in_file) in_data = true;
    } else if (element == "encoding" && in_data) {
      const std::string_view attributes =
          tag.ends_with('/') ? tag.substr(element.size(), tag.size() - 1 - element.size()) : tag.substr(element.size());
      style = style_attribute(attributes).value_or("");
    }
  }
}

std::expected<CpioSummary, XarError> extract_xar(const std::filesystem::path& archive,
                                                 const std::filesystem::path& destination, const XarLimits& limits) {
  const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error(errno));
  auto file = std::make_shared<FileHandle>(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(io_error(errno));
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (length < kFixedHeader) return std::unexpected(XarError{XarError::Kind::NotXar, "not a xar archive", {}});

  unsigned char header[kFixedHeader];
  if (::lseek(fd, 0, SEEK_SET) < 0) return std::unexpected(io_error(errno));
  if (auto read = read_exact(fd, reinterpret_cast<char*>(header), sizeof header); !read) {
    return std::unexpected(read.error());
  }
  if (std::string_view(reinterpret_cast<char*>(header), 4) != "xar!") {
    return std::unexpected(XarError{XarError::Kind::NotXar, "not a xar archive", {}});
  }
  const std::uint64_t header_size = big_endian(header + 4, 2);
  const std::uint64_t toc_length = big_endian(header + 8, 8);
  if (header_size < kFixedHeader) {
    return std::unexpected(malformed("declared header_size overlaps the fixed header fields"));
  }
  if (toc_length == 0 || toc_length > kMaxCompressedToc || header_size + toc_length > length) {
    return std::unexpected(malformed("TOC size is out of range for this file"));
  }
  std::string toc(toc_length, '\0');
  if (::lseek(fd, static_cast<off_t>(header_size), SEEK_SET) < 0) return std::unexpected(io_error(errno));
  if (auto read = read_exact(fd, toc.data(), toc.size()); !read) return std::unexpected(read.error());

  auto location = find_payload_in_toc(toc, limits.max_toc_bytes);
  if (!location) return std::unexpected(malformed(location.error()));
  toc.clear();
  toc.shrink_to_fit();

  const std::uint64_t heap = header_size + toc_length;
  if (location->offset > UINT64_MAX - heap) return std::unexpected(malformed("payload offset overflows"));
  const std::uint64_t start = heap + location->offset;
  if (start > length || location->size == 0 || location->size > length - start) {
    return std::unexpected(malformed("payload offset/size is out of range for this file"));
  }

  std::error_code error;
  std::filesystem::create_directories(destination, error);
  if (error) return std::unexpected(io_error(error.value()));
  if (::lseek(fd, static_cast<off_t>(start), SEEK_SET) < 0) return std::unexpected(io_error(errno));
  const std::filesystem::path canonical = std::filesystem::canonical(destination, error);
  if (error) return std::unexpected(io_error(error.value()));

  std::unique_ptr<ByteReader> raw = std::make_unique<LimitedFileReader>(file, location->size);
  if (location->encoding_style.find("x-gzip") != std::string::npos) {
    raw = std::make_unique<InflateReader>(std::move(raw), InflateReader::Format::Zlib);
  }
  auto payload = gzip_or_plain(std::move(raw));
  if (!payload) return std::unexpected(payload.error());
  return extract_cpio_within(std::move(*payload), destination, canonical, limits, length);
}

}  // namespace quarn_install_state::extraction::xar_cpio
