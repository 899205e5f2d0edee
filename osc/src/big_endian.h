// Big-endian loads and stores of the wire's 32- and 64-bit words.
#ifndef OSC_SRC_BIG_ENDIAN_H_
#define OSC_SRC_BIG_ENDIAN_H_

#include <cstddef>
#include <cstdint>

namespace osc::detail {

// Shifts rather than casts: no alignment or aliasing assumptions, and compilers turn each of
// these into one load or store and a byte swap.
inline std::uint32_t loadBE32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

inline std::uint64_t loadBE64(const std::uint8_t* p) {
  return std::uint64_t{loadBE32(p)} << 32 | loadBE32(p + 4);
}

inline void storeBE32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

inline void storeBE64(std::uint8_t* p, std::uint64_t v) {
  storeBE32(p, static_cast<std::uint32_t>(v >> 32));
  storeBE32(p + 4, static_cast<std::uint32_t>(v));
}

// Atoms fill whole four-byte words.
inline constexpr std::size_t padTo4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace osc::detail

#endif  // OSC_SRC_BIG_ENDIAN_H_
