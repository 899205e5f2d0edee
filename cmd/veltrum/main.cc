// veltrum: receive OSC packets and print every message as one JSON line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "capture/watch.h"
#include "options.h"
#include "osc/osc.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/runtime.h"
#include "platform/write_all.h"
#include "receiver_settings.h"
#include "relay/destinations.h"
#include "stats.h"
#include "tcp/listener.h"
#include "termination.h"
#include "udp/receiver.h"
#include "ui/ui.h"
#include "writer.h"

namespace {

constexpr int kExitSuccess = 0;
// A receiver that returns could not open its socket: a failure, even though it is reported on
// standard output like everything a receiver says.
constexpr int kExitCannotListen = 1;
constexpr int kExitUsage = 2;
// As the standard tools do: output that cannot be written is a failure, not silently lost.
constexpr int kExitWriteError = 1;
constexpr int kExitNoStandardDescriptors = 1;

// The most a relay's output may fall behind by, in bytes of lines, before lines are dropped.
constexpr std::size_t kRelayOutputQueue = 4 * 1024 * 1024;

// Standard error carries only the command's own failure reports, so it needs no lock.
void writeError(std::string_view text) { veltrum::writeAll(veltrum::kStandardError, text); }

void writeErrorLine(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  writeError(line);
}

// Runs with the output held, so nothing more is written after what may be a cut line. It
// allocates nothing: the failure may come from a process out of memory.
[[noreturn]] void endOnWriteFailure(int error) {
  char reason[256];
  char line[320];
  const std::string_view text = veltrum::errorMessage(error, reason);
  const int length = std::snprintf(line, sizeof line, "veltrum: write error: %.*s\n",
                                   static_cast<int>(text.size()), text.data());
  const std::size_t size = length < 0 ? 0 : std::min<std::size_t>(length, sizeof line - 1);
  writeError(std::string_view(line, size));
  veltrum::exitNow(kExitWriteError);
}

// Opens the live page's socket and serves it; false after writing why it could not, as the
// receivers write theirs.
bool startUI(const veltrum::Settings& settings) {
  osc::Result<veltrum::Socket> socket = veltrum::listenIPv4("tcp4", settings.UI);
  osc::Result<void> started = osc::Error{""};
  if (socket) {
    std::function<veltrum::StatsSnapshot()> stats;
    if (settings.Stats > 0) stats = &veltrum::takeStatsSnapshot;
    started = veltrum::ui::startUI(std::move(*socket),
                                   settings.UI.substr(0, settings.UI.rfind(':')), std::move(stats));
    if (started) return true;
  }
  std::string line = socket ? started.error().text : socket.error().text;
  line.push_back('\n');
  veltrum::writeLine(line);
  return false;
}

int runCommand(const veltrum::Settings& settings) {
  const std::string address = veltrum::netAddress(settings);
  veltrum::StatsReporter* stats = nullptr;
  std::vector<veltrum::IPv4Address> forward;
  if (!settings.Forward.empty()) {
    osc::Result<std::vector<veltrum::IPv4Address>> destinations =
        veltrum::resolveDestinations(settings.Forward, address);
    if (!destinations) {
      writeErrorLine(destinations.error().text);
      return kExitUsage;
    }
    forward = std::move(*destinations);
    // A relay's traffic must never wait for its output.
    veltrum::queueOutput(kRelayOutputQueue);
    veltrum::reportRelayCounts();
    // Each sender holds a socket to every destination.
    veltrum::raiseDescriptorLimit();
  }
  if (settings.Stats > 0) {
    stats = &veltrum::StatsReporter::start(std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(settings.Stats)));
    // The counts since the last line are not lost when veltrum is ended.
    veltrum::onTermination([stats](int) { stats->finish(); });
  }
  if (!settings.UI.empty() && !startUI(settings)) return kExitCannotListen;
  veltrum::ReceiverSettings receiver{
      .Output = settings.Output,
      .Types = settings.Types,
      .Buffer = static_cast<std::size_t>(settings.Buffer),
      .Join = settings.Join,
      .CountDrops = settings.Stats > 0,
      // The command line refuses TCP without one.
      .Framing = settings.Framing.value_or(veltrum::TCPFraming::kSLIP),
  };
  if (!settings.Read.empty() || !settings.Capture.empty()) {
    const int status = settings.Read.empty() ? veltrum::captureLive(settings, receiver)
                                             : veltrum::readCapture(settings, receiver);
    // The last line counts to the end of the file.
    if (stats != nullptr) stats->finish();
    return status;
  }
  receiver.Forward = std::move(forward);
  if (settings.Protocol == veltrum::Protocol::kTCP) {
    veltrum::listenTCP(address, receiver);
  } else {
    veltrum::listenUDP(address, receiver);
  }
  return kExitCannotListen;
}

}  // namespace

int main(int argc, char** argv) {
  // A descriptor 0, 1 or 2 left closed by whoever started us would go to the first socket
  // opened, and every line would then be sent to a network peer.
  if (!veltrum::prepareStandardStreams()) {
    writeError("veltrum: cannot open /dev/null for a closed standard descriptor\n");
    return kExitNoStandardDescriptors;
  }
  // First, before any other thread starts, so every thread inherits the blocked signals.
  veltrum::watchForTermination();
  veltrum::onWriteFailure(&endOnWriteFailure);
  // The codec's own lines (an unsupported type tag) join the same serialised output.
  osc::SetLineWriter(&veltrum::writeLine);

  const std::vector<std::string> args = veltrum::commandLineArguments(argc, argv);
  const veltrum::CommandLine commandLine = veltrum::parseCommandLine(args);
  return std::visit(
      [](const auto& outcome) {
        using T = std::decay_t<decltype(outcome)>;
        if constexpr (std::is_same_v<T, veltrum::HelpPage>) {
          veltrum::writeLine(outcome.page);
          return kExitSuccess;
        } else if constexpr (std::is_same_v<T, veltrum::UsageError>) {
          writeError("Incorrect Usage: " + outcome.message + "\n\n");
          veltrum::writeLine(veltrum::helpScreen());
          writeErrorLine(outcome.message);
          return kExitUsage;
        } else if constexpr (std::is_same_v<T, veltrum::HelpTopicError> ||
                             std::is_same_v<T, veltrum::Refusal>) {
          writeErrorLine(outcome.message);
          return kExitUsage;
        } else {
          return runCommand(outcome);
        }
      },
      commandLine);
}
