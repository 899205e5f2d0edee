// Decoding OSC messages into the owned tree: checked as the views check them, then converted.
#include "osc/message.h"

#include <memory>

#include "decode_detail.h"

namespace osc {

Result<std::unique_ptr<OSCMessage>> MessageFromBytes(ByteView bytes, OSCTypeSet types) {
  detail::Failure failure;
  MessageView view;
  if (!detail::checkMessage(bytes, types, failure, view)) return detail::reportFailure(failure);
  auto message = std::make_unique<OSCMessage>();
  detail::fillMessage(view, *message);
  return message;
}

}  // namespace osc
