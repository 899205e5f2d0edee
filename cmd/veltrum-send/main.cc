// veltrum-send: encode one OSC message or bundle from the command line, or the messages of JSON
// lines, and send them.
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json_sender.h"
#include "osc/packet.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/runtime.h"
#include "platform/write_all.h"
#include "send_options.h"
#include "sender.h"

namespace {

using veltrum::writeAll;

constexpr int kExitSuccess = 0;
// Also when the input cannot be read or a JSON line was refused.
constexpr int kExitNetwork = 1;
constexpr int kExitUsage = 2;

void writeFailure(std::string_view text) {
  std::string line = "veltrum-send: ";
  line.append(text).push_back('\n');
  writeAll(veltrum::kStandardError, line);
}

}  // namespace

int main(int argc, char** argv) {
  // Bytes in and out as they are, on every platform.
  veltrum::prepareStandardStreams();
  const std::vector<std::string> args = veltrum::commandLineArguments(argc, argv);
  osc::Result<veltrum::SendCommandLine> commandLine = veltrum::parseSendCommandLine(args);
  if (!commandLine) {
    writeFailure(commandLine.error().text);
    writeAll(veltrum::kStandardError, "Try 'veltrum-send --help' for more information.\n");
    return kExitUsage;
  }
  if (std::holds_alternative<veltrum::SendHelp>(*commandLine)) {
    writeAll(veltrum::kStandardOutput, veltrum::sendHelpText());
    return kExitSuccess;
  }
  const auto& options = std::get<veltrum::SendOptions>(*commandLine);
  if (options.JSON) {
    osc::Result<veltrum::JSONSendCounts> counts = veltrum::sendJSONLines(options, writeFailure);
    if (!counts) {
      writeFailure(counts.error().text);
      return kExitNetwork;
    }
    return counts->Refused == 0 ? kExitSuccess : kExitNetwork;
  }
  const osc::Bytes packet = veltrum::encodeSendPacket(options);
  osc::Result<std::uint64_t> sent = veltrum::sendPacket(options, packet);
  if (!sent) {
    writeFailure(sent.error().text);
    return kExitNetwork;
  }
  return kExitSuccess;
}
