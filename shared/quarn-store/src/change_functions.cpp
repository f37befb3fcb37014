#include <algorithm>

#include "quarn_store/document.hpp"
#include "quarn_store/json_library.hpp"

namespace quarn_store {
namespace {

Json object_or_fresh(std::optional<Json> current) {
  if (current && current->is_object()) return std::move(*current);
  return Json::object();
}

std::vector<std::string> string_elements(const std::optional<Json>& current) {
  std::vector<std::string> strings;
  if (!current || !current->is_array()) return strings;
  for (const Json& element : *current) {
    if (element.is_string()) strings.push_back(element.get<std::string>());
  }
  return strings;
}

Json to_array(const std::vector<std::string>& strings) {
  Json array = Json::array();
  for (const auto& s : strings) array.push_back(s);
  return array;
}

}  // namespace

Json set_top_level_field(std::optional<Json> current, std::string_view name, Json value) {
  Json object = object_or_fresh(std::move(current));
  set_member(object, name, std::move(value));
  return object;
}

Json set_nested_field(std::optional<Json> current, std::string_view group, std::string_view field, Json value) {
  Json object = object_or_fresh(std::move(current));
  std::optional<Json> removed = swap_remove_member(object, group);
  Json group_object = removed && removed->is_object() ? std::move(*removed) : Json::object();
  set_member(group_object, field, std::move(value));
  set_member(object, group, std::move(group_object));
  return object;
}

Json remove_nested_field(std::optional<Json> current, std::string_view group, std::string_view field) {
  Json object = object_or_fresh(std::move(current));
  std::optional<Json> removed = swap_remove_member(object, group);
  if (removed && removed->is_object()) {
    swap_remove_member(*removed, field);
    if (!removed->empty()) set_member(object, group, std::move(*removed));
  }
  return object;
}

Json append_unique_string(std::optional<Json> current, std::string_view text) {
  if (!current || !current->is_array()) return Json::array({std::string(text)});
  const bool present = std::any_of(current->begin(), current->end(),
                                   [&](const Json& e) { return e.is_string() && e.get_ref<const std::string&>() == text; });
  if (!present) current->push_back(std::string(text));
  return std::move(*current);
}

std::optional<Json> remove_string(std::optional<Json> current, const std::vector<std::string>& texts) {
  if (!current || !current->is_array()) return std::nullopt;
  Json kept = Json::array();
  bool removed = false;
  for (Json& element : *current) {
    if (element.is_string() &&
        std::find(texts.begin(), texts.end(), element.get_ref<const std::string&>()) != texts.end()) {
      removed = true;
    } else {
      kept.push_back(std::move(element));
    }
  }
  if (!removed) return std::nullopt;
  return kept;
}

Json set_string_membership(std::optional<Json> current, std::string_view text, bool member) {
  std::vector<std::string> strings = string_elements(current);
  if (member) {
    if (std::find(strings.begin(), strings.end(), text) == strings.end()) strings.emplace_back(text);
  } else {
    std::erase(strings, std::string(text));
  }
  return to_array(strings);
}

Json add_to_string_list(std::optional<Json> current, std::string_view text) {
  return set_string_membership(std::move(current), text, true);
}

}  // namespace quarn_store
