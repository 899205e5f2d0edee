// What the command line asks of the output beyond the JSON form: one value, handed down whole.
#ifndef VELTRUM_OUTPUT_SETTINGS_H_
#define VELTRUM_OUTPUT_SETTINGS_H_

#include <string_view>
#include <vector>

#include "osc/pattern.h"

namespace veltrum {

/// How messages are written; the defaults write exactly the JSON form and every status line.
struct OutputSettings {
  /// Each message line ends in "source":"IP:PORT", the datagram's sender or the TCP peer.
  bool Source = false;
  /// Each message line ends in "time", the packet's receive time in UTC.
  bool Time = false;
  /// Each message inside a bundle ends in "timetag", its innermost bundle's time tag.
  bool TimeTag = false;
  /// UDP writes no "Received UDP packet" line and no bytes line.
  bool Quiet = false;
  /// When not empty, only messages whose address one of these matches are written.
  std::vector<osc::OSCAddressPattern> Filters{};

  /// Whether a message to `address` is written.
  bool passes(std::string_view address) const {
    if (Filters.empty()) return true;
    for (const osc::OSCAddressPattern& filter : Filters) {
      if (filter.Matches(address)) return true;
    }
    return false;
  }
  bool operator==(const OutputSettings&) const = default;
};

}  // namespace veltrum

#endif  // VELTRUM_OUTPUT_SETTINGS_H_
