#pragma once

// Release-notes links of editor versions, and the licence texts some modules
// ask the user to accept before they are installed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quarn_releases {

// The maker's web site, which serves the release notes.
inline constexpr std::string_view kWebSiteHost = "vorna3d.com";

// https://<site>/[locale/]releases/editor/<stream>/<version>#notes, the
// locale part by the application's chosen language.
std::string release_notes_url(std::string_view version);

namespace eula {

enum class FailureKind : std::uint8_t {
  UnusableUrl = 0,
  Transport = 1,  // also the time budget running out
  HttpStatus = 2,
  TooManyRedirects = 3,
  TooLarge = 4,
  Malformed = 5,
};

struct Failure {
  FailureKind kind = FailureKind::Transport;
  std::optional<std::uint16_t> status;  // HttpStatus only
  friend bool operator==(const Failure&, const Failure&) = default;
};

struct Text {
  std::string text;
};
struct Redirect {
  std::string location;
};
using FetchOutcome = std::expected<std::variant<Text, Redirect>, Failure>;
using Fetcher = std::function<FetchOutcome(std::string_view url, std::chrono::milliseconds timeout)>;

inline constexpr std::uint64_t kDocumentLimit = 4ull * 1024 * 1024;
inline constexpr std::uint64_t kLicenceLimit = 256ull * 1024;
inline constexpr std::string_view kAndroidModule = "android-sdk-ndk-tools";

// One GET, redirects handed back: the body as text (at most 4 MiB), or the
// target of a 3xx answer's Location.
FetchOutcome fetch_eula_once(std::string_view url, std::chrono::milliseconds timeout);

struct Options {
  std::chrono::milliseconds budget{20000};  // for all requests of one text together
};

// The licence text of a module: empty for every module but the Android one,
// whose text is the "android-sdk-license" element of the document at `url`
// (https only, at most three redirects followed).
std::expected<std::string, Failure> module_eula_text(std::string_view module_id, std::string_view url,
                                                     const Fetcher& fetch, const Options& options = {});

// The text of the first <license id="android-sdk-license"> below the root
// of an XML document; empty when there is none.
std::expected<std::string, Failure> licence_in_document(std::string_view document);

}  // namespace eula
}  // namespace quarn_releases
