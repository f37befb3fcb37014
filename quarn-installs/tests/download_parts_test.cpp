#include <gtest/gtest.h>

#include "quarn_installs/queue.hpp"

namespace quarn_installs {
namespace {

using K = DownloadStateKind;

DownloadPart part(std::optional<std::uint64_t> size, K kind, std::uint64_t received = 0,
                  std::optional<std::uint64_t> total = std::nullopt) {
  DownloadPart p;
  p.size = size;
  p.total_bytes = total ? total : size;
  p.received_bytes = received;
  p.state.kind = kind;
  return p;
}

TEST(OverallPercent, WeighsPartsBySizeAndCountsFinishedFiles) {
  struct Case {
    const char* name;
    std::vector<DownloadPart> parts;
    std::uint32_t percent;
  };
  auto failed_after = [](PartComponent component) {
    auto p = part(100, K::Failed, 30);
    p.failed_after_transfer = true;
    p.component = component;
    return p;
  };
  const Case cases[] = {
      {"no parts", {}, 0},
      {"sizes 100 and 300, the first downloaded", {part(100, K::Downloaded), part(300, K::Downloading, 0)}, 25},
      {"an unknown size weighs as one average part",
       {part(100, K::Installed), part(std::nullopt, K::Downloading, 50, 100)},
       75},
      {"installing counts as done", {part(100, K::Installing), part(100, K::Queued)}, 50},
      {"failed after its transfer", {failed_after(PartComponent::Module)}, 100},
      {"a template part counts its bytes", {failed_after(PartComponent::Template)}, 30},
      {"a failure during the transfer counts its bytes", {part(100, K::Failed, 30)}, 30},
      {"more bytes than the total count 100", {part(100, K::Downloading, 250)}, 100},
      {"no total", {part(std::nullopt, K::Downloading, 50)}, 0},
      {"a total of 0", {part(0, K::Downloading, 50)}, 0},
      {"12.5 rounds up", {part(1000, K::Downloading, 125)}, 13},
      {"12.4 rounds down", {part(1000, K::Downloading, 124)}, 12},
      {"no known sizes: a plain mean", {part(std::nullopt, K::Downloaded), part(std::nullopt, K::Queued)}, 50},
  };
  for (const auto& c : cases) EXPECT_EQ(downloads::overall_percent(c.parts), c.percent) << c.name;
}

TEST(PartFromArtifact, StartsQueuedWithTheArtifactsSizeAndItsComponent) {
  DownloadArtifact editor{.size_bytes = 4096, .url = "http://127.0.0.1/Editor.tar.xz"};
  const DownloadRequest editor_request = EditorRequest{"1.0.0f1", {}};
  const auto made = DownloadPart::from_artifact(editor, editor_request, "Editor");
  EXPECT_EQ(made.name, "Editor");
  EXPECT_EQ(made.size, 4096u);
  EXPECT_EQ(made.total_bytes, 4096u);
  EXPECT_EQ(made.received_bytes, 0u);
  EXPECT_EQ(made.state, DownloadState{});
  EXPECT_EQ(made.transfer_rate, TransferRate{});
  EXPECT_EQ(made.artifact, editor);
  EXPECT_EQ(made.component, PartComponent::EditorApplication);
  EXPECT_FALSE(made.cancel);
  EXPECT_FALSE(made.local_path);

  const DownloadRequest modules_request = ModulesRequest{"1.0.0f1", {"ios"}};
  EXPECT_EQ(DownloadPart::from_artifact(editor, modules_request, "Editor").component, PartComponent::EditorApplication)
      << "a modules request's artifact without a module id";

  const DownloadRequest template_request = TemplateRequest{"1.0.0f1", "3D", {}};
  EXPECT_EQ(DownloadPart::from_artifact(editor, template_request, "3D").component, PartComponent::Template);
  DownloadArtifact module{.url = "http://127.0.0.1/ios.tar.xz", .module_id = "ios"};
  const auto module_part = DownloadPart::from_artifact(module, template_request, "iOS");
  EXPECT_EQ(module_part.component, PartComponent::Module) << "the module id wins over the request";
  EXPECT_FALSE(module_part.size);
  EXPECT_FALSE(module_part.total_bytes);
}

}  // namespace
}  // namespace quarn_installs
