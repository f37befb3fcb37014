#include "quarn_proc/thread_name.hpp"

#include <pthread.h>

#include <algorithm>

namespace quarn_proc {

void set_thread_name(std::string_view name) {
  char cut[16] = {};
  std::copy_n(name.data(), std::min<std::size_t>(name.size(), 15), cut);
  pthread_setname_np(pthread_self(), cut);
}

}  // namespace quarn_proc
