// The OSC 1.0 packet model: messages, bundles, typed arguments and their values, and the encoder.
//
// A packet built in code is written with ToBytes:
//
//   osc::OSCMessage fader("/mixer/ch1/fader", {{0.75f, "f"}, {std::string("dB"), "s"}});
//   osc::Bytes datagram = fader.ToBytes();  // 2F 6D ... 3F 40 00 00 64 42 00 00
//
//   osc::OSCBundle bundle;
//   bundle.TimeTag = osc::OSCTimeTag::Immediately();
//   bundle.Contents.push_back(std::make_unique<osc::OSCMessage>(std::move(fader)));
//   osc::Bytes frame = bundle.ToBytes();
//
// Every value is owned; trees are compared, copied where copyable, and destroyed without
// recursion, whatever their depth.
#ifndef OSC_PACKET_H_
#define OSC_PACKET_H_

#include <cstdint>  // fixed-width integers
#include <memory>   // std::unique_ptr for bundle elements
#include <string>   // addresses, type tags, string values
#include <variant>  // OSCValue
#include <vector>   // argument lists, bundle contents, Bytes

#include "osc/bytes.h"  // Bytes, which ToBytes gives
#include "osc/result.h"

namespace osc {

/// An OSC time tag, carried bit for bit (two big-endian 32-bit words); the codec gives it no
/// meaning.
class OSCTimeTag {
 public:
  constexpr OSCTimeTag() = default;
  constexpr OSCTimeTag(std::int32_t seconds, std::int32_t fraction)
      : seconds_(seconds), fraction_(fraction) {}
  /// The time tag OSC reserves for "immediately": seconds 0, fraction 1.
  static constexpr OSCTimeTag Immediately() { return {0, 1}; }

  constexpr std::int32_t seconds() const { return seconds_; }
  constexpr std::int32_t fraction() const { return fraction_; }
  bool operator==(const OSCTimeTag&) const = default;

 private:
  std::int32_t seconds_ = 0;
  std::int32_t fraction_ = 0;
};

/// An RGBA colour argument, one byte each in that order; the JSON form leaves them out.
class OSCColor {
 public:
  constexpr OSCColor() = default;
  constexpr OSCColor(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a)
      : r_(r), g_(g), b_(b), a_(a) {}

  constexpr std::uint8_t r() const { return r_; }
  constexpr std::uint8_t g() const { return g_; }
  constexpr std::uint8_t b() const { return b_; }
  constexpr std::uint8_t a() const { return a_; }
  bool operator==(const OSCColor&) const = default;

 private:
  std::uint8_t r_ = 0;
  std::uint8_t g_ = 0;
  std::uint8_t b_ = 0;
  std::uint8_t a_ = 0;
};

/// The machine integer kind ("I" decodes to it): 64 bits wide, yet a kind apart from int64.
struct OSCInt {
  std::int64_t value = 0;
  bool operator==(const OSCInt&) const = default;
};

/// A character argument ("c"): the 32-bit code as it was sent, which need not be a character.
struct OSCChar {
  std::uint32_t Code = 0;
  bool operator==(const OSCChar&) const = default;
};

/// A MIDI message argument ("m"): its four bytes in wire order.
struct OSCMidi {
  std::uint8_t Port = 0;
  std::uint8_t Status = 0;
  std::uint8_t Data1 = 0;
  std::uint8_t Data2 = 0;
  bool operator==(const OSCMidi&) const = default;
};

struct OSCArg;

/// An array argument ("[" ... "]"): the arguments between the brackets, in wire order. Copying,
/// comparing and destroying one walk nested arrays with loops, so no depth of nesting can
/// exhaust the stack.
struct OSCArray {
  OSCArray() = default;
  explicit OSCArray(std::vector<OSCArg> args);
  OSCArray(const OSCArray& other);
  OSCArray(OSCArray&& other) noexcept;
  OSCArray& operator=(const OSCArray& other);
  OSCArray& operator=(OSCArray&& other) noexcept;
  ~OSCArray();
  /// The same arguments, compared as OSCArg's == does.
  friend bool operator==(const OSCArray& a, const OSCArray& b);

  std::vector<OSCArg> Args;
};

/// One argument value: none, int32, int64, int, float32, float64, string, bytes, bool, colour,
/// and the optional kinds character, MIDI message, time tag and array.
/// A decoded bytes value is a copy of the blob's data, so it never refers to the input.
using OSCValue =
    std::variant<std::monostate, std::int32_t, std::int64_t, OSCInt, float, double, std::string,
                 Bytes, bool, OSCColor, OSCChar, OSCMidi, OSCTimeTag, OSCArray>;

/// A typed argument: the encoder goes by Type alone when it writes Value.
struct OSCArg {
  OSCValue Value;
  std::string Type;

  /// Same Type and the same Value; floats compare bit for bit, so a NaN equals itself and 0.0
  /// differs from -0.0, as their bytes do.
  friend bool operator==(const OSCArg& a, const OSCArg& b);
};

// Moving an array moves its list whole, which touches no nested array.
inline OSCArray::OSCArray(std::vector<OSCArg> args) : Args(std::move(args)) {}
inline OSCArray::OSCArray(OSCArray&& other) noexcept = default;
inline OSCArray& OSCArray::operator=(OSCArray&& other) noexcept = default;

enum class OSCPacketKind : std::uint8_t { kMessage, kBundle };

/// Which type tags the decoder reads: the core tags (i f s b h d r T F N I), or those and the
/// optional ones too (S c m t and arrays). Every other tag is unsupported either way.
enum class OSCTypeSet : std::uint8_t { kCore, kAll };

/// A message or a bundle; ToBytes is its one virtual operation.
class OSCPacket {
 public:
  virtual ~OSCPacket() = default;
  /// The packet in OSC 1.0 wire form, a new sequence the caller owns. Never fails: an argument
  /// whose Value does not fit its Type has its data left out (its tag stays) and, mostly, a
  /// diagnostic line written through the line writer.
  virtual Bytes ToBytes() const = 0;
  OSCPacketKind kind() const { return kind_; }

 protected:
  explicit OSCPacket(OSCPacketKind kind) : kind_(kind) {}
  OSCPacket(const OSCPacket&) = default;
  OSCPacket& operator=(const OSCPacket&) = default;

 private:
  OSCPacketKind kind_;
};

/// An address pattern and its arguments in wire order.
class OSCMessage final : public OSCPacket {
 public:
  OSCMessage() : OSCPacket(OSCPacketKind::kMessage) {}
  explicit OSCMessage(std::string address, std::vector<OSCArg> args = {})
      : OSCPacket(OSCPacketKind::kMessage), Address(std::move(address)), Args(std::move(args)) {}
  OSCMessage(const OSCMessage&) = default;
  OSCMessage(OSCMessage&&) noexcept = default;
  OSCMessage& operator=(const OSCMessage&) = default;
  OSCMessage& operator=(OSCMessage&&) noexcept = default;
  ~OSCMessage() override = default;

  Bytes ToBytes() const override;

  std::string Address;
  std::vector<OSCArg> Args;
};

/// A time tag and the packets it holds, owned by the bundle.
class OSCBundle final : public OSCPacket {
 public:
  OSCBundle() : OSCPacket(OSCPacketKind::kBundle) {}
  OSCBundle(OSCBundle&&) noexcept = default;
  OSCBundle& operator=(OSCBundle&&) noexcept = default;
  /// Tears nested bundles down with a loop, so no depth of nesting can exhaust the stack.
  ~OSCBundle() override;

  Bytes ToBytes() const override;

  std::vector<std::unique_ptr<OSCPacket>> Contents;
  OSCTimeTag TimeTag;
};

/// Deep equality: the same kind, and field by field the same, with arguments compared as
/// OSCArg's == does. Nesting of any depth is compared without recursion.
bool operator==(const OSCPacket& a, const OSCPacket& b);
bool operator==(const OSCMessage& a, const OSCMessage& b);
bool operator==(const OSCBundle& a, const OSCBundle& b);

/// The message inside `packet`, or null when it is a bundle.
inline const OSCMessage* AsMessage(const OSCPacket& packet) {
  return packet.kind() == OSCPacketKind::kMessage ? static_cast<const OSCMessage*>(&packet)
                                                  : nullptr;
}
/// The bundle inside `packet`, or null when it is a message.
inline const OSCBundle* AsBundle(const OSCPacket& packet) {
  return packet.kind() == OSCPacketKind::kBundle ? static_cast<const OSCBundle*>(&packet) : nullptr;
}

}  // namespace osc

#endif  // OSC_PACKET_H_
