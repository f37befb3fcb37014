#include "quarn_build_target/build_target.hpp"

#include <array>
#include <cmath>

#include "quarn_build_target/serialized_value.hpp"

namespace quarn_build_target::build_target {
namespace {

// Indexed by number minus 2; empty where a number has no name.
constexpr std::array<std::string_view, 48> kBuildTargets = [] {
  std::array<std::string_view, 48> table{};
  table[2 - 2] = "StandaloneOSX";
  table[5 - 2] = "StandaloneWindows";
  table[9 - 2] = "iOS";
  table[13 - 2] = "Android";
  table[19 - 2] = "StandaloneWindows64";
  table[20 - 2] = "WebGL";
  table[21 - 2] = "WSAPlayer";
  table[24 - 2] = "StandaloneLinux64";
  table[31 - 2] = "PS4";
  table[33 - 2] = "XboxOne";
  table[37 - 2] = "tvOS";
  table[38 - 2] = "Switch";
  table[41 - 2] = "LinuxHeadlessSimulation";
  table[42 - 2] = "GameCoreXboxSeries";
  table[43 - 2] = "GameCoreXboxOne";
  table[44 - 2] = "PS5";
  table[45 - 2] = "EmbeddedLinux";
  table[46 - 2] = "QNX";
  table[47 - 2] = "VisionOS";
  table[48 - 2] = "Switch2";
  table[49 - 2] = "Kepler";
  return table;
}();

std::optional<long long> whole_number(const SerializedValue& value) {
  if (const auto* number = std::get_if<double>(&value.value)) {
    if (!std::isfinite(*number) || std::trunc(*number) != *number || std::fabs(*number) > 1e15) return std::nullopt;
    return static_cast<long long>(*number);
  }
  if (const auto* integer = std::get_if<std::int64_t>(&value.value)) return *integer;
  if (const auto* unsigned_integer = std::get_if<std::uint64_t>(&value.value)) {
    if (*unsigned_integer > 1'000'000) return std::nullopt;
    return static_cast<long long>(*unsigned_integer);
  }
  return std::nullopt;
}

}  // namespace

std::string_view build_target_name(long long number) {
  if (number < 2 || number > 49) return {};
  return kBuildTargets[static_cast<std::size_t>(number - 2)];
}

ActiveBuildTarget read_active_build_target(std::string_view bytes) {
  using Kind = ActiveBuildTarget::Kind;
  const auto file = parse_serialized_file(bytes);
  if (!file) return {Kind::Unreadable, {}};
  const ObjectEntry* settings = nullptr;
  for (const ObjectEntry& object : file->objects) {
    if (object.type_found && file->types[object.type_index].tree) {
      settings = &object;
      break;
    }
  }
  if (settings == nullptr) return {Kind::NotSet, {}};
  ByteCursor cursor(bytes, file->big_endian, static_cast<std::int64_t>(settings->data_start));
  std::uint64_t visits = 0;
  const auto decoded = decode_value(*file->types[settings->type_index].tree, cursor, visits);
  if (!decoded) return {Kind::Unreadable, {}};
  const auto* fields = std::get_if<SerializedFields>(&decoded->value);
  if (fields == nullptr) return {Kind::NotSet, {}};
  const auto field = fields->find("m_ActiveBuildTarget");
  if (field == fields->end()) return {Kind::NotSet, {}};
  const auto number = whole_number(field->second);
  if (!number) return {Kind::NotSet, {}};
  const std::string_view name = build_target_name(*number);
  if (name.empty()) return {Kind::NotSet, {}};
  return {Kind::Found, std::string(name)};
}

}  // namespace quarn_build_target::build_target
