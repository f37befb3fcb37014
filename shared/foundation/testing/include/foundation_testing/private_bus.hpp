#pragma once

#include <memory>
#include <string>

#include "foundation_testing/child_process.hpp"
#include "foundation_testing/temp_dir.hpp"

namespace foundation_testing {

// A D-Bus daemon of the test's own (session rules: anyone may own any name),
// on a socket in a temporary folder; ended with the object. Tests point
// DBUS_SESSION_BUS_ADDRESS or DBUS_SYSTEM_BUS_ADDRESS at `address()`.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::string address_;
  std::unique_ptr<BackgroundChild> daemon_;
};

}  // namespace foundation_testing
