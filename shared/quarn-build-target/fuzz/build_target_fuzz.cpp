// libFuzzer target for the serialized-file reader, the type-tree decoder and
// the build-target lookup. Beyond crashes it checks that the lookup is a
// pure function of its bytes and that a found name is one of the table's.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quarn_build_target/build_target.hpp"
#include "quarn_build_target/serialized_value.hpp"

namespace bt = quarn_build_target::build_target;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto first = bt::read_active_build_target(bytes);
  check(first == bt::read_active_build_target(bytes));
  if (first.kind == bt::ActiveBuildTarget::Kind::Found) {
    bool known = false;
    for (long long n = 2; n <= 49; ++n) known = known || bt::build_target_name(n) == first.name;
    check(known);
  }
  // Every object of every type, not only the first one the lookup takes.
  if (const auto file = bt::parse_serialized_file(bytes)) {
    for (const auto& object : file->objects) {
      if (!object.type_found || !file->types.at(object.type_index).tree) continue;
      bt::ByteCursor cursor(bytes, file->big_endian, static_cast<std::int64_t>(object.data_start));
      std::uint64_t visits = 0;
      (void)bt::decode_value(*file->types[object.type_index].tree, cursor, visits);
      check(visits <= bt::kMaxVisits + 1);
    }
  }
  return 0;
}
