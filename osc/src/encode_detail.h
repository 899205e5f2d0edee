// The encoder's internals, open to the codec's tests.
#ifndef OSC_SRC_ENCODE_DETAIL_H_
#define OSC_SRC_ENCODE_DETAIL_H_

#include <cstddef>
#include <vector>

#include "osc/packet.h"

namespace osc::detail {

/// The data of `args`, one argument after another; an argument whose data cannot be written is
/// left out, mostly with a diagnostic line.
Bytes argsToBuffer(const std::vector<OSCArg>& args);

// Whether an item of `size` bytes can be given its int32 size field. When it cannot, each writes
// its line and the item is left out: a wrong size would misframe everything after it.

/// Fails with the line "OSC blob of 2^31 bytes or more left out.\n".
bool blobFits(std::size_t size);
/// Fails with the line "OSC bundle element of 2^31 bytes or more left out.\n".
bool bundleElementFits(std::size_t size);

}  // namespace osc::detail

#endif  // OSC_SRC_ENCODE_DETAIL_H_
