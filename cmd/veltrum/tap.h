// Where the receivers hand every message and every reported error to a watcher such as the live
// page. Without one no tap is set, and each hook costs one load and a branch that is never taken.
#ifndef VELTRUM_TAP_H_
#define VELTRUM_TAP_H_

#include <string_view>

#include "osc/view.h"
#include "platform/net.h"

namespace veltrum {

/// Takes what the receivers decode. Called on the receiving threads, concurrently: an
/// implementation never waits for anything but its own short per-thread lock.
class Tap {
 public:
  virtual ~Tap() = default;
  /// A decoded message; `message` points into the packet and is not kept. `sender` has port 0
  /// when it is not known (without --source).
  /// `line` is the line printed for it, without its line feed, or empty when none was kept
  /// (--filter kept it off, or it was written in pieces).
  virtual void message(const osc::MessageView& message, const IPv4Address& sender,
                       std::string_view line) = 0;
  /// A line veltrum reported for a packet it could not use (a decode error, a dropped frame).
  virtual void error(std::string_view text) = 0;
};

/// The tap, set once before any receiver starts and never changed after.
inline Tap* activeTap = nullptr;

}  // namespace veltrum

#endif  // VELTRUM_TAP_H_
