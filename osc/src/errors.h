// The one error text that two readers raise: arrays nest as deep in a JSON line as on the wire.
#ifndef OSC_SRC_ERRORS_H_
#define OSC_SRC_ERRORS_H_

#include <string_view>

namespace osc::detail {

inline constexpr std::string_view kArrayTooDeep = "array nesting is deeper than 128 levels";

}  // namespace osc::detail

#endif  // OSC_SRC_ERRORS_H_
