// The bytes SLIP (RFC 1055) frames a stream with, for the receiver's decoder and the sender's
// encoder alike.
#ifndef VELTRUM_SLIP_BYTES_H_
#define VELTRUM_SLIP_BYTES_H_

#include <cstdint>

namespace veltrum {

inline constexpr std::uint8_t kSLIPEnd = 0xC0;     // ends a frame
inline constexpr std::uint8_t kSLIPEsc = 0xDB;     // starts an escape
inline constexpr std::uint8_t kSLIPEscEnd = 0xDC;  // ESC ESC_END stands for END in the data
inline constexpr std::uint8_t kSLIPEscEsc = 0xDD;  // ESC ESC_ESC stands for ESC in the data

}  // namespace veltrum

#endif  // VELTRUM_SLIP_BYTES_H_
