#include "quarn_path_identity/node_path.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "canonical_key.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace qpi = quarn_path_identity;

namespace {

// A folder that behaves as if it ignored letter case: its only name is
// reachable under a second spelling that leads to the same node.
std::filesystem::path case_blind_folder(const foundation_testing::TempDir& temp, const std::string& name) {
  const auto file = temp.write_file(name + "/Demo", "x");
  std::filesystem::create_hard_link(file, temp / name / "dEMO");
  return temp / name;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

struct CwdGuard {
  std::filesystem::path previous = std::filesystem::current_path();
  explicit CwdGuard(const std::filesystem::path& to) { std::filesystem::current_path(to); }
  ~CwdGuard() { std::filesystem::current_path(previous); }
};

}  // namespace

TEST(PathIdentity, ResolveNormalisesAndAnchorsAtTheWorkingFolder) {
  foundation_testing::TempDir temp;
  std::filesystem::create_directories(temp / "u" / "Demo");
  CwdGuard cwd(temp / "u");
  const std::string base = (temp / "u").string();
  struct Case {
    std::string in, out;
  } cases[] = {{"/a//b/./c/..", "/a/b"}, {"/", "/"}, {"", base}, {"./Demo", base + "/Demo"},
               {"a/../..", temp.path().string()}, {"/x/../../y/", "/y"}, {"/a/b/../../..", "/"}};
  for (const auto& c : cases) EXPECT_EQ(qpi::resolve(c.in), c.out) << c.in;
  const std::string_view joined[] = {"/base", "rel", "", "x"};
  EXPECT_EQ(qpi::resolve(joined), "/base/rel/x");
  const std::string_view restart[] = {"/one", "/two", "x"};
  EXPECT_EQ(qpi::resolve(restart), "/two/x");
}

TEST(PathIdentity, TextHelpers) {
  EXPECT_EQ(qpi::normalize_string("../../x", true), "../../x");
  EXPECT_EQ(qpi::normalize_string("../../x", false), "x");
  struct Parent {
    std::string in;
    std::optional<std::string> out;
  } parents[] = {{"/a/b/c", "/a/b"}, {"/a", "/"}, {"/a/b/", "/a/b"}, {"/a//b", "/a"},
                 {"a", ""},          {"/", std::nullopt}, {"", std::nullopt}};
  for (const auto& p : parents) EXPECT_EQ(qpi::parent_dir(p.in), p.out) << p.in;
  EXPECT_EQ(qpi::normalize_drive_letter("c:/x"), "C:/x");
  EXPECT_EQ(qpi::normalize_drive_letter("1:/x"), "1:/x");
  EXPECT_TRUE(qpi::same_path_text("c:/x", "C:/x"));
  EXPECT_FALSE(qpi::same_path_text("/a", "/A"));
  EXPECT_EQ(qpi::strip_verbatim_prefix("\\\\?\\UNC\\s\\sh"), "\\\\s\\sh");
  EXPECT_EQ(qpi::strip_verbatim_prefix("\\\\?\\C:\\x"), "C:\\x");
  EXPECT_EQ(qpi::strip_verbatim_prefix("C:\\x"), std::nullopt);
  EXPECT_EQ(qpi::strip_verbatim_prefix("/home/u"), std::nullopt);
}

TEST(PathIdentity, CaseRules) {
  EXPECT_FALSE(qpi::eq_ignore_case("Straße", "STRASSE"));
  EXPECT_TRUE(qpi::eq_ignore_case("\u01C4", "\u01C5"));
  EXPECT_FALSE(qpi::eq_ignore_case("\u0131", "I"));
  EXPECT_FALSE(qpi::eq_ignore_case("\u017F", "S"));
  EXPECT_TRUE(qpi::eq_ignore_case("ÄbC", "äBc"));
  EXPECT_EQ(qpi::fold_lower("/Home/ÄRGER/Ωmega"), "/home/ärger/ωmega");
  EXPECT_EQ(qpi::fold_lower("\u0130"), "\u0130");
}

TEST(PathIdentity, SameNodeAndIdentityKeys) {
  foundation_testing::TempDir temp;
  const auto file = temp.write_file("dir/File", "x");
  std::filesystem::create_symlink(file, temp / "link");
  std::filesystem::create_hard_link(file, temp / "hard");
  EXPECT_EQ(qpi::same_node(file.string(), (temp / "link").string(), qpi::CaseRule::Exact),
            (qpi::PathMatch{true, qpi::MatchReason::SameNode}));
  const auto lower = (temp / "dir" / "file").string();
  EXPECT_EQ(qpi::same_node(file.string(), lower, qpi::CaseRule::FileSystem),
            (qpi::PathMatch{false, qpi::MatchReason::CaseDiffers}));
  EXPECT_EQ(qpi::same_node(file.string(), lower, qpi::CaseRule::Fold),
            (qpi::PathMatch{true, qpi::MatchReason::FoldedText}));
  EXPECT_EQ(qpi::same_node("/nope/a", "/nope/b", qpi::CaseRule::Exact),
            (qpi::PathMatch{false, qpi::MatchReason::Different}));
  EXPECT_EQ(qpi::same_node("/nope/a/", "/nope//a", qpi::CaseRule::Exact),
            (qpi::PathMatch{true, qpi::MatchReason::SameText}));

  EXPECT_EQ(qpi::identity_key((temp / "missing").string()), std::nullopt);
  ASSERT_TRUE(qpi::identity_key(file.string()));
  EXPECT_EQ(qpi::identity_key(file.string()), qpi::identity_key((temp / "hard").string()));
  EXPECT_EQ(qpi::identity_key(file.string()), qpi::identity_key((temp / "link").string()));
}

TEST(PathIdentity, SwapsAsciiCaseAndFindsTheNearestExistingFolder) {
  EXPECT_EQ(qpi::swap_ascii_case("aB1-ß").text, "Ab1-ß");
  EXPECT_TRUE(qpi::swap_ascii_case("aB1-ß").changed);
  EXPECT_FALSE(qpi::swap_ascii_case("12-ß").changed);

  foundation_testing::TempDir temp;
  const auto file = temp.write_file("d/file", "x");
  const std::string d = (temp / "d").string();
  struct Case {
    std::string in, out;
  } cases[] = {{d, d}, {d + "/missing/deeper", d}, {file.string(), d}, {"/", "/"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(qpi::nearest_existing_dir(c.in), c.out) << c.in;
}

TEST(PathIdentity, ProbesWhetherAFolderIgnoresCase) {
  foundation_testing::TempDir temp;
  temp.write_file("pair/README", "1");
  temp.write_file("pair/readme", "2");
  case_blind_folder(temp, "blind");
  temp.write_file("digits/1", "1");
  temp.write_file("digits/2", "2");
  std::filesystem::create_directories(temp / "empty");
  struct Case {
    std::string dir;
    bool sensitive;
  } cases[] = {{"pair", true}, {"blind", false}, {"digits", true}, {"empty", true}, {"missing", true}};
  for (const auto& c : cases) {
    const auto dir = temp / c.dir;
    const auto before = std::filesystem::exists(dir) ? names_in(dir) : std::vector<std::string>{};
    EXPECT_EQ(qpi::probe_case_sensitivity(dir.string()), c.sensitive) << c.dir;
    // The probe file of the folders the names could not decide is gone again.
    if (std::filesystem::exists(dir)) {
      EXPECT_EQ(names_in(dir), before) << c.dir;
    }
  }
}

TEST(PathIdentity, AFolderVerdictIsMeasuredOnceAndCoversWhatItHolds) {
  foundation_testing::TempDir temp;
  const auto blind = case_blind_folder(temp, "blind");
  EXPECT_FALSE(qpi::is_case_sensitive_dir((blind / "missing" / "deeper").string()));
  EXPECT_TRUE(qpi::is_case_insensitive((blind / "Anything").string()));
  EXPECT_FALSE(qpi::is_case_insensitive(blind.string()));  // decided by the folder holding it

  // Kept for the life of the process, even once the names would say otherwise.
  std::filesystem::remove(blind / "dEMO");
  temp.write_file("blind/readme", "2");
  temp.write_file("blind/README", "1");
  EXPECT_FALSE(qpi::is_case_sensitive_dir(blind.string()));
  EXPECT_TRUE(qpi::probe_case_sensitivity(blind.string()));
}

TEST(PathIdentity, ACanonicalKeyIsLowerCasedOnlyInAFolderThatIgnoresCase) {
  foundation_testing::TempDir temp;
  const auto blind = case_blind_folder(temp, "Blind");
  const auto plain = temp.write_file("Plain/Demo", "x");
  const std::string in_blind = (blind / "Demo").string();
  EXPECT_EQ(qpi::detail::canonical_key(in_blind), qpi::fold_lower(in_blind));
  EXPECT_NE(qpi::detail::canonical_key(in_blind), in_blind);
  EXPECT_EQ(qpi::detail::canonical_key(plain.string()), plain.string());
}
