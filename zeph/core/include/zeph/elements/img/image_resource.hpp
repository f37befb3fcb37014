#pragma once

// A source that names an image by text: a URI to fetch, a file path, or the
// path of an asset embedded in the application. Two resources are the same
// load when their kind and text are equal.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "zeph/shared_string.hpp"

namespace zeph::elements::img {

class ImageResource {
 public:
  struct Uri {
    SharedString text;
    bool operator==(const Uri&) const = default;
  };
  struct Path {
    std::shared_ptr<const std::filesystem::path> path;
    bool operator==(const Path& other) const;
  };
  struct Embedded {
    SharedString text;
    bool operator==(const Embedded&) const = default;
  };
  using Value = std::variant<Uri, Path, Embedded>;

  ImageResource(Value value) : value_(std::move(value)) {}  // NOLINT: every kind converts

  // A text that parses as an absolute URL is a `Uri` holding the text as
  // given; any other text (an asset path such as "icons/arrow-up.svg", or
  // nothing) names an embedded asset. A file path is made only explicitly.
  static ImageResource from_text(std::string_view text);
  static ImageResource from_text(const SharedString& text) { return from_text(text.view()); }
  static ImageResource from_text(const std::string& text) { return from_text(std::string_view(text)); }
  static ImageResource from_text(const char* text) { return from_text(std::string_view(text)); }
  static ImageResource from_path(std::filesystem::path path);

  const Value& value() const { return value_; }
  // The variant's index: 0 `Uri`, 1 `Path`, 2 `Embedded`.
  std::size_t tag() const { return value_.index(); }
  bool operator==(const ImageResource&) const = default;

 private:
  Value value_;
};

// `Uri("…")`, `Path("…")` or `Embedded("…")`.
std::string debug_text(const ImageResource& resource);

// Whether `text` parses as an absolute URL: a scheme, and for the web
// schemes a host.
[[nodiscard]] bool parses_as_absolute_url(std::string_view text);

}  // namespace zeph::elements::img
