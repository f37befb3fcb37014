#include "zeph/queue.hpp"

#include <cmath>

#include "foundation/panic.hpp"

namespace zeph::queue {

namespace {
std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
}  // namespace

Xoshiro256pp::Xoshiro256pp() {
  std::uint64_t seed = 0;
  for (auto& word : state_) word = splitmix64(seed);
}

std::uint64_t Xoshiro256pp::next() {
  auto& s = state_;
  const std::uint64_t result = rotl(s[0] + s[3], 23) + s[0];
  const std::uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

bool draw_ratio(Xoshiro256pp& rng, std::uint32_t n, std::uint32_t t) {
  if (n > t) foundation::fatal("a ratio draw was asked for more than the whole");
  if (n == t) return true;
  const double scaled = static_cast<double>(n) / static_cast<double>(t) * 18446744073709551616.0;
  const auto threshold = static_cast<std::uint64_t>(scaled);
  return rng.next() < threshold;
}

void fatal_realtime_queued() {
  foundation::fatal(
      "internal error: entered unreachable code: Realtime audio priority runs on a dedicated thread and is never "
      "queued");
}

}  // namespace zeph::queue
