// The three-way field merge of refresh results and the cloud-link states
// that turn a link made outside the program into a "connected" notice.
#include <algorithm>

#include "quarn_projects/project_refresh.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_projects::project_refresh {

using quarn_store::Json;

FactChange FactChange::set(std::string key, Json value) {
  return {std::move(key), Kind::Set, std::move(value), 0};
}
FactChange FactChange::remove(std::string key) {
  return {std::move(key), Kind::Remove, {}, 0};
}
FactChange FactChange::max_int(std::string key, std::int64_t n) {
  return {std::move(key), Kind::MaxInt, {}, n};
}

namespace {

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(std::string(key));
  return it == object.end() ? nullptr : &*it;
}

bool same_field(const Json* a, const Json* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return quarn_store::json_equal(*a, *b);
}

}  // namespace

bool apply_fact_changes(const FactChanges& changes, Json& current, const Json& snapshot) {
  if (!current.is_object() || changes.empty()) return false;
  const FactChange* version_change = nullptr;
  for (const auto& change : changes) {
    if (change.key == "version" && change.kind == FactChange::Kind::Set) {
      version_change = &change;
      break;
    }
  }
  const auto version_is_new = [&] {
    const Json* stored = member(current, "version");
    return stored != nullptr && quarn_store::json_equal(*stored, version_change->value);
  };
  bool changeset_conflict = false;
  bool changed = false;
  for (const auto& change : changes) {
    // A field someone else changed since the refresh read the record is theirs.
    if (!same_field(member(current, change.key), member(snapshot, change.key))) {
      if (change.key == "changeset") changeset_conflict = true;
      continue;
    }
    // A changeset only belongs to the version it was read with.
    if (change.key == "changeset" && version_change != nullptr && !version_is_new()) continue;
    // The fingerprint would claim a changeset that was not written.
    if (change.key == "sourceFingerprint" && version_change != nullptr && changeset_conflict && version_is_new()) {
      continue;
    }
    switch (change.kind) {
      case FactChange::Kind::Set: {
        const Json* stored = member(current, change.key);
        if (stored != nullptr && quarn_store::json_equal(*stored, change.value)) break;
        quarn_store::set_member(current, change.key, change.value);
        changed = true;
        break;
      }
      case FactChange::Kind::Remove: {
        auto it = current.find(change.key);
        if (it == current.end()) break;
        current.erase(it);
        changed = true;
        break;
      }
      case FactChange::Kind::MaxInt: {
        const Json* stored = member(current, change.key);
        if (stored != nullptr && stored->is_number() &&
            !(static_cast<double>(change.number) > stored->get<double>())) {
          break;
        }
        Json number = change.number >= 0 ? Json(static_cast<std::uint64_t>(change.number)) : Json(change.number);
        quarn_store::set_member(current, change.key, std::move(number));
        changed = true;
        break;
      }
    }
  }
  return changed;
}

std::atomic<std::uint64_t>& edit_generation() {
  static std::atomic<std::uint64_t> generation{0};
  return generation;
}

LinkStates& link_states() {
  static LinkStates states;
  return states;
}

namespace {

void store_entry(std::string_view path, LinkStateEntry entry) {
  auto& states = link_states();
  std::lock_guard lock(states.mutex);
  states.entries.insert_or_assign(std::string(path), entry);
}

}  // namespace

void note_link_in_progress(std::string_view project_path, CloudLinkState state) {
  const std::uint64_t g = edit_generation().fetch_add(1) + 1;
  store_entry(project_path, {g, 0, state});
}

void note_record_changed(std::string_view project_path) {
  const std::uint64_t g = edit_generation().fetch_add(1) + 1;
  store_entry(project_path, {g, 0, CloudLinkState::Undetermined});
  // Every refresh that reads the counter from now on sees more than g.
  edit_generation().fetch_add(1);
}

std::vector<std::string> merge_link_observations(const std::vector<LinkSample>& samples) {
  return merge_link_observations(link_states(), samples);
}

std::vector<std::string> merge_link_observations(LinkStates& states, const std::vector<LinkSample>& samples) {
  std::vector<std::string> connected;
  std::lock_guard lock(states.mutex);
  for (const auto& sample : samples) {
    auto it = states.entries.find(sample.path);
    if (it != states.entries.end()) {
      const auto& entry = it->second;
      const bool older_than_user_edit = entry.generation != 0 && entry.generation >= sample.generation_seen;
      if (older_than_user_edit || entry.read_sequence > sample.read_sequence) continue;
    }
    CloudLinkState previous = sample.record_state;
    if (it != states.entries.end() && it->second.state != CloudLinkState::Undetermined) previous = it->second.state;
    states.entries.insert_or_assign(sample.path, LinkStateEntry{0, sample.read_sequence, sample.folder_state});
    if (sample.folder_state == CloudLinkState::Linked && previous == CloudLinkState::NotLinked) {
      connected.push_back(sample.path);
    }
  }
  std::stable_sort(connected.begin(), connected.end());
  return connected;
}

}  // namespace quarn_projects::project_refresh
