// Little-endian field access on byte buffers, independent of the host's order.
// On little-endian hosts the copies through memcpy compile to single loads
// and stores; elsewhere the bytes are assembled one by one.
#pragma once

#include <cstdint>
#include <cstring>

namespace byte_order_detail {

constexpr bool HOST_IS_LITTLE_ENDIAN = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

template <typename T>
inline T load_le(const uint8_t* p) {
  T v = 0;
  if (HOST_IS_LITTLE_ENDIAN) {
    std::memcpy(&v, p, sizeof v);
  } else {
    for (unsigned i = 0; i < sizeof v; ++i) v = T(v | T(p[i]) << (8 * i));
  }
  return v;
}

template <typename T>
inline void store_le(uint8_t* p, T v) {
  if (HOST_IS_LITTLE_ENDIAN) {
    std::memcpy(p, &v, sizeof v);
  } else {
    for (unsigned i = 0; i < sizeof v; ++i) p[i] = uint8_t(v >> (8 * i));
  }
}

}  // namespace byte_order_detail

inline uint16_t get_le16(const uint8_t* p) { return byte_order_detail::load_le<uint16_t>(p); }
inline uint32_t get_le32(const uint8_t* p) { return byte_order_detail::load_le<uint32_t>(p); }
inline uint64_t get_le64(const uint8_t* p) { return byte_order_detail::load_le<uint64_t>(p); }

inline void put_le16(uint8_t* p, uint16_t v) { byte_order_detail::store_le(p, v); }
inline void put_le32(uint8_t* p, uint32_t v) { byte_order_detail::store_le(p, v); }
inline void put_le64(uint8_t* p, uint64_t v) { byte_order_detail::store_le(p, v); }
