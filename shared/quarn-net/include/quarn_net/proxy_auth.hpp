#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quarn_net/proxy_tunnel.hpp"

// The user names and passwords proxies that ask for Basic credentials get:
// the pairs answered through the credentials prompt in this run, the pairs
// the user chose to remember (kept in the OS credential store), and the
// hand-over of the prompt between the thread that needs credentials and the
// window that asks. No log line carries a user name or a password.
namespace quarn_net::proxy_auth {

struct PromptRequest {
  std::string host;
  std::uint16_t port = 0;
  std::uint64_t id = 0;
  bool operator==(const PromptRequest&) const = default;
};

// The dialog's answer; its texts are wiped when it is released.
struct PromptAnswer {
  std::string username;
  std::string password;
  std::uint64_t id = 0;
  bool remember = false;
  bool suppress_for_session = false;
  bool cancelled = false;
  ~PromptAnswer();
};

// A remembered, cached or prompted pair for the proxy; may wait for the
// user's answer (never call it on the UI thread).
std::optional<ProxyCredential> credentials_for_proxy(std::string_view host, std::uint16_t port);
// The remembered pair unless the proxy refused it and it could not be deleted.
std::optional<ProxyCredential> remembered_unless_refused(std::string_view proxy_key);
std::optional<ProxyCredential> read_remembered(std::string_view proxy_key);
void forget_rejected(std::string_view host, std::uint16_t port, const ProxyCredential& pair);
void mark_accepted(std::string_view host, std::uint16_t port, const ProxyCredential& pair);
// A pair for a child's proxy address; never prompts.
std::optional<ProxyCredential> credentials_for_child(std::string_view host, std::uint16_t port);

// The window's side of the prompt.
std::vector<PromptRequest> take_pending_prompts();
void requeue_prompts(std::vector<PromptRequest> requests);
// May block on the credential store: call it from a background task.
void submit_answer(std::string_view host, std::uint16_t port, PromptAnswer answer);
void dismiss_prompt(std::string_view host, std::uint16_t port, std::uint64_t id, bool suppress_for_session);

// Rise when an answer with credentials is cached, and when a prompt settles.
std::uint64_t credentials_epoch();
std::uint64_t settled_epoch();

namespace detail {
// How long a thread waits for the prompt's answer (120 seconds), and how long
// after that wait a late answer is still taken (600 seconds).
std::chrono::milliseconds& prompt_wait();
std::chrono::milliseconds& late_answer_window();
}  // namespace detail

}  // namespace quarn_net::proxy_auth
