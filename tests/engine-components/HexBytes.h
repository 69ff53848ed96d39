// Stored bytes as lowercase hexadecimal text, for tests that compare what the engine keeps byte for byte.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

inline std::string Hex(const void* data, std::int32_t size) {
  std::string out;
  char b[4];
  for (std::int32_t i = 0; i < size; ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char*>(data)[i]);
    out += b;
  }
  return out;
}
