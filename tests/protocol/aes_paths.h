// Both AES-128 paths as test parameters, so every cipher test runs on each;
// the AES-instruction path comes back null where the processor lacks it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "protocol/aes128.h"

namespace vt::testing {

inline const auto kAesPaths = ::testing::Values(std::string("portable"), std::string("aes_ni"));

inline const Aes128Ops* AesPath(const std::string& name) {
  return name == "portable" ? &Aes128Portable() : Aes128Ni();
}

inline std::string AesPathName(const ::testing::TestParamInfo<std::string>& param) {
  return param.param;
}

}  // namespace vt::testing
