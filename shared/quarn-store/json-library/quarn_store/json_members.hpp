#pragma once

// The members of a store JSON object: in insertion order, like the JSON
// library's ordered map, with a hash index of the names beside them once an
// object has a few, so that building an object of n members and looking
// members up take linear time overall instead of searching every member for
// each name. Included through json_library.hpp only.

#include <cstddef>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/ordered_map.hpp>

namespace quarn_store {

namespace json_members_detail {

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

}  // namespace json_members_detail

template <class Key, class T, class IgnoredLess, class Allocator>
struct JsonMembers : nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
  using Base = nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>;
  using typename Base::const_iterator;
  using typename Base::Container;
  using typename Base::iterator;
  using typename Base::key_compare;
  using typename Base::key_type;
  using typename Base::mapped_type;
  using typename Base::size_type;
  using typename Base::value_type;

  // Small objects are searched member by member: hashing would cost more.
  static constexpr size_type kIndexFrom = 8;

  using Base::Base;

  template <class KeyType>
  using IfUsableKey =
      nlohmann::detail::enable_if_t<nlohmann::detail::is_usable_as_key_type<key_compare, key_type, KeyType>::value, int>;

  std::pair<iterator, bool> emplace(const key_type& key, T&& value) { return emplace_named(key, std::move(value)); }
  // A name that is not needed any more moves into the object.
  std::pair<iterator, bool> emplace(key_type&& key, T&& value) { return emplace_named(std::move(key), std::move(value)); }
  template <class KeyType, IfUsableKey<KeyType> = 0>
  std::pair<iterator, bool> emplace(KeyType&& key, T&& value) {
    return emplace_named(std::forward<KeyType>(key), std::move(value));
  }

  T& operator[](const key_type& key) { return emplace(key, T{}).first->second; }
  template <class KeyType, IfUsableKey<KeyType> = 0>
  T& operator[](KeyType&& key) {
    return emplace(std::forward<KeyType>(key), T{}).first->second;
  }
  const T& operator[](const key_type& key) const { return at(key); }
  template <class KeyType, IfUsableKey<KeyType> = 0>
  const T& operator[](KeyType&& key) const {
    return at(std::forward<KeyType>(key));
  }

  T& at(const key_type& key) { return found_or_throw(find(key)); }
  template <class KeyType, IfUsableKey<KeyType> = 0>
  T& at(KeyType&& key) {
    return found_or_throw(find(std::forward<KeyType>(key)));
  }
  const T& at(const key_type& key) const { return found_or_throw(find(key)); }
  template <class KeyType, IfUsableKey<KeyType> = 0>
  const T& at(KeyType&& key) const {
    return found_or_throw(find(std::forward<KeyType>(key)));
  }

  iterator find(const key_type& key) { return at_position(position(key)); }
  template <class KeyType, IfUsableKey<KeyType> = 0>
  iterator find(KeyType&& key) {
    return at_position(position(key));
  }
  const_iterator find(const key_type& key) const { return at_position(position(key)); }
  template <class KeyType, IfUsableKey<KeyType> = 0>
  const_iterator find(KeyType&& key) const {
    return at_position(position(key));
  }

  size_type count(const key_type& key) const { return position(key) ? 1 : 0; }
  template <class KeyType, IfUsableKey<KeyType> = 0>
  size_type count(KeyType&& key) const {
    return position(key) ? 1 : 0;
  }

  // Removal keeps the order of the members after the removed one, so their
  // positions move and the index is built again (removal moves them all
  // anyway).
  size_type erase(const key_type& key) { return erase_named(key); }
  template <class KeyType, IfUsableKey<KeyType> = 0>
  size_type erase(KeyType&& key) {
    return erase_named(key);
  }
  iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
  iterator erase(iterator first, iterator last) {
    const auto offset = first - this->begin();
    Base::erase(first, last);
    forget_index();
    bring_index_up_to_date();
    return this->begin() + offset;
  }

  std::pair<iterator, bool> insert(value_type&& value) { return emplace(value.first, std::move(value.second)); }
  std::pair<iterator, bool> insert(const value_type& value) { return emplace(value.first, T(value.second)); }
  template <typename InputIt>
  void insert(InputIt first, InputIt last) {
    for (auto it = first; it != last; ++it) insert(*it);
  }

 private:
  using Index = std::unordered_map<std::string, size_type, json_members_detail::NameHash, std::equal_to<>>;

  T& found_or_throw(iterator it) {
    if (it == this->end()) throw std::out_of_range("key not found");
    return it->second;
  }
  const T& found_or_throw(const_iterator it) const {
    if (it == this->end()) throw std::out_of_range("key not found");
    return it->second;
  }

  iterator at_position(std::optional<size_type> at) {
    return at ? this->begin() + static_cast<std::ptrdiff_t>(*at) : this->end();
  }
  const_iterator at_position(std::optional<size_type> at) const {
    return at ? this->begin() + static_cast<std::ptrdiff_t>(*at) : this->end();
  }

  std::optional<size_type> scan(std::string_view name) const {
    for (size_type i = 0; i < this->size(); ++i) {
      if ((this->begin() + static_cast<std::ptrdiff_t>(i))->first == name) return i;
    }
    return std::nullopt;
  }

  // The index holds the first `indexed_` members. Members appended past it
  // (by the underlying vector, which the JSON library may use directly) are
  // added when the map itself is changed next; a shorter vector means some
  // were removed, and the index is built again.
  void bring_index_up_to_date() {
    if (this->size() < kIndexFrom) {
      forget_index();
      return;
    }
    if (indexed_ > this->size()) forget_index();
    for (; indexed_ < this->size(); ++indexed_) {
      index_.try_emplace((this->begin() + static_cast<std::ptrdiff_t>(indexed_))->first, indexed_);
    }
  }

  void forget_index() {
    index_.clear();
    indexed_ = 0;
  }

  // Lookups never change the index, so that several threads may read one
  // value at once (as they may with the library's own map); only changes to
  // the map keep it up to date, and an index that is not is not trusted.
  std::optional<size_type> position(std::string_view name) const {
    if (this->size() < kIndexFrom || indexed_ != this->size()) return scan(name);
    const auto found = index_.find(name);
    if (found == index_.end()) return std::nullopt;
    if (found->second < this->size() && (this->begin() + static_cast<std::ptrdiff_t>(found->second))->first == name) {
      return found->second;
    }
    return scan(name);
  }

  std::optional<size_type> position_for_change(std::string_view name) {
    bring_index_up_to_date();
    const auto at = position(name);
    if (!at && indexed_ == this->size() && this->size() >= kIndexFrom && index_.contains(name)) {
      // A stale entry: the vector was rearranged underneath.
      forget_index();
      bring_index_up_to_date();
      return position(name);
    }
    return at;
  }

  // One hash of the name per member added: the index entry is made first
  // and finds a member of that name if there is one.
  template <class KeyType>
  std::pair<iterator, bool> emplace_named(KeyType&& key, T&& value) {
    bring_index_up_to_date();
    const std::string_view name(key);
    if (this->size() < kIndexFrom) {
      if (const auto at = scan(name)) return {this->begin() + static_cast<std::ptrdiff_t>(*at), false};
      Container::emplace_back(std::forward<KeyType>(key), std::forward<T>(value));
      bring_index_up_to_date();
      return {std::prev(this->end()), true};
    }
    auto [entry, added] = index_.try_emplace(std::string(name), this->size());
    if (!added) {
      if (const auto at = position(name)) return {this->begin() + static_cast<std::ptrdiff_t>(*at), false};
      // A stale entry (the vector was rearranged underneath): the index is
      // built again, and the name is new after all.
      forget_index();
      bring_index_up_to_date();
      entry = index_.try_emplace(std::string(name), this->size()).first;
    }
    try {
      Container::emplace_back(std::forward<KeyType>(key), std::forward<T>(value));
    } catch (...) {
      index_.erase(entry);
      throw;
    }
    ++indexed_;
    return {std::prev(this->end()), true};
  }

  template <class KeyType>
  size_type erase_named(const KeyType& key) {
    const auto at = position_for_change(key);
    if (!at) return 0;
    erase(this->begin() + static_cast<std::ptrdiff_t>(*at));
    return 1;
  }

  Index index_;
  size_type indexed_ = 0;
};

}  // namespace quarn_store
