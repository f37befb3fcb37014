#include "zeph/shared_string.hpp"

#include <new>

namespace zeph {

SharedString::SharedString(std::string_view text) {
  if (text.size() <= kInlineCapacity) {
    inline_.length = static_cast<std::uint8_t>(text.size());
    if (!text.empty()) std::memcpy(inline_.bytes, text.data(), text.size());
    return;
  }
  void* memory = ::operator new(sizeof(Heap) + text.size());
  Heap* heap = ::new (memory) Heap{{1}, static_cast<std::uint32_t>(text.size())};
  std::memcpy(heap->bytes(), text.data(), text.size());
  shared_.marker = kSharedMarker;
  shared_.heap = heap;
  shared_.unused = 0;
}

SharedString SharedString::from_static(std::string_view text) noexcept {
  SharedString s;
  s.static_.marker = kStaticMarker;
  s.static_.data = text.data();
  s.static_.length = text.size();
  return s;
}

SharedString::Form SharedString::form() const noexcept {
  switch (inline_.length) {
    case kStaticMarker:
      return Form::Static;
    case kSharedMarker:
      return Form::Shared;
    default:
      return Form::Inline;
  }
}

std::string_view SharedString::view() const noexcept {
  switch (form()) {
    case Form::Static:
      return {static_.data, static_.length};
    case Form::Shared:
      return {shared_.heap->bytes(), shared_.heap->length};
    case Form::Inline:
      break;
  }
  return {inline_.bytes, inline_.length};
}

void SharedString::copy_from(const SharedString& other) noexcept {
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(SharedString));
  if (form() == Form::Shared) shared_.heap->count.fetch_add(1, std::memory_order_relaxed);
}

SharedString::SharedString(const SharedString& other) noexcept { copy_from(other); }

SharedString::SharedString(SharedString&& other) noexcept {
  std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(SharedString));
  other.inline_.length = 0;
}

SharedString& SharedString::operator=(const SharedString& other) noexcept {
  if (this != &other) {
    release();
    copy_from(other);
  }
  return *this;
}

SharedString& SharedString::operator=(SharedString&& other) noexcept {
  if (this != &other) {
    release();
    std::memcpy(static_cast<void*>(this), static_cast<const void*>(&other), sizeof(SharedString));
    other.inline_.length = 0;
  }
  return *this;
}

void SharedString::release() noexcept {
  if (form() != Form::Shared) return;
  Heap* heap = shared_.heap;
  if (heap->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    heap->~Heap();
    ::operator delete(heap);
  }
  inline_.length = 0;
}

}  // namespace zeph
