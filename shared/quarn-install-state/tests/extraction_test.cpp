#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <set>

#include "archive_builders.hpp"
#include "quarn_install_state/extraction.hpp"
#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace {

using namespace quarn_install_state::extraction;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Python's tarfile and zipfile write the crafted archives: they store
// whatever names, links, modes and owners they are given.
constexpr const char* kCraft = R"PY(
import io, json, sys, tarfile, zipfile
out, kind, members = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
global_headers = json.loads(sys.argv[4]) if len(sys.argv) > 4 else None
if kind == "zip":
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for m in members:
            info = zipfile.ZipInfo(m["name"])
            mode = int(m.get("mode", "0o100644"), 8)
            if m.get("type") == "dir": mode |= 0o040000
            info.external_attr = mode << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            data = m.get("linkname", "").encode() if (mode & 0o170000) == 0o120000 else m.get("data", "").encode() * m.get("repeat", 1)
            z.writestr(info, data)
else:
    extra = {"format": tarfile.PAX_FORMAT, "pax_headers": global_headers} if global_headers else {}
    with tarfile.open(out, "w:xz", preset=0, **extra) as t:
        for m in members:
            info = tarfile.TarInfo(m["name"])
            info.mode = int(m.get("mode", "0o644"), 8)
            info.uid = info.gid = m.get("uid", 0)
            info.uname = info.gname = ""
            kind = m.get("type", "file")
            if kind == "dir":
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE; info.linkname = m["linkname"]; t.addfile(info)
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE; info.linkname = m["linkname"]; t.addfile(info)
            elif kind == "chr":
                info.type = tarfile.CHRTYPE; info.devmajor = 1; info.devminor = 3; t.addfile(info)
            else:
                data = m.get("data", "").encode() * m.get("repeat", 1)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
)PY";

class Extraction : public foundation_testing::TempDirTest {
 protected:
  void SetUp() override {
    root = temp / "installs";
    fs::create_directories(root);
    fs::create_directories(temp / "outside");
    fs::create_directories(temp / "archives");
  }

  fs::path craft(const std::string& name, const std::string& kind, const std::string& members_json,
                 const std::string& global_headers_json = "") {
    const fs::path out = temp / name;
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", kCraft, out.string(), kind, members_json};
    if (!global_headers_json.empty()) argv.push_back(global_headers_json);
    auto made = foundation_testing::run_child({.argv = argv});
    EXPECT_TRUE(made.exited_with(0)) << made.err;
    return out;
  }

  // A real archive made by the system tools from a folder tree.
  fs::path pack(const std::string& kind, const fs::path& folder, const std::string& name) {
    const fs::path out = temp / name;
    std::vector<std::string> argv = kind == "zip" ? std::vector<std::string>{"sh", "-c", "cd '" + folder.string() +
                                                                                             "' && zip -qry '" +
                                                                                             out.string() + "' ."}
                                                  : std::vector<std::string>{"tar", "-cJf", out.string(), "-C",
                                                                             folder.string(), "."};
    auto made = foundation_testing::run_child({.argv = argv});
    EXPECT_TRUE(made.exited_with(0)) << made.err;
    return out;
  }

  fs::path root;
};

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Everything under `folder` but below `except` (and the crafted archives),
// links not followed: what an extraction into `except` must never change.
std::set<std::string> listing_beside(const fs::path& folder, const fs::path& except) {
  std::set<std::string> names;
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == except || it->path() == folder / "archives") {
      it.disable_recursion_pending();
      continue;
    }
    names.insert(it->path().lexically_relative(folder).string());
  }
  return names;
}

// A package whose cpio payload holds `entries` (made with cpio_entry).
std::string package(const std::string& entries, bool compressed = false) {
  const std::string cpio = entries + archive_test::cpio_trailer();
  const std::string stored = compressed ? archive_test::deflate(cpio, false) : cpio;
  return archive_test::xar_file(
      archive_test::payload_toc(0, stored.size(), compressed ? "<encoding style=\"application/x-gzip\"/>" : ""), stored);
}

TEST_F(Extraction, TargetFoldersSayWhetherThisCallMadeThem) {
  temp.write_file("plain-file", "x");
  auto made = create_destination_dir(temp / "a/b/c");
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, TargetFolder::Created);
  EXPECT_TRUE(fs::is_directory(temp / "a/b/c"));
  EXPECT_EQ(create_destination_dir(temp / "a/b/c"), TargetFolder::Existed);
  EXPECT_EQ(create_destination_dir(temp / "a/b"), TargetFolder::Existed);
  EXPECT_EQ(create_destination_dir(temp / "plain-file"),
            std::unexpected(std::make_error_code(std::errc::not_a_directory)));
  EXPECT_EQ(create_destination_dir(temp / "plain-file/under"),
            std::unexpected(std::make_error_code(std::errc::not_a_directory)));
  // A link to a folder is a folder that is there, never one this call made.
  fs::create_directory_symlink(temp / "a", temp / "link");
  EXPECT_EQ(create_destination_dir(temp / "link"), TargetFolder::Existed);
}

TEST_F(Extraction, EditorArchivesReplaceTheOldInstall) {
  temp.write_file("tree/Editor/Vorna", "#!/bin/sh\n");
  ::chmod((temp / "tree/Editor/Vorna").c_str(), 0755);
  temp.write_file("tree/Editor/Data/a.txt", "data");
  fs::create_symlink("a.txt", temp / "tree/Editor/Data/link");
  for (const std::string kind : {"zip", "tar.xz"}) {
    const fs::path archive = pack(kind == "zip" ? "zip" : "tar", temp / "tree", "editor." + kind);
    const fs::path destination = root / "2022.3.5f1";
    temp.write_file("installs/2022.3.5f1/old-file", "old");
    auto done = extract_editor_archive(archive, destination, kind == "zip" ? ArchiveKind::Zip : ArchiveKind::TarXz, root);
    ASSERT_TRUE(done) << kind << ": " << done.error().text();
    EXPECT_FALSE(fs::exists(destination / "old-file")) << kind;
    EXPECT_EQ(foundation_testing::read_file(destination / "Editor/Data/a.txt"), "data") << kind;
    EXPECT_EQ(fs::read_symlink(destination / "Editor/Data/link"), "a.txt") << kind;
    EXPECT_EQ(mode_of(destination / "Editor/Vorna") & 0100, 0100u) << kind;
  }
}

TEST_F(Extraction, EditorKindsAndDestinations) {
  temp.write_file("installs/keep/file", "kept");
  for (ArchiveKind kind : {ArchiveKind::Pkg, ArchiveKind::Po}) {
    auto refused = extract_editor_archive(temp / "any", root / "keep", kind, root);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ExtractionError::Kind::Unsupported);
    EXPECT_EQ(foundation_testing::read_file(root / "keep/file"), "kept");
  }
  temp.write_file("installs/a-file", "x");
  auto blocked = extract_editor_archive(temp / "any", root / "a-file/sub", ArchiveKind::Zip, root);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, ExtractionError::Kind::Io);
  // A file where the editor folder should be is not the folder to empty: it
  // stays, and the folder cannot be made.
  auto file_in_place = extract_editor_archive(temp / "any", root / "a-file", ArchiveKind::Zip, root);
  ASSERT_FALSE(file_in_place);
  EXPECT_EQ(file_in_place.error().kind, ExtractionError::Kind::Io);
  EXPECT_EQ(foundation_testing::read_file(root / "a-file"), "x");

  // A destination that is not inside the install root is never emptied:
  // neither the root itself, nor a folder beside it, nor one reached
  // through a link.
  temp.write_file("outside/precious", "mine");
  fs::create_symlink(temp / "outside", root / "linked");
  const fs::path refused_destinations[] = {root, root / "..", temp / "outside", root / "linked/sub",
                                           root / "sub/../../outside"};
  for (const fs::path& destination : refused_destinations) {
    auto refused = extract_editor_archive(temp / "any", destination, ArchiveKind::TarXz, root);
    ASSERT_FALSE(refused) << destination;
    EXPECT_EQ(refused.error().kind, ExtractionError::Kind::Failed);
    EXPECT_THAT(refused.error().message, HasSubstr("does not lie inside the install root")) << destination;
  }
  EXPECT_EQ(foundation_testing::read_file(temp / "outside/precious"), "mine");
  EXPECT_EQ(foundation_testing::read_file(root / "keep/file"), "kept");

  // A link at the destination is removed as a link; its target stays.
  auto relinked = extract_editor_archive(temp / "missing.zip", root / "linked", ArchiveKind::Zip, root);
  ASSERT_FALSE(relinked);
  EXPECT_EQ(foundation_testing::read_file(temp / "outside/precious"), "mine");
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(root / "linked")));
}

TEST_F(Extraction, ModuleArchivesOfEveryKind) {
  temp.write_file("module/Editor/Data/PlaybackEngines/LinuxSupport/module.txt", "engine");
  const fs::path editor = root / "2022.3.5f1";
  fs::create_directories(editor);

  const fs::path zip = pack("zip", temp / "module/Editor/Data/PlaybackEngines/LinuxSupport", "m.zip");
  ASSERT_TRUE(extract_module_archive(zip, editor / "new/folder", std::nullopt, ArchiveKind::Zip));
  EXPECT_EQ(foundation_testing::read_file(editor / "new/folder/module.txt"), "engine");

  const fs::path rooted = pack("tar", temp / "module", "rooted.tar.xz");
  const fs::path destination = editor / "Editor/Data/PlaybackEngines/LinuxSupport";
  ASSERT_TRUE(extract_module_archive(rooted, destination, editor.string() + "/", ArchiveKind::TarXz));
  EXPECT_EQ(foundation_testing::read_file(destination / "module.txt"), "engine");
  EXPECT_FALSE(fs::exists(destination / "Editor"));

  temp.write_file("installs/2022.3.5f1/plain/existing", "stays");
  ASSERT_TRUE(extract_module_archive(rooted, editor / "plain", std::nullopt, ArchiveKind::TarXz));
  EXPECT_EQ(foundation_testing::read_file(editor / "plain/Editor/Data/PlaybackEngines/LinuxSupport/module.txt"), "engine");
  EXPECT_EQ(foundation_testing::read_file(editor / "plain/existing"), "stays");

  const std::string cpio = archive_test::cpio_entry("Contents/pkg.txt", 0100644, "pkg") + archive_test::cpio_trailer();
  const auto pkg = temp.write_file("m.pkg", archive_test::xar_file(archive_test::payload_toc(0, cpio.size()), cpio));
  ASSERT_TRUE(extract_module_archive(pkg, editor / "pkg", std::nullopt, ArchiveKind::Pkg));
  EXPECT_EQ(foundation_testing::read_file(editor / "pkg/Contents/pkg.txt"), "pkg");

  auto not_xar = extract_module_archive(zip, editor / "not-xar", std::nullopt, ArchiveKind::Pkg);
  ASSERT_FALSE(not_xar);
  EXPECT_EQ(not_xar.error().kind, ExtractionError::Kind::Unsupported);
  EXPECT_TRUE(fs::is_directory(editor / "not-xar"));
  const auto broken = temp.write_file("broken.pkg", archive_test::xar_file("<xar/>", ""));
  auto malformed = extract_module_archive(broken, editor / "broken", std::nullopt, ArchiveKind::Pkg);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind, ExtractionError::Kind::Failed);
  EXPECT_EQ(malformed.error().message, "no Payload member found in the TOC");

  auto po = extract_module_archive(zip, editor / "po", std::nullopt, ArchiveKind::Po);
  ASSERT_FALSE(po);
  EXPECT_EQ(po.error().kind, ExtractionError::Kind::Unsupported);
  EXPECT_FALSE(fs::exists(editor / "po"));
}

TEST_F(Extraction, ToolFailuresCarryTheToolsMessage) {
  const auto junk = temp.write_file("junk.zip", "this is not a zip archive at all");
  auto zip = extract_module_archive(junk, root / "m", std::nullopt, ArchiveKind::Zip);
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error().kind, ExtractionError::Kind::Failed);
  EXPECT_THAT(zip.error().message, HasSubstr("could not be checked"));
}

TEST_F(Extraction, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
  const std::string outside = (temp / "outside").string();
  const struct {
    const char* label;
    std::string members;
  } cases[] = {
      {"parent", R"([{"name": "ok.txt", "data": "x"}, {"name": "../escaped.txt", "data": "x"}])"},
      {"nested parent", R"([{"name": "a/../../escaped.txt", "data": "x"}])"},
      {"absolute", R"([{"name": ")" + outside + R"(/absolute.txt", "data": "x"}])"},
      {"through a link out", R"([{"name": "lib", "type": "symlink", "mode": "0o120777", "linkname": ")" + outside +
                                 R"("}, {"name": "lib/pwned.txt", "data": "x"}])"},
      {"through a relative link", R"([{"name": "up", "type": "symlink", "mode": "0o120777", "linkname": "../outside"},
                                      {"name": "up/pwned.txt", "data": "x"}])"},
      {"through a link inside", R"([{"name": "d", "type": "dir", "mode": "0o755"},
                                    {"name": "d/l", "type": "symlink", "mode": "0o120777", "linkname": ".."},
                                    {"name": "d/l/x", "type": "symlink", "mode": "0o120777", "linkname": ".."},
                                    {"name": "d/l/x/pwned.txt", "data": "x"}])"},
  };
  for (const std::string kind : {"tar", "zip"}) {
    for (const auto& c : cases) {
      const fs::path destination = root / "editor" / (std::string(c.label) + "-" + kind);
      const fs::path archive = craft("hostile." + kind, kind, c.members);
      auto result = kind == "zip" ? extract_module_archive(archive, destination, std::nullopt, ArchiveKind::Zip)
                                  : extract_editor_archive(archive, destination, ArchiveKind::TarXz, root);
      ASSERT_FALSE(result) << kind << " " << c.label;
      EXPECT_EQ(result.error().kind, ExtractionError::Kind::Failed) << kind << " " << c.label;
      EXPECT_THAT(result.error().message, HasSubstr("is unsafe")) << kind << " " << c.label;
      EXPECT_TRUE(fs::is_empty(destination)) << kind << " " << c.label;
    }
  }
  const std::string tar_only[] = {
      R"([{"name": "h", "type": "hardlink", "linkname": ")" + outside + R"(/target"}])",
      R"([{"name": "h", "type": "hardlink", "linkname": "../outside/target"}])",
      R"([{"name": "l", "type": "symlink", "linkname": "/"}, {"name": "h", "type": "hardlink", "linkname": "l/etc"}])",
      R"([{"name": "null", "type": "chr", "mode": "0o666"}])",
  };
  for (const std::string& members : tar_only) {
    const fs::path destination = root / "editor/tar-only";
    auto result = extract_editor_archive(craft("hostile.tar", "tar", members), destination, ArchiveKind::TarXz, root);
    ASSERT_FALSE(result) << members;
    EXPECT_THAT(result.error().message, HasSubstr("is unsafe")) << members;
    EXPECT_TRUE(fs::is_empty(destination)) << members;
  }
  EXPECT_TRUE(fs::is_empty(temp / "outside"));
  EXPECT_FALSE(fs::exists(temp / "installs/escaped.txt"));
}

TEST_F(Extraction, LinksAlreadyOnDiskAreNotFollowedLater) {
  // An earlier archive left a link out of the editor folder; a later module
  // archive must not write through it.
  const fs::path editor = root / "2022.3.5f1";
  fs::create_directories(editor);
  fs::create_symlink(temp / "outside", editor / "Plugins");
  fs::create_symlink(temp / "outside/file.txt", editor / "file.txt");
  for (const std::string kind : {"tar", "zip"}) {
    const struct {
      const char* members;
    } cases[] = {{R"([{"name": "Plugins/pwned.txt", "data": "x"}])"}, {R"([{"name": "file.txt", "data": "x"}])"}};
    for (const auto& c : cases) {
      const fs::path archive = craft("later." + kind, kind, c.members);
      auto result = extract_module_archive(archive, editor, std::nullopt,
                                           kind == "zip" ? ArchiveKind::Zip : ArchiveKind::TarXz);
      ASSERT_FALSE(result) << kind << c.members;
      EXPECT_THAT(result.error().message, HasSubstr("existing link")) << kind << c.members;
    }
  }
  EXPECT_TRUE(fs::is_empty(temp / "outside"));
}

TEST_F(Extraction, SetUidBitsAndOwnersAreNotKept) {
  if (::geteuid() != 0) GTEST_SKIP() << "owners are only taken over when extracting as root";
  const std::string members =
      R"([{"name": "tool", "data": "#!/bin/sh\n", "mode": "0o104755", "uid": 4321},
          {"name": "group", "data": "x", "mode": "0o102755", "uid": 4321}])";
  const std::string zip_members =
      R"([{"name": "tool", "data": "#!/bin/sh\n", "mode": "0o104755"}, {"name": "group", "data": "x", "mode": "0o102755"}])";
  for (const std::string kind : {"tar", "zip"}) {
    const fs::path destination = root / ("suid-" + kind);
    const fs::path archive = craft("suid." + kind, kind, kind == "zip" ? zip_members : members);
    auto result = kind == "zip" ? extract_editor_archive(archive, destination, ArchiveKind::Zip, root)
                                : extract_editor_archive(archive, destination, ArchiveKind::TarXz, root);
    ASSERT_TRUE(result) << kind << ": " << result.error().text();
    for (const char* name : {"tool", "group"}) {
      struct stat info {};
      ASSERT_EQ(::stat((destination / name).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07000, 0u) << kind << " " << name;
      EXPECT_EQ(info.st_uid, 0u) << kind << " " << name;
    }
  }
}

TEST_F(Extraction, DecompressionBombsAreStoppedBySizeAndRatio) {
  const std::string bomb = R"([{"name": "zeros", "data": "0000000000000000", "repeat": 1048576}])";  // 16 MiB
  for (const std::string kind : {"tar", "zip"}) {
    const fs::path archive = craft("bomb." + kind, kind, bomb);
    const ArchiveKind archive_kind = kind == "zip" ? ArchiveKind::Zip : ArchiveKind::TarXz;
    const ExtractionLimits limits_list[] = {
        {.max_total_bytes = 8 << 20},
        {.max_ratio = 100, .ratio_floor_bytes = 1 << 20},
    };
    for (const auto& limits : limits_list) {
      const fs::path destination = root / ("bomb-" + kind);
      auto result = extract_editor_archive(archive, destination, archive_kind, root, limits);
      ASSERT_FALSE(result) << kind;
      EXPECT_THAT(result.error().message, HasSubstr("larger than the extraction limit")) << kind;
      EXPECT_TRUE(fs::is_empty(destination)) << kind;
    }
    EXPECT_TRUE(extract_editor_archive(archive, root / ("fine-" + kind), archive_kind, root));
    EXPECT_EQ(fs::file_size(root / ("fine-" + kind) / "zeros"), 16u << 20);
  }
}

TEST_F(Extraction, TheRealTarIsKilledWithItsDecompressorAtTheDeadline) {
  // tar reads a named pipe that never delivers a byte, through xz.
  const fs::path fifo = temp / "stalled.tar.xz";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(temp / "target");
  quarn_proc::Command command = tool_command(find_tool("tar", {"/usr/bin/tar", "/bin/tar"}));
  command.args({"-xJf", fifo.string(), "-C", (temp / "target").string()});
  // Keeps the pipe open without writing, so tar and xz both wait, until the
  // run has returned. An xz left alive would keep standard error open and the
  // run from returning, so the writer then gives up after a long while.
  std::promise<void> returned;
  auto writer = std::async(std::launch::async, [&, done = returned.get_future()] {
    std::ofstream hold(fifo);
    return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  });
  auto result = run_tool(std::move(command), std::chrono::milliseconds(400));
  returned.set_value();
  EXPECT_TRUE(writer.get()) << "the run only returned once the pipe's writer went away";
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ExtractionError::Kind::TimedOut);
  // Neither tar nor the xz it started is left.
  auto left = foundation_testing::run_child({.argv = {"pgrep", "-f", fifo.string()}});
  EXPECT_EQ(left.out, "");
}

TEST_F(Extraction, LinksThatLeaveTheDestinationAreRefusedInEveryFormat) {
  const std::string outside = (temp / "outside").string();
  const std::string members = R"([{"name": "Editor/Data/x.txt", "data": "x"},
      {"name": "Editor/Data/PlaybackEngines", "type": "symlink", "mode": "0o120777", "linkname": "../../../../outside"},
      {"name": "lib", "type": "symlink", "mode": "0o120777", "linkname": ")" + outside + R"("},
      {"name": "Editor/inside", "type": "symlink", "mode": "0o120777", "linkname": "../Editor/Data/x.txt"}])";
  const std::string module_members = R"([{"name": "module.txt", "data": "engine"}])";
  const std::string pkg_entries = archive_test::cpio_entry("Editor/Data/x.txt", 0100644, "x") +
                                  archive_test::cpio_entry("Editor/Data/PlaybackEngines", 0120777, "../../../../outside") +
                                  archive_test::cpio_entry("lib", 0120777, outside) +
                                  archive_test::cpio_entry("Editor/inside", 0120777, "../Editor/Data/x.txt");
  const auto before = listing_beside(temp.path(), root);
  for (const std::string kind : {"tar", "zip", "pkg"}) {
    const fs::path editor = root / ("editor-" + kind);
    if (kind == "pkg") {
      // A package refuses the unsafe entry and goes on, as with every other
      // unsafe name in it; the link that stays inside is made.
      const auto archive = temp.write_file("archives/editor.pkg", package(pkg_entries));
      auto done = extract_module_archive(archive, editor, std::nullopt, ArchiveKind::Pkg, root);
      ASSERT_TRUE(done) << done.error().text();
      EXPECT_EQ(fs::read_symlink(editor / "Editor/inside"), "../Editor/Data/x.txt");
    } else {
      const ArchiveKind archive_kind = kind == "zip" ? ArchiveKind::Zip : ArchiveKind::TarXz;
      auto refused = extract_editor_archive(craft("archives/editor." + kind, kind, members), editor, archive_kind, root);
      ASSERT_FALSE(refused) << kind;
      EXPECT_EQ(refused.error().kind, ExtractionError::Kind::Failed) << kind;
      EXPECT_THAT(refused.error().message, HasSubstr("its link target leaves the destination")) << kind;
      EXPECT_TRUE(fs::is_empty(editor)) << kind;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(editor / "Editor/Data/PlaybackEngines"))) << kind;
    EXPECT_FALSE(fs::exists(fs::symlink_status(editor / "lib"))) << kind;
    // A module unpacked later where the link would have been stays in the
    // editor.
    const fs::path module_folder = editor / "Editor/Data/PlaybackEngines/LinuxSupport";
    const fs::path module = kind == "pkg" ? temp.write_file("archives/module.pkg", package(archive_test::cpio_entry(
                                                                              "module.txt", 0100644, "engine")))
                                          : craft("archives/module." + kind, kind, module_members);
    const ArchiveKind module_kind = kind == "pkg" ? ArchiveKind::Pkg : kind == "zip" ? ArchiveKind::Zip : ArchiveKind::TarXz;
    auto placed = extract_module_archive(module, module_folder, std::nullopt, module_kind, editor);
    ASSERT_TRUE(placed) << kind << ": " << placed.error().text();
    EXPECT_EQ(foundation_testing::read_file(module_folder / "module.txt"), "engine") << kind;
  }
  EXPECT_EQ(listing_beside(temp.path(), root), before);
}

TEST_F(Extraction, ALinkPlantedEarlierIsNoWayOutOfTheEditor) {
  // However the link got there, no module write goes through it, nor does
  // making the module's folder.
  const fs::path editor = root / "2022.3.5f1";
  fs::create_directories(editor / "Editor/Data");
  fs::create_symlink(temp / "outside", editor / "Editor/Data/PlaybackEngines");
  const fs::path destination = editor / "Editor/Data/PlaybackEngines/LinuxSupport";
  const auto before = listing_beside(temp.path(), root);

  const struct {
    const char* label;
    fs::path archive;
    ArchiveKind kind;
    std::optional<std::string> base;
  } cases[] = {
      {"zip", craft("archives/m.zip", "zip", R"([{"name": "module.txt", "data": "x"}])"), ArchiveKind::Zip, std::nullopt},
      {"tar", craft("archives/m.tar", "tar", R"([{"name": "module.txt", "data": "x"}])"), ArchiveKind::TarXz, std::nullopt},
      {"tar from the editor's folder",
       craft("archives/rooted.tar", "tar", R"([{"name": "Editor/Data/PlaybackEngines/LinuxSupport/module.txt", "data": "x"}])"),
       ArchiveKind::TarXz, editor.string()},
      {"pkg", temp.write_file("archives/m.pkg", package(archive_test::cpio_entry("module.txt", 0100644, "x"))), ArchiveKind::Pkg,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto refused = extract_module_archive(c.archive, destination, c.base, c.kind, editor);
    ASSERT_FALSE(refused) << c.label;
    EXPECT_EQ(refused.error().kind, ExtractionError::Kind::Failed) << c.label;
    EXPECT_THAT(refused.error().message, HasSubstr("leads out")) << c.label;
  }
  EXPECT_EQ(create_destination_dir(destination, editor),
            std::unexpected(std::make_error_code(std::errc::cross_device_link)));
  // A link that stays inside the editor is followed as usual.
  fs::create_directories(editor / "Shared");
  fs::create_directory_symlink("../Shared", editor / "Editor/Linked");
  EXPECT_EQ(create_destination_dir(editor / "Editor/Linked/Module", editor), TargetFolder::Created);
  EXPECT_TRUE(fs::is_directory(editor / "Shared/Module"));
  EXPECT_EQ(listing_beside(temp.path(), root), before);
}

TEST_F(Extraction, AGlobalHeaderDoesNotMoveAMember) {
  // What is written is what was checked: one reading of the archive, in
  // which a global header names no member.
  const auto before = listing_beside(temp.path(), root);
  const std::string moves[] = {R"({"path": "moved.txt"})", R"({"path": "../outside/moved.txt"})",
                               R"({"path": ")" + (temp / "outside/absolute.txt").string() + R"("})",
                               R"({"linkpath": "../outside"})"};
  for (const std::string& global : moves) {
    const fs::path editor = root / "editor";
    const fs::path archive = craft("archives/global.tar", "tar", R"([{"name": "a.txt", "data": "checked"}])", global);
    auto done = extract_editor_archive(archive, editor, ArchiveKind::TarXz, root);
    ASSERT_TRUE(done) << global << ": " << done.error().text();
    EXPECT_EQ(foundation_testing::read_file(editor / "a.txt"), "checked") << global;
    EXPECT_EQ(listing_beside(editor, editor / "none"), std::set<std::string>{"a.txt"}) << global;
  }
  EXPECT_EQ(listing_beside(temp.path(), root), before);
}

TEST_F(Extraction, PackagesAreHeldToTheSameRatioAsTarAndZip) {
  // 16 MiB of zeros inflated from a few kilobytes.
  const std::string zeros(16 << 20, '0');
  const auto bomb = temp.write_file("archives/bomb.pkg", package(archive_test::cpio_entry("zeros", 0100644, zeros), true));
  ASSERT_LT(fs::file_size(bomb), 100'000u);
  const ExtractionLimits limits{.max_ratio = 100, .ratio_floor_bytes = 1 << 20};
  auto refused = extract_module_archive(bomb, root / "bomb", std::nullopt, ArchiveKind::Pkg, {}, limits);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, HasSubstr("larger than the extraction limit"));
  EXPECT_FALSE(fs::exists(root / "bomb/zeros"));
  auto fine = extract_module_archive(bomb, root / "fine", std::nullopt, ArchiveKind::Pkg);
  ASSERT_TRUE(fine) << fine.error().text();
  EXPECT_EQ(fs::file_size(root / "fine/zeros"), zeros.size());
}

TEST_F(Extraction, NamesAreReadAsUtf8WhateverTheLocale) {
  // The program sets no locale: the names must not depend on one.
  for (const std::string kind : {"zip", "tar"}) {
    const ArchiveKind archive_kind = kind == "zip" ? ArchiveKind::Zip : ArchiveKind::TarXz;
    const fs::path archive = craft("archives/names." + kind, kind, R"([{"name": "Données/é.txt", "data": "accent"}])");
    auto done = extract_editor_archive(archive, root / ("names-" + kind), archive_kind, root);
    ASSERT_TRUE(done) << kind << ": " << done.error().text();
    EXPECT_EQ(foundation_testing::read_file(root / ("names-" + kind) / "Données/é.txt"), "accent") << kind;

    const fs::path hostile = craft("archives/hostile-names." + kind, kind, R"([{"name": "../Données.txt", "data": "x"}])");
    auto refused = extract_editor_archive(hostile, root / ("hostile-" + kind), archive_kind, root);
    ASSERT_FALSE(refused) << kind;
    EXPECT_THAT(refused.error().message, HasSubstr("member \"../Données.txt\" is unsafe")) << kind;
  }
}

}  // namespace
