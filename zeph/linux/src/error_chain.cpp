#include "zeph_ce_linux/linux/error_chain.hpp"

namespace zeph_ce_linux::linux {

namespace {
std::string indented(const std::string& text, std::string_view indent) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}
}  // namespace

std::string ErrorChain::text() const {
  if (messages.empty()) return {};
  std::string out = messages.front();
  if (messages.size() == 1) return out;
  out += "\n\nCaused by:";
  if (messages.size() == 2) return out + "\n    " + indented(messages[1], "    ");
  for (std::size_t i = 1; i < messages.size(); ++i) {
    out += "\n    " + std::to_string(i - 1) + ": " + indented(messages[i], "       ");
  }
  return out;
}

}  // namespace zeph_ce_linux::linux
