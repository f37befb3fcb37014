#include "quarn_net/proxy_auth.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <variant>

#include "log.hpp"
#include "quarn_keyring/keyring.hpp"
#include "quarn_keyring/secret_memory.hpp"

namespace quarn_net::proxy_auth {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kService = "vorna";

struct Pending {};
struct NoCredentials {};
using PromptOutcome = std::variant<Pending, NoCredentials, ProxyCredential>;

struct RememberedWrite {
  ProxyCredential pair;
  std::uint64_t generation = 0;
};

struct ProxyAuthState {
  std::map<std::string, ProxyCredential> answer_cache;
  std::map<std::string, ProxyCredential> accepted;
  std::map<std::string, ProxyCredential> refused_remembered;
  std::set<std::string> suppressed;
  std::set<std::string> settled;
  std::map<std::string, RememberedWrite> pending_writes;
  std::uint64_t counter = 0;
  std::vector<PromptRequest> queue;
  std::map<std::string, std::uint64_t> in_flight;
  std::map<std::uint64_t, PromptOutcome> outcomes;
  std::map<std::uint64_t, Clock::time_point> late_deadlines;
  std::condition_variable wake;
};

std::mutex& state_mutex() {
  static std::mutex mutex;
  return mutex;
}
ProxyAuthState& state() {
  static ProxyAuthState value;
  return value;
}
// Taken before the state mutex, never after it.
std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<std::uint64_t> credentials_counter{0};
std::atomic<std::uint64_t> settled_counter{0};

std::string key_of(std::string_view host, std::uint16_t port) { return std::string(host) + ":" + std::to_string(port); }
std::string account_of(std::string_view key) { return "proxy-auth:" + std::string(key); }

void log_for(std::string_view message, std::string_view key) {
  if (!net_log_enabled()) return;
  net_log("proxy auth: " + std::string(message) + " (" + std::string(key) + ")");
}

bool has_credentials(const PromptAnswer& answer) {
  return !answer.cancelled && !answer.username.empty() && !answer.password.empty();
}

}  // namespace

PromptAnswer::~PromptAnswer() {
  quarn_keyring::wipe(username);
  quarn_keyring::wipe(password);
}

namespace detail {
std::chrono::milliseconds& prompt_wait() {
  static std::chrono::milliseconds wait = std::chrono::seconds(120);
  return wait;
}
std::chrono::milliseconds& late_answer_window() {
  static std::chrono::milliseconds window = std::chrono::seconds(600);
  return window;
}
}  // namespace detail

std::uint64_t credentials_epoch() { return credentials_counter.load(); }
std::uint64_t settled_epoch() { return settled_counter.load(); }

std::optional<ProxyCredential> read_remembered(std::string_view key) {
  auto read = quarn_keyring::read_secret(kService, account_of(key));
  if (!read) {
    log_for("credential store unreadable; will prompt", key);
    return std::nullopt;
  }
  if (!*read) return std::nullopt;
  std::string& value = **read;
  std::optional<ProxyCredential> pair;
  const auto feed = value.find('\n');
  if (feed != std::string::npos && feed > 0 && feed + 1 < value.size())
    pair.emplace(value.substr(0, feed), value.substr(feed + 1));
  else
    log_for("stored credential is malformed; will prompt", key);
  quarn_keyring::wipe(value);
  return pair;
}

std::optional<ProxyCredential> remembered_unless_refused(std::string_view key) {
  auto pair = read_remembered(key);
  if (!pair) return std::nullopt;
  bool refused = false;
  {
    std::lock_guard lock(state_mutex());
    const auto it = state().refused_remembered.find(std::string(key));
    refused = it != state().refused_remembered.end() && it->second == *pair;
  }
  if (!refused) return pair;
  log_for("ignoring stored credentials the proxy refused", key);
  return std::nullopt;  // the pair's destructor wipes it
}

namespace {

// The last step of credentials_for_proxy, entered with the state mutex held.
std::optional<ProxyCredential> await_prompt_answer(std::unique_lock<std::mutex>& lock, const std::string& key,
                                                   std::string_view host, std::uint16_t port) {
  ProxyAuthState& s = state();
  std::uint64_t id;
  if (const auto it = s.in_flight.find(key); it != s.in_flight.end()) {
    id = it->second;
  } else {
    id = ++s.counter;
    std::set<std::uint64_t> live;
    for (const auto& [name, flight] : s.in_flight) live.insert(flight);
    std::erase_if(s.outcomes, [&](const auto& entry) { return !live.contains(entry.first); });
    s.in_flight[key] = id;
    s.outcomes[id] = Pending{};
    s.queue.push_back({std::string(host), port, id});
    log_for("prompting for credentials", key);
  }
  const auto until = Clock::now() + detail::prompt_wait();
  bool timed_out = false;
  for (;;) {
    const auto it = s.outcomes.find(id);
    if (it == s.outcomes.end() || !std::holds_alternative<Pending>(it->second)) break;
    if (Clock::now() >= until) {
      timed_out = true;
      break;
    }
    s.wake.wait_until(lock, until);
  }
  std::optional<ProxyCredential> result;
  if (const auto it = s.outcomes.find(id); it != s.outcomes.end())
    if (const auto* pair = std::get_if<ProxyCredential>(&it->second)) result = *pair;
  if (const auto it = s.in_flight.find(key); it != s.in_flight.end() && it->second == id) s.in_flight.erase(it);
  if (timed_out && !result) {
    s.late_deadlines.try_emplace(id, Clock::now() + detail::late_answer_window());
    s.settled.insert(key);
    ++settled_counter;
    log_for("prompt timed out with no response", key);
  }
  return result;
}

}  // namespace

std::optional<ProxyCredential> credentials_for_proxy(std::string_view host, std::uint16_t port) {
  const std::string key = key_of(host, port);
  if (auto remembered = remembered_unless_refused(key)) {
    log_for("using remembered credentials", key);
    return remembered;
  }
  std::unique_lock lock(state_mutex());
  if (const auto it = state().answer_cache.find(key); it != state().answer_cache.end()) {
    log_for("using credentials cached from an earlier answer", key);
    return it->second;
  }
  if (state().suppressed.contains(key)) {
    log_for("prompt suppressed for this session", key);
    return std::nullopt;
  }
  return await_prompt_answer(lock, key, host, port);
}

void forget_rejected(std::string_view host, std::uint16_t port, const ProxyCredential& pair) {
  const std::string key = key_of(host, port);
  {
    std::lock_guard lock(state_mutex());
    if (const auto it = state().answer_cache.find(key); it != state().answer_cache.end() && it->second == pair)
      state().answer_cache.erase(it);
    if (const auto it = state().pending_writes.find(key); it != state().pending_writes.end() && it->second.pair == pair)
      state().pending_writes.erase(it);
  }
  std::lock_guard store_lock(store_mutex());
  const auto remembered = read_remembered(key);
  if (!remembered || !(*remembered == pair)) return;
  const auto deleted = quarn_keyring::delete_secret(kService, account_of(key));
  if (deleted && *deleted) {
    log_for("rejected credentials forgotten", key);
    return;
  }
  {
    std::lock_guard lock(state_mutex());
    state().refused_remembered.insert_or_assign(key, pair);
  }
  log_for("could not forget rejected credentials", key);
}

void mark_accepted(std::string_view host, std::uint16_t port, const ProxyCredential& pair) {
  std::lock_guard lock(state_mutex());
  state().accepted.insert_or_assign(key_of(host, port), pair);
}

std::optional<ProxyCredential> credentials_for_child(std::string_view host, std::uint16_t port) {
  const std::string key = key_of(host, port);
  {
    std::lock_guard lock(state_mutex());
    if (const auto it = state().answer_cache.find(key); it != state().answer_cache.end()) return it->second;
  }
  return remembered_unless_refused(key);
}

std::vector<PromptRequest> take_pending_prompts() {
  std::lock_guard lock(state_mutex());
  return std::exchange(state().queue, {});
}

void requeue_prompts(std::vector<PromptRequest> requests) {
  if (requests.empty()) return;
  std::lock_guard lock(state_mutex());
  ProxyAuthState& s = state();
  std::erase_if(requests, [&](const PromptRequest& request) {
    const auto it = s.outcomes.find(request.id);
    return it == s.outcomes.end() || !std::holds_alternative<Pending>(it->second);
  });
  if (requests.empty()) return;
  requests.insert(requests.end(), s.queue.begin(), s.queue.end());
  s.queue = std::move(requests);
}

void submit_answer(std::string_view host, std::uint16_t port, PromptAnswer answer) {
  const std::string key = key_of(host, port);
  const bool with_credentials = has_credentials(answer);
  std::optional<std::uint64_t> generation;
  {
    std::lock_guard lock(state_mutex());
    ProxyAuthState& s = state();
    if (const auto it = s.late_deadlines.find(answer.id); it != s.late_deadlines.end()) {
      const bool in_time = Clock::now() <= it->second;
      s.late_deadlines.erase(it);
      if (!in_time) {
        log_for("late answer refused; the submission window has closed", key);
        return;
      }
      log_for("late answer accepted inside its window", key);
    }
    std::optional<ProxyCredential> pair;
    if (with_credentials) pair.emplace(answer.username, answer.password);
    if (pair && answer.remember) {
      generation = ++s.counter;
      s.pending_writes.insert_or_assign(key, RememberedWrite{*pair, *generation});
    }
    if (pair) {
      s.answer_cache.insert_or_assign(key, *pair);
      if (const auto flight = s.in_flight.find(key); flight != s.in_flight.end() && flight->second != answer.id) {
        const auto slot = s.outcomes.find(flight->second);
        if (slot != s.outcomes.end() && std::holds_alternative<Pending>(slot->second)) {
          slot->second = *pair;
          const std::uint64_t adopted = flight->second;
          std::erase_if(s.queue, [&](const PromptRequest& request) { return request.id == adopted; });
          log_for("a prompt already in flight for this proxy adopted the answer", key);
        }
      }
      ++credentials_counter;
    }
    if (answer.suppress_for_session) {
      s.suppressed.insert(key);
      log_for("suppressed for the rest of this session", key);
    }
    if (!pair) {
      s.settled.insert(key);
      log_for("prompt cancelled or incomplete", key);
    }
    s.outcomes.insert_or_assign(answer.id, pair ? PromptOutcome(*pair) : PromptOutcome(NoCredentials{}));
    ++settled_counter;
    s.wake.notify_all();
  }
  if (!generation) return;

  std::lock_guard store_lock(store_mutex());
  {
    std::lock_guard lock(state_mutex());
    const auto it = state().pending_writes.find(key);
    if (it == state().pending_writes.end() || it->second.generation != *generation) {
      log_for("remembered write retired before it landed", key);
      return;
    }
  }
  // One buffer, sized first, so that no intermediate copy of the password is left unwiped.
  std::string value;
  value.reserve(answer.username.size() + 1 + answer.password.size());
  value.append(answer.username).append(1, '\n').append(answer.password);
  const bool written = quarn_keyring::write_secret(kService, account_of(key), value).has_value();
  quarn_keyring::wipe(value);
  log_for(written ? "credentials remembered" : "could not write to the credential store", key);
  std::lock_guard lock(state_mutex());
  if (const auto it = state().pending_writes.find(key); it != state().pending_writes.end() && it->second.generation == *generation)
    state().pending_writes.erase(it);
  if (written) state().refused_remembered.erase(key);
}

void dismiss_prompt(std::string_view host, std::uint16_t port, std::uint64_t id, bool suppress_for_session) {
  const std::string key = key_of(host, port);
  std::lock_guard lock(state_mutex());
  ProxyAuthState& s = state();
  s.late_deadlines.erase(id);
  s.settled.insert(key);
  if (suppress_for_session) {
    s.suppressed.insert(key);
    log_for("suppressed for the rest of this session", key);
  }
  log_for("prompt dismissed", key);
  s.outcomes.insert_or_assign(id, PromptOutcome(NoCredentials{}));
  ++settled_counter;
  s.wake.notify_all();
}

}  // namespace quarn_net::proxy_auth
