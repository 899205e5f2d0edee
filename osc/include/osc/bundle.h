// Decoding OSC bundles.
#ifndef OSC_BUNDLE_H_
#define OSC_BUNDLE_H_

#include <cstddef>  // std::size_t
#include <memory>   // std::unique_ptr<OSCBundle>

#include "osc/packet.h"
#include "osc/result.h"

namespace osc {

/// Bundles nested deeper than this fail to decode, which bounds the decoder's stack and the
/// walks over a decoded tree. A 1024-byte datagram can nest at most 51 levels.
inline constexpr std::size_t kMaxBundleDepth = 128;

/// The bundle that fills `bytes` exactly, its messages read with the tags of `types`, owning all
/// of its values; on success the rest is empty. Fails as PacketFromBytes does for a bundle.
Result<Read<std::unique_ptr<OSCBundle>>> BundleFromBytes(ByteView bytes,
                                                         OSCTypeSet types = OSCTypeSet::kCore);

}  // namespace osc

#endif  // OSC_BUNDLE_H_
