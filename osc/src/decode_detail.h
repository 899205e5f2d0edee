// The one decoder's checks, for the owned tree's readers: view.cc checks, the readers convert.
#ifndef OSC_SRC_DECODE_DETAIL_H_
#define OSC_SRC_DECODE_DETAIL_H_

#include <cstddef>
#include <cstdint>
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

/// The view of a message whose parts the check has found, made without finding them again.
struct ViewAccess {
  static MessageView message(ByteView data, std::string_view address, std::string_view tags,
                             const std::uint8_t* args) {
    MessageView m;
    m.data_ = data;
    m.address_ = address;
    m.tags_ = tags;
    m.args_ = args;
    return m;
  }
};

/// MessageFromBytes's checks: true when `bytes` begins with a message it decodes, whose view is
/// then in `message`.
bool checkMessage(ByteView bytes, OSCTypeSet types, Failure& failure, MessageView& message);

/// Takes what the bundle check has checked, as it goes: each bundle where it begins and ends,
/// each message in between, depth first in wire order. A failure later on the wire makes the
/// check fail all the same, so what was taken is then to be dropped.
class BundleSink {
 public:
  virtual void Begin(const BundleView& bundle) = 0;
  virtual void End() = 0;
  virtual void Message(const MessageView& message) = 0;

 protected:
  ~BundleSink() = default;
};

/// BundleFromBytes's checks: true when `bytes` is a bundle it decodes, all of it given to `sink`.
bool checkBundle(ByteView bytes, OSCTypeSet types, Failure& failure, BundleSink& sink);

/// The error of `failure`; for an unsupported tag, first its line through the line writer, so
/// that the line comes out before the error travels back.
[[gnu::cold]] Error reportFailure(const Failure& failure);

/// Puts the message that `view` shows, checked with `types`, into `message` (empty on entry):
/// texts and blobs copied, arrays filled with a stack of open lists, not the call stack.
void fillMessage(const MessageView& view, OSCTypeSet types, OSCMessage& message);

}  // namespace osc::detail

#endif  // OSC_SRC_DECODE_DETAIL_H_
