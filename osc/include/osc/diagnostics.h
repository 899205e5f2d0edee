// Where the codec's own lines go: an unsupported tag, the encoder's diagnostics.
#ifndef OSC_DIAGNOSTICS_H_
#define OSC_DIAGNOSTICS_H_

#include <string_view>  // lines

namespace osc {

/// Each call gets one whole line, line feed included. The writer must be safe to call from
/// several threads.
using LineWriter = void (*)(std::string_view line);
/// Routes the codec's lines to `writer`; null restores the default, standard output.
void SetLineWriter(LineWriter writer);

}  // namespace osc

#endif  // OSC_DIAGNOSTICS_H_
