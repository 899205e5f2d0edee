// The one decoder's checks, for the owned tree's readers: view.cc checks, the readers convert.
#ifndef OSC_SRC_DECODE_DETAIL_H_
#define OSC_SRC_DECODE_DETAIL_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "osc/packet.h"
#include "osc/result.h"
#include "osc/view.h"

namespace osc::detail {

using Failure = PacketView::Failure;

/// Checks one argument of tag `tag` at the start of `bytes`: true and the bytes it takes in
/// `size`, or false and why in `failure` (whose tag may point into `tag`). Arrays are no single
/// argument, so "[" and "]" are unsupported here, as is every tag but of one byte.
bool checkArgument(ByteView bytes, std::string_view tag, OSCTypeSet types, std::size_t& size,
                   Failure& failure);

/// MessageFromBytes's checks: true when `bytes` begins with a message it decodes.
bool checkMessage(ByteView bytes, OSCTypeSet types, Failure& failure);

/// BundleFromBytes's checks: true when `bytes` is a bundle it decodes.
bool checkBundle(ByteView bytes, OSCTypeSet types, Failure& failure);

/// The error of `failure`; for an unsupported tag, first its line through the line writer, so
/// that the line comes out before the error travels back.
[[gnu::cold]] Error reportFailure(const Failure& failure);

/// Puts the message that `view` shows into `message` (empty on entry): texts and blobs copied,
/// arrays filled with a stack of open lists, not the call stack.
void fillMessage(const MessageView& view, OSCMessage& message);

/// The owned bundle of a checked bundle's view, nested bundles built by a loop over the walk.
std::unique_ptr<OSCBundle> ownedBundle(const PacketView& bundle);

}  // namespace osc::detail

#endif  // OSC_SRC_DECODE_DETAIL_H_
