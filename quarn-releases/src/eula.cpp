#include "quarn_releases/eula.hpp"

#include <expat.h>

#include <array>
#include <cstring>
#include <span>

#include "foundation/ascii.hpp"
#include "foundation/utf8.hpp"
#include "quarn_i18n/i18n.hpp"
#include "quarn_net/net.hpp"
#include "quarn_releases/urls.hpp"

namespace quarn_releases {
namespace {

// The same three numbers split at ".", and the first letter of the third.
std::string_view stream_path(std::string_view version) {
  std::size_t start = 0;
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = version.find('.', start);
    if (dot == std::string_view::npos && i < 2) return "whats-new";
    parts[i] = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    start = dot == std::string_view::npos ? version.size() : dot + 1;
  }
  for (char c : parts[2]) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
      if (c == 'a') return "alpha";
      if (c == 'b') return "beta";
      return "whats-new";
    }
  }
  return "whats-new";
}

std::string_view locale_path(std::size_t language) {
  switch (language) {
    case 4: return "ja";
    case 5: return "kr";
    case 8:
    case 9: return "cn";
    default: return {};
  }
}

}  // namespace

std::string release_notes_url(std::string_view version) {
  std::string url = "https://" + std::string(kWebSiteHost) + "/";
  const std::string_view locale = locale_path(quarn_i18n::current_locale_index());
  if (!locale.empty()) url += std::string(locale) + "/";
  url += "releases/editor/" + std::string(stream_path(version)) + "/" + std::string(version) + "#notes";
  return url;
}

namespace eula {
namespace {

constexpr std::size_t kChunk = 16384;

struct Reader {
  XML_Parser parser = nullptr;
  int depth = 0;
  bool collecting = false;
  bool found = false;
  bool malformed = false;
  bool too_large = false;
  std::string text;

  void stop_collecting() { collecting = false; }
  void fail(bool large) {
    (large ? too_large : malformed) = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

Reader& reader_of(void* data) { return *static_cast<Reader*>(data); }

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  Reader& r = reader_of(data);
  ++r.depth;
  r.stop_collecting();
  if (r.found || r.depth < 2 || std::strcmp(name, "license") != 0) return;
  for (const XML_Char** a = attributes; a[0] != nullptr; a += 2) {
    if (std::strcmp(a[0], "id") == 0 && std::strcmp(a[1], "android-sdk-license") == 0) {
      r.found = true;
      r.collecting = true;
      return;
    }
  }
}

void on_end(void* data, const XML_Char*) {
  Reader& r = reader_of(data);
  r.stop_collecting();
  --r.depth;
}

void on_text(void* data, const XML_Char* text, int length) {
  Reader& r = reader_of(data);
  if (!r.collecting) return;
  r.text.append(text, static_cast<std::size_t>(length));
  if (r.text.size() > kLicenceLimit) r.fail(true);
}

// Comments, processing instructions and the rest end a licence's text.
void on_other(void* data, const XML_Char*) { reader_of(data).stop_collecting(); }
void on_instruction(void* data, const XML_Char*, const XML_Char*) { reader_of(data).stop_collecting(); }

// What the parser does not report otherwise, among it every reference to a
// declared entity (which it then leaves unexpanded): inside a licence only
// the predefined entities and character references are allowed.
void on_default(void* data, const XML_Char* text, int length) {
  Reader& r = reader_of(data);
  if (r.collecting && length > 0 && text[0] == '&') {
    r.fail(false);
    return;
  }
  r.stop_collecting();
}

void on_cdata_edge(void*) {}

}  // namespace

std::expected<std::string, Failure> licence_in_document(std::string_view document) {
  Reader reader;
  reader.parser = XML_ParserCreate("UTF-8");
  if (reader.parser == nullptr) return std::unexpected(Failure{FailureKind::Malformed, std::nullopt});
  XML_SetUserData(reader.parser, &reader);
  XML_SetElementHandler(reader.parser, on_start, on_end);
  XML_SetCharacterDataHandler(reader.parser, on_text);
  XML_SetCdataSectionHandler(reader.parser, on_cdata_edge, on_cdata_edge);
  XML_SetCommentHandler(reader.parser, on_other);
  XML_SetProcessingInstructionHandler(reader.parser, on_instruction);
  XML_SetDefaultHandler(reader.parser, on_default);
  XML_SetParamEntityParsing(reader.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  const XML_Status status =
      XML_Parse(reader.parser, document.data(), static_cast<int>(document.size()), XML_TRUE);
  XML_ParserFree(reader.parser);
  if (reader.too_large) return std::unexpected(Failure{FailureKind::TooLarge, std::nullopt});
  if (reader.malformed || status != XML_STATUS_OK) return std::unexpected(Failure{FailureKind::Malformed, std::nullopt});
  return std::move(reader.text);
}

FetchOutcome fetch_eula_once(std::string_view url, std::chrono::milliseconds timeout) {
  quarn_net::Request request;
  request.method = "GET";
  request.url = std::string(url);
  request.timeout = timeout;
  request.follow_redirects = false;
  auto response = quarn_net::send_streaming(std::move(request));
  if (!response) return std::unexpected(Failure{FailureKind::Transport, std::nullopt});
  const std::uint16_t status = response->status;
  if (status >= 300 && status <= 399) {
    for (const auto& [name, value] : response->headers) {
      if (foundation::ascii_iequals(name, "location")) return Redirect{value};
    }
    return std::unexpected(Failure{FailureKind::HttpStatus, status});
  }
  if (status < 200 || status >= 400) return std::unexpected(Failure{FailureKind::HttpStatus, status});
  if (response->content_length && *response->content_length > kDocumentLimit)
    return std::unexpected(Failure{FailureKind::TooLarge, std::nullopt});
  std::string body;
  std::array<std::uint8_t, kChunk> chunk{};
  for (;;) {
    auto read = quarn_net::read_chunk(*response, chunk);
    if (!read) return std::unexpected(Failure{FailureKind::Transport, std::nullopt});
    if (*read == 0) break;
    body.append(reinterpret_cast<const char*>(chunk.data()), *read);
    if (body.size() > kDocumentLimit) return std::unexpected(Failure{FailureKind::TooLarge, std::nullopt});
  }
  return Text{foundation::lossy_utf8_per_subpart(body)};
}

std::expected<std::string, Failure> module_eula_text(std::string_view module_id, std::string_view url,
                                                     const Fetcher& fetch, const Options& options) {
  if (module_id != kAndroidModule) return std::string();
  const auto start = std::chrono::steady_clock::now();
  auto current = parse_url(url);
  if (!current) return std::unexpected(Failure{FailureKind::UnusableUrl, std::nullopt});
  for (int request = 1; request <= 4; ++request) {
    if (current->scheme != "https") return std::unexpected(Failure{FailureKind::UnusableUrl, std::nullopt});
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (spent >= options.budget) return std::unexpected(Failure{FailureKind::Transport, std::nullopt});
    auto outcome = fetch(current->serialize(), options.budget - spent);
    if (!outcome) return std::unexpected(outcome.error());
    if (auto* text = std::get_if<Text>(&*outcome)) return licence_in_document(text->text);
    if (request == 4) return std::unexpected(Failure{FailureKind::TooManyRedirects, std::nullopt});
    current = resolve_url(*current, std::get<Redirect>(*outcome).location);
    if (!current) return std::unexpected(Failure{FailureKind::UnusableUrl, std::nullopt});
  }
  return std::unexpected(Failure{FailureKind::TooManyRedirects, std::nullopt});
}

}  // namespace eula
}  // namespace quarn_releases
