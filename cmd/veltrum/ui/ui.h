// veltrum --ui: a live page of the traffic, served beside everything veltrum prints.
#ifndef VELTRUM_UI_UI_H_
#define VELTRUM_UI_UI_H_

#include <functional>
#include <string>

#include "osc/result.h"
#include "platform/net.h"
#include "stats.h"

namespace veltrum::ui {

/// Serves the page on `socket` (listening already) from a thread of its own for the rest of the
/// process, and sets the tap the receivers report to. `listenHost` is the host the user named,
/// which Host headers may use; `stats` gives the --stats counters, or is empty. Fails only when
/// the socket cannot be taken over, with the system's reason.
osc::Result<void> startUI(Socket socket, std::string listenHost,
                          std::function<StatsSnapshot()> stats);

}  // namespace veltrum::ui

#endif  // VELTRUM_UI_UI_H_
