#include "json_sender.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "line_splitter.h"
#include "osc/from_json.h"
#include "osc/packet.h"
#include "osc/time_text.h"
#include "platform/file.h"
#include "platform/net.h"
#include "platform/runtime.h"
#include "sender.h"

namespace veltrum {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

osc::Error inputError(std::string_view operation, std::string_view name, int errnum) {
  std::string text(operation);
  text.append(" ").append(name).append(": ").append(systemReason(errnum));
  return osc::Error{std::move(text)};
}

// Where each line with a time is due: the first at once, each later one as far after it as its
// time is after the first one's, divided by the speed. Every line is placed from the same
// origin, so time spent sending does not add up into drift.
class ReplayClock {
 public:
  explicit ReplayClock(double speed) : speed_(speed) {}

  std::chrono::steady_clock::time_point due(std::int64_t micros) {
    if (!origin_) {
      origin_ = micros;
      start_ = std::chrono::steady_clock::now();
      return start_;
    }
    // A time before the first is simply due now; a century on is as good as for ever.
    constexpr double kMaxMicros = 100.0 * 365 * 24 * 3600 * 1e6;
    const double offset = static_cast<double>(micros - *origin_) / speed_;
    return start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double, std::micro>(std::min(offset, kMaxMicros)));
  }

 private:
  double speed_;
  std::optional<std::int64_t> origin_;
  std::chrono::steady_clock::time_point start_;
};

std::string numbered(std::uint64_t line, std::string_view text) {
  std::string out = "line " + std::to_string(line) + ": ";
  out.append(text);
  return out;
}

class JSONLineSender {
 public:
  JSONLineSender(const SendOptions& options, PacketSink& sink,
                 const std::function<void(std::string_view)>& report)
      : options_(options), sink_(sink), report_(report), clock_(options.Speed) {}

  // Sends the message of one line; fails only when sending can go on no longer.
  osc::Result<bool> handle(const Line& line) {
    osc::Result<std::optional<osc::TimedMessage>> read = readJSONLine(line, options_.Replay);
    if (!read) return refuse(line.Number, read.error().text);
    if (!*read) return false;
    const std::optional<std::int64_t> time = (*read)->Time;
    packet_ = (*read)->Message.ToBytes();
    if (time) {
      const auto due = clock_.due(*time);
      // Frames held for the stream go before the wait, not after it.
      if (osc::Result<std::size_t> flushed = sink_.flush(); !flushed) return flushed.error();
      std::this_thread::sleep_until(due);
    }
    osc::Result<std::size_t> sent = sink_.send(packet_);
    if (!sent) {
      // A datagram too large or refused costs that line alone; a broken stream ends the run.
      if (options_.Protocol == Protocol::kTCP) return sent.error();
      return refuse(line.Number, sent.error().text);
    }
    ++counts_.Sent;
    return true;
  }

  const JSONSendCounts& counts() const { return counts_; }

 private:
  bool refuse(std::uint64_t number, std::string_view why) {
    report_(numbered(number, why));
    ++counts_.Refused;
    return false;
  }

  const SendOptions& options_;
  PacketSink& sink_;
  const std::function<void(std::string_view)>& report_;
  ReplayClock clock_;
  osc::Bytes packet_;
  JSONSendCounts counts_;
};

}  // namespace

osc::Result<JSONSendCounts> sendJSONLines(const SendOptions& options,
                                          const std::function<void(std::string_view)>& report) {
  const bool standardInput = options.File.empty() || options.File == "-";
  const std::string name = standardInput ? "standard input" : options.File;
  FileDescriptor file;
  if (!standardInput) {
    int error = 0;
    file = openForReading(options.File, error);
    if (!file.valid()) return inputError("open", name, error);
  }
  const int input = standardInput ? kStandardInput : file.get();

  osc::Result<PacketSink> sink = PacketSink::open(options);
  if (!sink) return sink.error();
  // Sleeps end within a microsecond of their time instead of the default 50.
  if (options.Replay) askForPreciseSleeps();

  JSONLineSender sender(options, *sink, report);
  LineSplitter lines(kMaxJSONLine);
  std::vector<char> chunk(kChunk);
  for (;;) {
    int error = 0;
    const std::ptrdiff_t got = readSome(input, chunk, error);
    if (got < 0) return inputError("read", name, error);
    if (got == 0) break;
    lines.feed(std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    while (std::optional<Line> line = lines.next()) {
      if (osc::Result<bool> r = sender.handle(*line); !r) return r.error();
    }
    // What came in one read goes out before the next read can wait for more.
    if (osc::Result<std::size_t> flushed = sink->flush(); !flushed) return flushed.error();
  }
  if (std::optional<Line> last = lines.finish()) {
    if (osc::Result<bool> r = sender.handle(*last); !r) return r.error();
  }
  if (osc::Result<std::size_t> flushed = sink->flush(); !flushed) return flushed.error();
  return sender.counts();
}

osc::Result<std::optional<osc::TimedMessage>> readJSONLine(const Line& line, bool replay) {
  if (line.TooLong) return osc::Error{"longer than the 128 MiB a line may hold"};
  std::string_view text = line.Text;
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (text.starts_with(kByteOrderMark)) {
    if (line.Number != 1) return osc::Error{"byte order mark not at the start of the input"};
    text.remove_prefix(kByteOrderMark.size());
  }
  if (text.empty() || text[0] != '{') return std::optional<osc::TimedMessage>();
  if (replay) {
    osc::Result<osc::TimedMessage> timed = osc::TimedMessageFromJSON(text);
    if (!timed) return timed.error();
    return std::optional<osc::TimedMessage>(std::move(*timed));
  }
  osc::Result<osc::OSCMessage> message = osc::MessageFromJSON(text);
  if (!message) return message.error();
  return std::optional<osc::TimedMessage>(osc::TimedMessage{std::move(*message), std::nullopt});
}

}  // namespace veltrum
