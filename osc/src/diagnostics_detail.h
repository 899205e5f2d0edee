// How the codec's sources hand a line to the current line writer.
#ifndef OSC_SRC_DIAGNOSTICS_DETAIL_H_
#define OSC_SRC_DIAGNOSTICS_DETAIL_H_

#include <string_view>

namespace osc::detail {

/// Hands `line` (ending in "\n") to the current line writer.
void writeLine(std::string_view line);

}  // namespace osc::detail

#endif  // OSC_SRC_DIAGNOSTICS_DETAIL_H_
