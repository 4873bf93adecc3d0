// Devices shared by the device tests: built once per test program.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "dev/dev.h"
#include "msg/msg.h"

inline const DEV_DEVICE& test_device(const std::string& part)
{
  static std::map<std::string, std::shared_ptr<DEV_DEVICE>> cache;
  auto& d = cache[part];
  if (!d) {
    auto built = DEV_DEVICE::build(part);
    if (!built) throw std::runtime_error(built.error);
    d = *built;
  }
  return *d;
}

// The small test member: 12 x 8 tiles, columns "IULLRLLULLDI", sectors split at x 6 and y 4.
inline const DEV_DEVICE& small_device() { return test_device("ZX1S"); }
inline const DEV_DIE_INFO& small_die() { return *small_device().get_die(0); }

// Turns internal errors into exceptions for the scope of a test.
struct INTERNAL_ERRORS_THROW {
  INTERNAL_ERRORS_THROW() { MSG_INTERNAL_ERROR::set_test_mode(true); msg_set_printing(false); }
  ~INTERNAL_ERRORS_THROW() { MSG_INTERNAL_ERROR::set_test_mode(false); msg_set_printing(true); }
};
