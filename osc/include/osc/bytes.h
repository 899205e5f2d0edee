// The codec's two byte types: a view it reads from and a sequence it writes into.
#ifndef OSC_BYTES_H_
#define OSC_BYTES_H_

#include <cstdint>  // std::uint8_t
#include <span>     // ByteView
#include <vector>   // Bytes

namespace osc {

/// A read-only view of bytes; a reader's rest is always a sub-range of its input.
using ByteView = std::span<const std::uint8_t>;

/// An owned byte sequence; every encoder returns a new one.
using Bytes = std::vector<std::uint8_t>;

}  // namespace osc

#endif  // OSC_BYTES_H_
