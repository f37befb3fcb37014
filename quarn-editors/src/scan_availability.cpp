// The editor list's view of the availability batch: answers given in time,
// and the late ones drained without waiting.

#include <algorithm>
#include <memory>
#include <mutex>

#include "quarn_editors/editor_list.hpp"

namespace quarn_editors {
namespace {

struct LateState {
  explicit LateState(availability::LateAnswers late) : answers(std::move(late)) {}
  std::mutex mutex;
  availability::LateAnswers answers;
  // A slot is settled once it has its real answer: in time, or late.
  std::vector<bool> settled;
};

LocationClassification classify(const std::vector<std::string>& locations) {
  availability::BackgroundCheck check = availability::check_locations_background(locations);
  LocationClassification result{std::move(check.answers), {}};
  if (!check.late) return result;
  auto state = std::make_shared<LateState>(std::move(*check.late));
  state->settled.reserve(result.statuses.size());
  for (std::size_t i = 0; i < result.statuses.size(); ++i) {
    state->settled.push_back(i < check.awaited.size() && !check.awaited[i]);
  }
  result.late = [state] {
    std::lock_guard lock(state->mutex);
    LateAvailability late;
    while (auto answer = state->answers.next(std::chrono::milliseconds(0))) {
      if (answer->first < state->settled.size()) state->settled[answer->first] = true;
      late.answers.push_back(*answer);
    }
    late.all_answered = std::all_of(state->settled.begin(), state->settled.end(), [](bool settled) { return settled; });
    return late;
  };
  return result;
}

}  // namespace

const LocationClassifier& default_location_classifier() {
  static const LocationClassifier classifier = classify;
  return classifier;
}

}  // namespace quarn_editors
