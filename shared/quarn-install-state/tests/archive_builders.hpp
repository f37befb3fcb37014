#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Builders of crafted archives for the extraction tests.
namespace archive_test {

inline std::string octal_field(std::uint64_t value, int width) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*llo", width, static_cast<unsigned long long>(value));
  return std::string(buffer).substr(0, static_cast<std::size_t>(width));
}

// One odc cpio entry; `name_size` overrides the name size field.
inline std::string cpio_entry(std::string_view name, std::uint32_t mode, std::string_view data,
                              std::string name_size_field = "") {
  std::string header = "070707";
  header += octal_field(1, 6);     // dev
  header += octal_field(2, 6);     // ino
  header += octal_field(mode, 6);  // mode
  header += octal_field(1234, 6);  // uid
  header += octal_field(1234, 6);  // gid
  header += octal_field(1, 6);     // nlink
  header += octal_field(0, 6);     // rdev
  header += octal_field(0, 11);    // mtime
  header += name_size_field.empty() ? octal_field(name.size() + 1, 6) : name_size_field;
  header += octal_field(data.size(), 11);
  return header + std::string(name) + '\0' + std::string(data);
}

inline std::string cpio_trailer() { return cpio_entry("TRAILER!!!", 0, ""); }

inline std::string deflate(std::string_view data, bool gzip) {
  z_stream zs{};
  deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

inline std::string big_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  return out;
}

// A xar file: header of `header_size` bytes, the zlib TOC, then the heap.
inline std::string xar_file(std::string_view toc_xml, std::string_view heap, std::uint16_t header_size = 28) {
  const std::string toc = deflate(toc_xml, false);
  std::string out = "xar!" + big_endian(header_size, 2) + big_endian(1, 2) + big_endian(toc.size(), 8) +
                    big_endian(toc_xml.size(), 8) + big_endian(1, 4);
  out.resize(header_size, '\0');
  return out + toc + std::string(heap);
}

// A TOC with one Payload file at `offset` of `size` stored bytes.
inline std::string payload_toc(std::uint64_t offset, std::uint64_t size, std::string_view encoding = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xar>\n <toc>\n  <checksum style=\"sha1\"><offset>0</offset>"
         "<size>20</size></checksum>\n  <file id=\"1\">\n   <data>\n    <length>1</length>\n    <offset>" +
         std::to_string(offset) + "</offset>\n    <size>" + std::to_string(size) + "</size>\n    " +
         std::string(encoding) + "\n   </data>\n   <name>Payload</name>\n  </file>\n </toc>\n</xar>\n";
}

}  // namespace archive_test
