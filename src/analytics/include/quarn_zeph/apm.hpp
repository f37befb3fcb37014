#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Performance spans around the start-up steps. Performance monitoring is off
// until its client is bound, and then no span is started: the steps run all
// the same.
namespace quarn_zeph::apm {

class Span {
 public:
  Span(std::string name, std::string operation) : name_(std::move(name)), operation_(std::move(operation)) {}
  // Ends the span at a wall-clock time.
  void finish(std::chrono::system_clock::time_point end);
  const std::string& name() const { return name_; }
  const std::string& operation() const { return operation_; }

 private:
  std::string name_;
  std::string operation_;
  std::optional<std::chrono::system_clock::time_point> end_;
};

// A started span, or none while performance monitoring is off.
[[nodiscard]] std::optional<Span> start_span(std::string_view name, std::string_view operation);

}  // namespace quarn_zeph::apm
