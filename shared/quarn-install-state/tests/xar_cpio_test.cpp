#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "archive_builders.hpp"
#include "quarn_install_state/xar_cpio.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace {

using namespace quarn_install_state::extraction::xar_cpio;
using namespace archive_test;
namespace fs = std::filesystem;

class StringReader final : public ByteReader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  std::expected<std::size_t, XarError> read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, data_.size() - at_);
    std::memcpy(buffer, data_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  std::size_t at_ = 0;
};

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class Cpio : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    fs::create_directories(temp / "dest");
    fs::create_directories(temp / "outside");
  }
  std::expected<CpioSummary, XarError> extract(std::string stream, const XarLimits& limits = {}) {
    return extract_cpio_odc(std::make_unique<StringReader>(std::move(stream)), temp / "dest",
                            fs::canonical(temp / "dest"), limits);
  }
  std::string error_of(std::string stream) {
    auto result = extract(std::move(stream));
    return result ? "ok" : result.error().message;
  }
};

TEST_F(Cpio, ExtractsAnArchiveMadeByTheCpioTool) {
  temp.write_file("src/Contents/lib/libx.so.1", "library");
  temp.write_file("src/Contents/bin/tool", "#!/bin/sh\n");
  ::chmod((temp / "src/Contents/bin/tool").c_str(), 04755);
  fs::create_symlink("libx.so.1", temp / "src/Contents/lib/libx.so");
  fs::create_directories(temp / "src/Contents/empty");
  auto packed = foundation_testing::run_child(
      {.argv = {"sh", "-c", "cd '" + (temp / "src").string() + "' && find . | sort | cpio -o -H odc 2>/dev/null"}});
  ASSERT_TRUE(packed.exited_with(0));

  auto summary = extract(packed.out);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(foundation_testing::read_file(temp / "dest/Contents/lib/libx.so.1"), "library");
  EXPECT_EQ(fs::read_symlink(temp / "dest/Contents/lib/libx.so"), "libx.so.1");
  EXPECT_EQ(mode_of(temp / "dest/Contents/bin/tool"), 0755u);  // no set-user-ID bit
  struct stat info {};
  ::stat((temp / "dest/Contents/bin/tool").c_str(), &info);
  EXPECT_EQ(info.st_uid, ::geteuid());  // owners are not taken over
  EXPECT_TRUE(fs::is_directory(temp / "dest/Contents/empty"));
  EXPECT_EQ(summary->files, 3u);
  EXPECT_EQ(summary->directories, 4u);  // Contents, bin, empty, lib ("." is refused)
  EXPECT_EQ(summary->bytes, 7u + 10u);
}

TEST_F(Cpio, StreamErrors) {
  const std::string file = cpio_entry("a", 0100644, "abc");
  const struct {
    std::string stream;
    const char* message;
  } cases[] = {
      {"", "cpio stream ended before a header could be read"},
      {file, "cpio stream ended before a header could be read"},
      {"070701" + file.substr(6), "cpio entry has an invalid magic number"},
      {file.substr(0, 40), "cpio header was truncated"},
      {cpio_entry("a", 0100644, "", "000000"), "cpio entry name size is out of range"},
      {cpio_entry("a", 0100644, "", "020001"), "cpio entry name size is out of range"},
      {cpio_entry("a", 0100644, "", "0002x1"), "cpio entry name size is out of range"},
      {file.substr(0, 77), "cpio entry name was truncated"},
      {file.substr(0, file.size() - 1), "entry data was truncated mid-copy"},
      {cpio_entry("../x", 0100644, "abc").substr(0, 82), "archive ended mid-entry while skipping a refused entry"},
      {cpio_entry("d", 040755, "abc").substr(0, 80), "archive ended mid-entry while skipping a refused entry"},
      {cpio_entry("l", 0120777, std::string(8193, 'x')), "symlink target exceeds the maximum allowed length"},
      {cpio_entry("l", 0120777, "target").substr(0, 80), "symlink target was truncated"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.stream), c.message) << c.stream.substr(0, 80);
}

TEST_F(Cpio, NameSizesAndOctalFields) {
  const std::string long_name = "n/" + std::string(4093, 'x');  // name size 4096 (octal 10000)
  EXPECT_EQ(error_of(cpio_entry(long_name, 0100644, "") + cpio_trailer()), "File name too long");
  const std::string name_8191 = std::string(8191, 'y');
  auto entry = cpio_entry(name_8191, 040755, "");
  EXPECT_EQ(entry.substr(59, 6), "020000");
  // A name field of 8,192 bytes is accepted (the directory itself cannot be
  // made with such a name, which is an I/O failure, not a size refusal).
  EXPECT_NE(error_of(entry + cpio_trailer()), "cpio entry name size is out of range");

  // Leading blanks, NULs and zeros around octal digits; a letter makes 0.
  std::string spaced = cpio_entry("f", 0100644, std::string(668, 'z'));
  spaced.replace(65, 11, "  \0 0001234", 11);
  auto summary = extract(spaced + cpio_trailer());
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(fs::file_size(temp / "dest/f"), 0'1234u);
  std::string lettered = cpio_entry("g", 0100644, "");
  lettered.replace(65, 11, "000001a3400", 11);
  ASSERT_TRUE(extract(lettered + cpio_trailer()));
  EXPECT_EQ(fs::file_size(temp / "dest/g"), 0u);
}

TEST_F(Cpio, SymlinkTargetsUpToTheLimit) {
  const std::string target(8192, 't');
  auto summary = extract(cpio_entry("l", 0120777, target) + cpio_entry("empty", 0120777, "") + cpio_trailer());
  // The system refuses a target that long; the entry then counts nothing.
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp / "dest/empty")));
}

TEST_F(Cpio, HostileEntriesNeverLandOutside) {
  fs::create_directories(temp / "dest/dir");
  const std::string outside = (temp / "outside").string();
  const std::string stream =
      cpio_entry(".", 040755, "") + cpio_entry("../escaped", 0100644, "x") +
      cpio_entry("/" + outside + "/absolute", 0100644, "x") + cpio_entry("a/../../escaped2", 0100644, "x") +
      cpio_entry("lib", 0120777, outside) +            // a link pointing out is refused...
      cpio_entry("lib/through", 0100644, "x") +        // ...so this lands in a folder of the destination
      cpio_entry("lib/sub/deeper", 0100644, "x") +
      cpio_entry("rel", 0120777, "../outside") +       // a relative one is refused too
      cpio_entry("rel/file", 0100644, "x") +
      cpio_entry("in", 0120777, "Contents/../dir") +   // links that stay inside are made
      cpio_entry("Contents/up", 0120777, "../in") +
      cpio_entry("dir", 0100644, "x") +                // a file over a folder is skipped
      cpio_entry("fifo", 010644, "") +                 // neither files nor folders: skipped
      cpio_entry("./Contents/ok", 0104755, "fine") +   // "." components are fine
      cpio_entry("swap", 0120777, "dir") +
      cpio_entry("swap", 0100644, "replaced") +        // a file replaces the link itself
      cpio_trailer();
  auto summary = extract(stream);
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_TRUE(fs::is_empty(temp / "outside"));
  EXPECT_FALSE(fs::exists(temp / "escaped"));
  EXPECT_FALSE(fs::exists(temp / "escaped2"));
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(temp / "dest/lib")));
  EXPECT_EQ(foundation_testing::read_file(temp / "dest/lib/sub/deeper"), "x");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(temp / "dest/rel")));
  EXPECT_EQ(fs::read_symlink(temp / "dest/in"), "Contents/../dir");
  EXPECT_EQ(fs::read_symlink(temp / "dest/Contents/up"), "../in");
  EXPECT_TRUE(fs::is_directory(temp / "dest/dir"));
  EXPECT_FALSE(fs::exists(temp / "dest/fifo"));
  EXPECT_EQ(foundation_testing::read_file(temp / "dest/Contents/ok"), "fine");
  EXPECT_EQ(mode_of(temp / "dest/Contents/ok"), 0755u);
  EXPECT_FALSE(fs::is_symlink(temp / "dest/swap"));
  EXPECT_EQ(foundation_testing::read_file(temp / "dest/swap"), "replaced");
  // lib/through, lib/sub/deeper, rel/file, in, Contents/up, Contents/ok, swap
  // as a link and as a file.
  EXPECT_EQ(summary->files, 8u);
  EXPECT_EQ(summary->directories, 0u);
}

TEST_F(Cpio, AFileEntryReplacesANamedPipeInsteadOfWaitingForAReader) {
  // A pipe left in a module folder (an earlier archive may hold one) has no
  // reader: opening it to write would wait for ever.
  ASSERT_EQ(::mkfifo((temp / "dest/pipe").c_str(), 0644), 0);
  auto running = std::async(std::launch::async, [&] {
    return extract(cpio_entry("pipe", 0100644, "content") + cpio_trailer());
  });
  if (running.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the stuck writer through so that the test ends.
    const int reader = ::open((temp / "dest/pipe").c_str(), O_RDONLY | O_NONBLOCK);
    running.wait();
    if (reader >= 0) ::close(reader);
    FAIL() << "the extraction waited for a reader of the pipe";
  }
  auto summary = running.get();
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(temp / "dest/pipe")));
  EXPECT_EQ(foundation_testing::read_file(temp / "dest/pipe"), "content");
  EXPECT_EQ(summary->files, 1u);
}

TEST_F(Cpio, ADecompressionBombIsStoppedByTheSizeLimit) {
  const std::string stream = cpio_entry("big1", 0100644, std::string(600, 'a')) +
                             cpio_entry("../skipped", 0100644, std::string(600, 'b')) + cpio_trailer();
  auto result = extract(stream, XarLimits{.max_payload_bytes = 1000});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, XarError::Kind::Malformed);
  EXPECT_EQ(result.error().message, "cpio payload is larger than the extraction limit");
  EXPECT_TRUE(extract(stream, XarLimits{.max_payload_bytes = 1200}));

  std::string many;
  for (int i = 0; i < 5; ++i) many += cpio_entry("f" + std::to_string(i), 0100644, "");
  EXPECT_FALSE(extract(many + cpio_trailer(), XarLimits{.max_entries = 4}));
}

class Xar : public foundation_testing::TempDirTest {
 protected:
  std::string cpio_payload() {
    return cpio_entry("Contents", 040755, "") + cpio_entry("Contents/file", 0100644, "payload data") + cpio_trailer();
  }
  std::expected<CpioSummary, XarError> extract(const std::string& bytes, const XarLimits& limits = {}) {
    const auto archive = temp.write_file("package.pkg", bytes);
    return extract_xar(archive, temp / "out/module", limits);
  }
};

TEST_F(Xar, ExtractsAPackageMadeByBsdtar) {
  const std::string payload = deflate(cpio_payload(), true);
  temp.write_file("pkg/Payload", payload);
  temp.write_file("pkg/Distribution", "<installer-gui-script/>");
  const auto made = foundation_testing::run_child({.argv = {"bsdtar", "--format", "xar", "-cf",
                                                      (temp / "made.pkg").string(), "-C", (temp / "pkg").string(),
                                                      "Distribution", "Payload"}});
  ASSERT_TRUE(made.exited_with(0)) << made.err;
  auto summary = extract_xar(temp / "made.pkg", temp / "out/module");
  ASSERT_TRUE(summary) << summary.error().message;
  EXPECT_EQ(foundation_testing::read_file(temp / "out/module/Contents/file"), "payload data");
  EXPECT_EQ(summary->files, 1u);
  EXPECT_EQ(summary->directories, 1u);
}

TEST_F(Xar, PayloadEncodings) {
  const std::string cpio = cpio_payload();
  const struct {
    std::string stored;
    std::string encoding;
  } cases[] = {
      {cpio, ""},
      {deflate(cpio, true), ""},  // gzip without an encoding element
      {deflate(deflate(cpio, true), false), "<encoding style=\"application/x-gzip\"/>"},
      {deflate(cpio, false), "<encoding style='application/x-gzip' />"},
  };
  for (const auto& c : cases) {
    fs::remove_all(temp / "out");
    auto summary = extract(xar_file(payload_toc(20, c.stored.size(), c.encoding), std::string(20, 'C') + c.stored));
    ASSERT_TRUE(summary) << c.encoding << ": " << summary.error().message;
    EXPECT_EQ(foundation_testing::read_file(temp / "out/module/Contents/file"), "payload data");
  }
  // An unquoted style is no style: zlib data is then not inflated.
  auto unquoted = extract(xar_file(payload_toc(0, deflate(cpio, false).size(), "<encoding style=application/x-gzip/>"),
                                   deflate(cpio, false)));
  ASSERT_FALSE(unquoted);
  EXPECT_EQ(unquoted.error().message, "cpio entry has an invalid magic number");
}

TEST_F(Xar, ContainerErrors) {
  const std::string cpio = cpio_payload();
  const std::string good = xar_file(payload_toc(0, cpio.size()), cpio);
  std::string wrong_magic = good;
  wrong_magic[3] = '?';
  std::string header27 = good;
  header27[5] = 27;
  std::string toc_zero = good;
  toc_zero.replace(8, 8, big_endian(0, 8));
  std::string toc_huge = good;
  toc_huge.replace(8, 8, big_endian(67'108'865, 8));
  std::string toc_past_end = good;
  toc_past_end.replace(8, 8, big_endian(good.size(), 8));
  const std::string not_zlib = "xar!" + big_endian(28, 2) + big_endian(1, 2) + big_endian(4, 8) + big_endian(4, 8) +
                               big_endian(1, 4) + "nope";
  const struct {
    std::string bytes;
    XarError::Kind kind;
    std::string message;
  } cases[] = {
      {good.substr(0, 27), XarError::Kind::NotXar, ""},
      {wrong_magic, XarError::Kind::NotXar, ""},
      {header27, XarError::Kind::Malformed, "declared header_size overlaps the fixed header fields"},
      {toc_zero, XarError::Kind::Malformed, "TOC size is out of range for this file"},
      {toc_huge, XarError::Kind::Malformed, "TOC size is out of range for this file"},
      {toc_past_end, XarError::Kind::Malformed, "TOC size is out of range for this file"},
      {not_zlib, XarError::Kind::Malformed, "TOC did not inflate: "},
      {xar_file("<xar><toc></toc></xar>", ""), XarError::Kind::Malformed, "no Payload member found in the TOC"},
      {xar_file(payload_toc(18446744073709551615ull, 1), "x"), XarError::Kind::Malformed, "payload offset overflows"},
      {xar_file(payload_toc(1, cpio.size()), cpio), XarError::Kind::Malformed,
       "payload offset/size is out of range for this file"},
      {xar_file(payload_toc(5, 1), std::string(4, 'x')), XarError::Kind::Malformed,
       "payload offset/size is out of range for this file"},
  };
  for (const auto& c : cases) {
    fs::remove_all(temp / "out");
    auto result = extract(c.bytes);
    ASSERT_FALSE(result) << c.message;
    EXPECT_EQ(result.error().kind, c.kind) << c.message;
    EXPECT_THAT(result.error().message, ::testing::StartsWith(c.message));
    // Nothing is created before the payload has been located.
    EXPECT_FALSE(fs::exists(temp / "out")) << c.message;
  }
  // A member whose one byte is the file's last byte is in range; the cpio
  // reader then finds it too short.
  auto last_byte = extract(xar_file(payload_toc(4, 1), std::string(5, 'x')));
  ASSERT_FALSE(last_byte);
  EXPECT_EQ(last_byte.error().message, "cpio stream ended before a header could be read");
}

TEST_F(Xar, HeaderSizeAndTocLimits) {
  const std::string cpio = cpio_payload();
  ASSERT_TRUE(extract(xar_file(payload_toc(0, cpio.size()), cpio, 64)));
  EXPECT_EQ(foundation_testing::read_file(temp / "out/module/Contents/file"), "payload data");

  // A table of contents that inflates far beyond its compressed size.
  const std::string padding = "<!--" + std::string(4 << 20, ' ') + "-->";
  const std::string bomb = xar_file(padding + payload_toc(0, cpio.size()), cpio);
  EXPECT_LT(bomb.size(), 64u << 10);
  fs::remove_all(temp / "out");
  auto refused = extract(bomb, XarLimits{.max_toc_bytes = 1 << 20});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "TOC did not inflate: the table of contents is larger than the extraction limit");
  EXPECT_FALSE(fs::exists(temp / "out"));
  EXPECT_TRUE(extract(bomb));
}

std::expected<PayloadLocation, std::string> scan(const std::string& xml) {
  return find_payload_in_toc(deflate(xml, false));
}

TEST(XarToc, FindsThePayloadMember) {
  const auto data = [](const char* inner) { return std::string("<data>") + inner + "</data>"; };
  const struct {
    std::string xml;
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> size;
    std::string style;
  } cases[] = {
      {"<file><name>Payload</name>" + data("<offset>7</offset><size>9</size>") + "</file>", 7, 9, ""},
      {"<file><name>dir</name><file><name>Payload</name>" + data("<offset>1</offset><size>2</size>") +
           "</file></file>",
       1, 2, ""},
      {"<file><name>Payload</name>" + data("<size>0</size>") + "</file><file><name>Payload</name>" +
           data("<size>3</size>") + "</file>",
       0, 3, ""},
      {"<file><name>\n  Payload \t</name>" + data("<size>+42</size>") + "</file>", 0, 42, ""},
      {"<file><name>payload</name>" + data("<size>1</size>") + "</file>", std::nullopt, std::nullopt, ""},
      {"<file><name>Pay&#108;oad</name>" + data("<size>5</size>") + "</file>", 0, 5, ""},
      {"<file><name>Payload</name>" + data("<size>-1</size>") + "</file>", std::nullopt, std::nullopt, ""},
      {"<file><name>Payload</name>" + data("<size>4x</size>") + "</file>", std::nullopt, std::nullopt, ""},
      {"<file><name>Payload</name><size>5</size>" + data("") + "</file>", std::nullopt, std::nullopt, ""},
      {"<file><name>x</name>" + data("<size>5</size>") + "<ea><name>Payload</name></ea></file>", 0, 5, ""},
      {"<checksum><offset>9</offset><size>20</size></checksum><file><name>Payload</name>" + data("<size>6</size>") +
           "</file>",
       0, 6, ""},
      {"<file><name>Payload</name><data><size>8</size><encoding style=\"application/x-gzip\"/></data></file>", 0, 8,
       "application/x-gzip"},
      {"<file><name>Payload</name><data><size>8</size><encoding x='>' style='a&amp;b'></encoding></data></file>", 0, 8,
       "a&b"},
      {"<file><name>Payload</name><data><size>8</size><encoding style=plain/></data></file>", 0, 8, ""},
      {"<file><name>Pay<!-- split -->load</name>" + data("<size>1</size>") + "</file>", std::nullopt, std::nullopt,
       ""},
      {"<file><name>Payload</name>" + data("<size>1</size>") + "<!-- unterminated </file>", std::nullopt,
       std::nullopt, ""},
      {"<!DOCTYPE x><?pi ?><![CDATA[<file>]]><file><name>Payload</name>" + data("<size>2</size>") + "</file>", 0, 2,
       ""},
  };
  for (const auto& c : cases) {
    const auto found = scan(c.xml);
    if (!c.size) {
      EXPECT_FALSE(found) << c.xml;
      if (!found) {
        EXPECT_EQ(found.error(), "no Payload member found in the TOC");
      }
      continue;
    }
    ASSERT_TRUE(found) << c.xml << ": " << found.error();
    EXPECT_EQ(found->offset, *c.offset) << c.xml;
    EXPECT_EQ(found->size, *c.size) << c.xml;
    EXPECT_EQ(found->encoding_style, c.style) << c.xml;
  }
  EXPECT_THAT(find_payload_in_toc("not zlib").error(), ::testing::StartsWith("TOC did not inflate: "));
  EXPECT_THAT(find_payload_in_toc(deflate("\xff\xfe", false)).error(), ::testing::StartsWith("TOC did not inflate: "));
}

TEST(XarToc, EntitiesAndTagNames) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"a &lt; b &gt; c &amp; &quot;d&quot; &apos;e&apos;", "a < b > c & \"d\" 'e'"},
      {"&#65;&#x42;&#X43;&#+68;&#x+45;", "ABCDE"},
      {"&#0; &#xD800; &#x110000; &#99999999999;", "&#0; &#xD800; &#x110000; &#99999999999;"},
      {"&#; &#x; &unknown; & alone", "&#; &#x; &unknown; & alone"},
      {"&abcdefghijkl;&#x0000000041;", "&abcdefghijkl;&#x0000000041;"},
      {"&#x00000041;", "A"},
      {"&&amp;", "&&"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_xml_entities(c.in), c.out) << c.in;
  EXPECT_EQ(tag_name_token("file id=\"1\""), "file");
  EXPECT_EQ(tag_name_token("name\u00a0x"), "name");
  EXPECT_EQ(tag_name_token(" file"), "");
}

}  // namespace
