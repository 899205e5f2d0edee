// pcap and pcapng read by our own code, so --read needs nothing installed on any system. Only
// the block under way is held: a file of any size or a pipe reads in bounded memory.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "capture/capture.h"

namespace veltrum::capture {
namespace {

constexpr std::uint32_t kPcapMicro = 0xA1B2C3D4;
constexpr std::uint32_t kPcapNano = 0xA1B23C4D;
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint32_t kInterfaceBlock = 1;
constexpr std::uint32_t kObsoletePacketBlock = 2;
constexpr std::uint32_t kSimplePacketBlock = 3;
constexpr std::uint32_t kEnhancedPacketBlock = 6;
constexpr std::uint16_t kOptionEnd = 0;
constexpr std::uint16_t kOptionTsResol = 9;
constexpr std::uint16_t kOptionTsOffset = 14;
constexpr std::size_t kReadChunk = 64 * 1024;

// The texts of this layer, each written once.
constexpr std::string_view kEmpty = "the capture is empty";
constexpr std::string_view kBadMagic = "not a pcap or pcapng capture: unknown magic number";
constexpr std::string_view kTruncatedHeader = "the capture ends inside its file header";
constexpr std::string_view kTruncatedRecord = "the capture ends inside a packet";
constexpr std::string_view kTruncatedBlock = "the capture ends inside a block";
constexpr std::string_view kRecordTooLong = "packet length beyond any snap length";
constexpr std::string_view kBeyondSnaplen = "packet longer than the snap length, skipped";
constexpr std::string_view kBadBlockLength = "block length that cannot be";
constexpr std::string_view kLengthsDisagree = "block whose two lengths disagree";
constexpr std::string_view kBlockTooLong = "block too long to hold, skipped";
constexpr std::string_view kPacketBeyondBlock = "packet longer than its block, skipped";
constexpr std::string_view kBadSection = "section header with an unknown byte-order magic";
constexpr std::string_view kBadVersion = "unsupported pcapng version";
constexpr std::string_view kNoInterface = "packet of an interface not described, skipped";
constexpr std::string_view kTooManyInterfaces = "too many interfaces, one skipped";
constexpr std::string_view kBadResolution = "interface time resolution not supported";
constexpr std::string_view kBadOptions = "block with damaged options, its options skipped";
constexpr std::string_view kShortInterface = "interface block too short";
constexpr std::string_view kBadSectionBlock = "section header too short";

std::uint32_t swap32(std::uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | (v << 24);
}

// Fields in the writer's byte order, which the file's magic number tells.
struct Order {
  bool big = false;
  std::uint16_t u16(const std::uint8_t* p) const {
    return big ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
               : static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  }
  std::uint32_t u32(const std::uint8_t* p) const {
    std::uint32_t b = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                      (std::uint32_t{p[2]} << 8) | p[3];
    return big ? b : swap32(b);
  }
  std::uint64_t u64(const std::uint8_t* p) const {
    std::uint64_t a = u32(p);
    std::uint64_t b = u32(p + 4);
    return big ? (a << 32) | b : (b << 32) | a;
  }
};

// How an interface counts time: units per second, and the decimal digits that means.
struct Resolution {
  std::uint64_t perSecond = 1'000'000;
  std::uint8_t digits = 6;
};

struct Interface {
  std::uint32_t linkType = 0;
  std::uint32_t snaplen = 0;
  Resolution resolution;
  std::int64_t offsetSeconds = 0;
};

CaptureTime timeOf(std::uint64_t units, const Resolution& r, std::int64_t offsetSeconds) {
  CaptureTime t;
  // A file may claim any offset and count: the sum saturates rather than overflow.
  std::int64_t seconds = static_cast<std::int64_t>(
      std::min<std::uint64_t>(units / r.perSecond, std::numeric_limits<std::int64_t>::max()));
  if (__builtin_add_overflow(seconds, offsetSeconds, &t.Seconds)) {
    t.Seconds = offsetSeconds < 0 ? std::numeric_limits<std::int64_t>::min()
                                  : std::numeric_limits<std::int64_t>::max();
  }
  std::uint64_t fraction = units % r.perSecond;
  __extension__ using Wide = unsigned __int128;  // fraction * 10^9 needs up to 94 bits
  t.Nanoseconds = static_cast<std::uint32_t>(Wide{fraction} * 1'000'000'000u / r.perSecond);
  t.Digits = r.digits;
  return t;
}

// if_tsresol: the top bit chooses a power of two, else of ten; the rest is the exponent.
std::optional<Resolution> resolutionOf(std::uint8_t code) {
  unsigned exponent = code & 0x7F;
  Resolution r;
  if (code & 0x80) {
    if (exponent > 63) return std::nullopt;
    r.perSecond = std::uint64_t{1} << exponent;
    // 2^-e has as many useful decimal digits as 10^-d when d = ceil(e * log10 2).
    r.digits = static_cast<std::uint8_t>(std::min(9u, (exponent * 30103 + 99999) / 100000));
  } else {
    if (exponent > 19) return std::nullopt;
    r.perSecond = 1;
    for (unsigned i = 0; i < exponent; ++i) r.perSecond *= 10;
    r.digits = static_cast<std::uint8_t>(std::min(9u, exponent));
  }
  return r;
}

}  // namespace

struct CaptureReader::State {
  enum class Format { kUnknown, kPcap, kPcapng, kDone };

  ByteSource& source;
  ReaderLimits limits;
  std::vector<std::uint8_t> buffer;
  std::size_t begin = 0;  // the unread bytes are buffer[begin, end)
  std::size_t end = 0;
  std::uint64_t consumed = 0;  // bytes before buffer[begin]
  bool sourceEnded = false;
  std::string_view sourceError;  // set when the source failed; its text kept in errorText
  std::string errorText;

  Format format = Format::kUnknown;
  Order order;
  // pcap's one interface, or the current pcapng section's.
  std::vector<Interface> interfaces;

  State(ByteSource& s, ReaderLimits l) : source(s), limits(l) {
    buffer.resize(std::size_t{limits.MaxRecord} + kReadChunk);
  }

  std::size_t available() const { return end - begin; }
  const std::uint8_t* data() const { return buffer.data() + begin; }

  // Whether `n` bytes are at hand, reading for them; n is never above the buffer's size.
  bool ensure(std::size_t n) {
    if (available() >= n) return true;
    if (begin != 0) {
      std::memmove(buffer.data(), buffer.data() + begin, available());
      end -= begin;
      begin = 0;
    }
    while (available() < n && !sourceEnded) {
      osc::Result<std::size_t> got =
          source.read(std::span<std::uint8_t>(buffer.data() + end, buffer.size() - end));
      if (!got) {
        errorText = got.error().text;
        sourceEnded = true;
        break;
      }
      if (*got == 0) sourceEnded = true;
      end += *got;
    }
    return available() >= n;
  }

  void consume(std::size_t n) {
    begin += n;
    consumed += n;
  }

  // Passes over `n` bytes without holding them; false when the source ends first.
  bool discard(std::uint64_t n) {
    while (n != 0) {
      if (available() == 0 && !ensure(1)) return false;
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, available()));
      consume(step);
      n -= step;
    }
    return true;
  }

  ReadStatus fail(Report& report, std::string_view text, std::uint64_t offset) {
    format = Format::kDone;
    // A failing source says why in its own words, rather than as a truncation.
    report = Report{errorText.empty() ? text : std::string_view(errorText), std::nullopt, offset};
    return ReadStatus::kFailed;
  }

  static ReadStatus skip(Report& report, std::string_view text, std::uint64_t offset,
                         std::optional<std::uint64_t> count = std::nullopt) {
    report = Report{text, count, offset};
    return ReadStatus::kSkipped;
  }

  ReadStatus start(Record& record, Report& report) {
    if (!ensure(4)) {
      if (available() == 0 && errorText.empty()) {
        format = Format::kDone;
        report = Report{kEmpty, std::nullopt, 0};
        return ReadStatus::kFailed;
      }
      return fail(report, kTruncatedHeader, 0);
    }
    std::uint32_t magic = Order{true}.u32(data());
    if (magic == kSectionHeader) {
      format = Format::kPcapng;
      return nextBlock(record, report);
    }
    bool nano = false;
    if (magic == kPcapMicro || magic == kPcapNano) {
      order.big = true;
      nano = magic == kPcapNano;
    } else if (swap32(magic) == kPcapMicro || swap32(magic) == kPcapNano) {
      order.big = false;
      nano = swap32(magic) == kPcapNano;
    } else {
      return fail(report, kBadMagic, 0);
    }
    if (!ensure(24)) return fail(report, kTruncatedHeader, 0);
    Interface only;
    only.snaplen = order.u32(data() + 16);
    only.linkType = order.u32(data() + 20) & 0xFFFF;  // the upper bits tell of a frame check
    only.resolution = nano ? Resolution{1'000'000'000, 9} : Resolution{};
    interfaces.assign(1, only);
    consume(24);
    format = Format::kPcap;
    return nextPcap(record, report);
  }

  ReadStatus nextPcap(Record& record, Report& report) {
    std::uint64_t offset = consumed;
    if (!ensure(16)) {
      if (available() == 0 && errorText.empty()) {
        format = Format::kDone;
        return ReadStatus::kEnd;
      }
      return fail(report, kTruncatedRecord, offset);
    }
    const std::uint8_t* p = data();
    std::uint32_t seconds = order.u32(p);
    std::uint32_t fraction = order.u32(p + 4);
    std::uint32_t captured = order.u32(p + 8);
    std::uint32_t original = order.u32(p + 12);
    const Interface& link = interfaces.front();
    // A length past every snap length means the header is not one: nothing after it can be
    // trusted to start where it says.
    if (captured > limits.MaxRecord) return fail(report, kRecordTooLong, offset);
    if (!ensure(16 + std::size_t{captured})) return fail(report, kTruncatedRecord, offset);
    consume(16 + std::size_t{captured});
    if (link.snaplen != 0 && captured > link.snaplen) return skip(report, kBeyondSnaplen, offset);
    record.LinkType = link.linkType;
    record.Interface = 0;
    record.Time.Seconds = seconds;
    record.Time.Nanoseconds = link.resolution.digits == 9 ? fraction : fraction * 1000;
    record.Time.Digits = link.resolution.digits;
    record.Data = osc::ByteView(buffer.data() + begin - captured, captured);
    record.OriginalLength = std::max(original, captured);
    record.Offset = offset;
    return ReadStatus::kRecord;
  }

  // Reads a section header's byte order and version; the caller has its first 12 bytes.
  ReadStatus startSection(std::uint64_t offset, Report& report) {
    if (!ensure(12)) return fail(report, kTruncatedBlock, offset);
    std::uint32_t bom = Order{true}.u32(data() + 8);
    if (bom == kByteOrderMagic) {
      order.big = true;
    } else if (swap32(bom) == kByteOrderMagic) {
      order.big = false;
    } else {
      return fail(report, kBadSection, offset);
    }
    interfaces.clear();
    return ReadStatus::kRecord;  // not a record: the caller goes on reading the block
  }

  ReadStatus nextBlock(Record& record, Report& report) {
    for (;;) {
      std::uint64_t offset = consumed;
      if (!ensure(8)) {
        if (available() == 0 && errorText.empty()) {
          format = Format::kDone;
          return ReadStatus::kEnd;
        }
        return fail(report, kTruncatedBlock, offset);
      }
      std::uint32_t type = Order{true}.u32(data());
      if (type == kSectionHeader) {
        // Every section may have its own byte order, so read it before the length.
        if (ReadStatus s = startSection(offset, report); s != ReadStatus::kRecord) return s;
      }
      std::uint32_t length = order.u32(data() + 4);
      type = order.u32(data());
      if (length < 12 || length % 4 != 0) return fail(report, kBadBlockLength, offset);
      if (length > std::size_t{limits.MaxRecord} + 64) {
        if (type == kSectionHeader) return fail(report, kBlockTooLong, offset);
        if (!discard(length)) return fail(report, kTruncatedBlock, offset);
        return skip(report, kBlockTooLong, offset);
      }
      if (!ensure(length)) return fail(report, kTruncatedBlock, offset);
      const std::uint8_t* block = data();
      if (order.u32(block + length - 4) != length) return fail(report, kLengthsDisagree, offset);
      consume(length);
      osc::ByteView body(block + 8, length - 12);
      ReadStatus s = ReadStatus::kRecord;
      bool produced = false;
      switch (type) {
        case kSectionHeader:
          s = section(body, offset, report);
          break;
        case kInterfaceBlock:
          s = interface(body, offset, report);
          break;
        case kEnhancedPacketBlock:
        case kObsoletePacketBlock:
        case kSimplePacketBlock:
          s = packet(type, body, offset, record, report);
          produced = true;
          break;
        default:
          break;  // statistics, name resolution, journals and the rest: nothing we need
      }
      if (s != ReadStatus::kRecord || produced) return s;
    }
  }

  ReadStatus section(osc::ByteView body, std::uint64_t offset, Report& report) {
    if (body.size() < 16) return fail(report, kBadSectionBlock, offset);
    if (order.u16(body.data() + 4) != 1) return fail(report, kBadVersion, offset);
    return ReadStatus::kRecord;
  }

  ReadStatus interface(osc::ByteView body, std::uint64_t offset, Report& report) {
    if (interfaces.size() >= limits.MaxInterfaces) return skip(report, kTooManyInterfaces, offset);
    Interface i;
    if (body.size() < 8) {
      // Kept as an interface of no known link type, so later interface numbers keep their
      // meaning.
      i.linkType = 0xFFFF;
      interfaces.push_back(i);
      return skip(report, kShortInterface, offset);
    }
    i.linkType = order.u16(body.data());
    i.snaplen = order.u32(body.data() + 4);
    bool damaged = false;
    bool unsupported = false;
    osc::ByteView options = body.subspan(8);
    while (options.size() >= 4) {
      std::uint16_t code = order.u16(options.data());
      std::size_t size = order.u16(options.data() + 2);
      if (code == kOptionEnd) break;
      std::size_t padded = (size + 3) & ~std::size_t{3};
      if (options.size() - 4 < padded) {
        damaged = true;
        break;
      }
      const std::uint8_t* value = options.data() + 4;
      if (code == kOptionTsResol && size == 1) {
        if (std::optional<Resolution> r = resolutionOf(value[0])) {
          i.resolution = *r;
        } else {
          unsupported = true;
        }
      } else if (code == kOptionTsOffset && size == 8) {
        i.offsetSeconds = static_cast<std::int64_t>(order.u64(value));
      }
      options = options.subspan(4 + padded);
    }
    interfaces.push_back(i);
    // The interface still counts, so later interface numbers keep their meaning.
    if (unsupported) return skip(report, kBadResolution, offset);
    if (damaged) return skip(report, kBadOptions, offset);
    return ReadStatus::kRecord;
  }

  ReadStatus packet(std::uint32_t type, osc::ByteView body, std::uint64_t offset, Record& record,
                    Report& report) {
    std::uint32_t id = 0;
    std::uint64_t units = 0;
    std::uint32_t captured = 0;
    std::uint32_t original = 0;
    std::size_t header = 0;
    const std::uint8_t* p = body.data();
    if (type == kSimplePacketBlock) {
      header = 4;
      if (body.size() < header) return skip(report, kPacketBeyondBlock, offset);
      original = order.u32(p);
      captured = static_cast<std::uint32_t>(std::min<std::size_t>(original, body.size() - 4));
      if (!interfaces.empty() && interfaces[0].snaplen != 0) {
        captured = std::min(captured, interfaces[0].snaplen);
      }
    } else {
      header = 20;
      if (body.size() < header) return skip(report, kPacketBeyondBlock, offset);
      id = type == kEnhancedPacketBlock ? order.u32(p) : order.u16(p);
      units = (std::uint64_t{order.u32(p + 4)} << 32) | order.u32(p + 8);
      captured = order.u32(p + 12);
      original = order.u32(p + 16);
      if (captured > body.size() - header) return skip(report, kPacketBeyondBlock, offset);
    }
    if (id >= interfaces.size()) return skip(report, kNoInterface, offset);
    const Interface& link = interfaces[id];
    if (type != kSimplePacketBlock && link.snaplen != 0 && captured > link.snaplen) {
      return skip(report, kBeyondSnaplen, offset);
    }
    record.LinkType = link.linkType;
    record.Interface = id;
    // A simple packet block has no time of its own.
    record.Time = type == kSimplePacketBlock ? CaptureTime{0, 0, link.resolution.digits}
                                             : timeOf(units, link.resolution, link.offsetSeconds);
    record.Data = osc::ByteView(p + header, captured);
    record.OriginalLength = std::max(original, captured);
    record.Offset = offset;
    return ReadStatus::kRecord;
  }
};

CaptureReader::CaptureReader(ByteSource& source, ReaderLimits limits)
    : state_(std::make_unique<State>(source, limits)) {}

CaptureReader::~CaptureReader() = default;

std::uint64_t CaptureReader::position() const { return state_->consumed; }

ReadStatus CaptureReader::next(Record& record, Report& report) {
  State& s = *state_;
  switch (s.format) {
    case State::Format::kUnknown:
      return s.start(record, report);
    case State::Format::kPcap:
      return s.nextPcap(record, report);
    case State::Format::kPcapng:
      return s.nextBlock(record, report);
    case State::Format::kDone:
      break;
  }
  return ReadStatus::kEnd;
}

}  // namespace veltrum::capture
