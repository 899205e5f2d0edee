// The JSON writer's numbers, for the writer and for bench/float_check, which compares them with
// the shortest round-trip digits of every float32.
#ifndef OSC_SRC_JSON_DETAIL_H_
#define OSC_SRC_JSON_DETAIL_H_

namespace osc::detail {

/// The JSON number of a finite `x`, written at `p` (room for 64 characters); gives its end.
char* putJSONNumber(char* p, float x);
char* putJSONNumber(char* p, double x);

}  // namespace osc::detail

#endif  // OSC_SRC_JSON_DETAIL_H_
