// veltrum --ui: a live page of the traffic, served beside everything veltrum prints.
#ifndef VELTRUM_UI_UI_H_
#define VELTRUM_UI_UI_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "osc/result.h"
#include "page.h"

namespace veltrum::ui {

/// A listening TCP socket as the system names it: a descriptor, or a Windows SOCKET.
using NativeSocket = std::intptr_t;

/// Serves the page on `socket` (listening already; owned from now on) from a thread of its
/// own for the rest of the process, and sets the tap the receivers report to. `listenHost` is
/// the host the user named, which Host headers may use; `counters` gives the --stats counters,
/// or is empty. Fails only when the socket cannot be taken over, with the system's reason.
osc::Result<void> startUI(NativeSocket socket, std::string listenHost,
                          std::function<std::optional<Counters>()> counters);

}  // namespace veltrum::ui

#endif  // VELTRUM_UI_UI_H_
