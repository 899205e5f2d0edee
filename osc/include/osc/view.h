// Read-only views of an OSC packet in its bytes: the read path that allocates nothing.
//
// PacketView::FromBytes checks a whole packet, with every check and error of the decoder (the
// owned tree of PacketFromBytes is built from these views), and then every field is read in
// place: no tree, no copies. Safe to call on a
// real-time audio thread: no allocation, no lock and no system call on the way to a view (with
// PacketView::Read, not even for the error), and work bounded by a constant per byte of input.
// Every view points into the bytes it was made from, which the caller keeps alive and unchanged
// for as long as it uses the view.
//
//   osc::PacketView packet;
//   osc::PacketView::Failure failure;
//   if (!osc::PacketView::Read(datagram, packet, failure)) return report(failure.ToError().text);
//   for (const osc::MessageView& message : osc::Messages(packet)) {
//     for (const osc::ArgView arg : message) {
//       if (arg.Type() == 'f') setFader(message.Address(), arg.Float32());
//     }
//   }
#ifndef OSC_VIEW_H_
#define OSC_VIEW_H_

#include <bit>          // std::bit_cast for float arguments
#include <cstddef>      // std::size_t
#include <cstdint>      // fixed-width integers
#include <cstring>      // std::memchr for string arguments
#include <iterator>     // std::default_sentinel_t
#include <string_view>  // addresses, tags, string arguments

#include "osc/bundle.h"  // kMaxBundleDepth
#include "osc/packet.h"  // OSCColor, OSCTimeTag, OSCMessage for ToOSCMessage
#include "osc/result.h"  // ByteView, Result, Error

namespace osc {

// Not part of the interface: what the inline readers below need, and the decoder's way to views
// of bytes it has checked. Names in osc::detail may change or go at any time.
namespace detail {
struct ViewAccess;

/// The big-endian unsigned number of sizeof(U) bytes (4 or 8) at `p`: shifts, which compilers
/// turn into one load and a byte swap.
template <typename U>
inline U loadBigEndian(const std::uint8_t* p) {
  const std::uint32_t high = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                             std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
  if constexpr (sizeof(U) == 4) {
    return high;
  } else {
    return std::uint64_t{high} << 32 | loadBigEndian<std::uint32_t>(p + 4);
  }
}
/// The bytes a checked argument of `tag` takes at `p`, where its message ends at `end`.
inline std::size_t checkedArgSize(char tag, const std::uint8_t* p, const std::uint8_t* end) {
  switch (tag) {
    case 'i':
    case 'f':
    case 'r':
    case 'c':
    case 'm':
      return 4;
    case 'h':
    case 'd':
    case 't':
      return 8;
    case 's':
    case 'S': {
      // A string whose rest holds no zero byte is "" and takes nothing.
      const void* zero = p == end ? nullptr : std::memchr(p, 0, static_cast<std::size_t>(end - p));
      if (zero == nullptr) return 0;
      return (static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - p) + 4) &
             ~std::size_t{3};
    }
    case 'b':
      return (std::size_t{loadBigEndian<std::uint32_t>(p)} + 7) & ~std::size_t{3};
    default:
      return 0;  // T, F, N, I, [ and ]
  }
}
}  // namespace detail

/// One argument in its bytes, valid while they are. Each reader is for the tag it names and
/// cannot fail on a checked message; another tag's reader gives a meaningless value.
class ArgView {
 public:
  ArgView(char type, ByteView data) : type_(type), data_(data) {}

  /// The one-character type tag.
  char Type() const { return type_; }
  /// The bytes the argument takes on the wire, padding included; empty for T, F, N and I.
  ByteView Data() const { return data_; }

  /// "i"
  std::int32_t Int32() const {
    return static_cast<std::int32_t>(detail::loadBigEndian<std::uint32_t>(data_.data()));
  }
  /// "h"
  std::int64_t Int64() const {
    return static_cast<std::int64_t>(detail::loadBigEndian<std::uint64_t>(data_.data()));
  }
  /// "f"
  float Float32() const {
    return std::bit_cast<float>(detail::loadBigEndian<std::uint32_t>(data_.data()));
  }
  /// "d"
  double Float64() const {
    return std::bit_cast<double>(detail::loadBigEndian<std::uint64_t>(data_.data()));
  }
  /// "s" and "S": the text up to its zero byte; "" for a string whose rest held no zero byte.
  std::string_view String() const {
    const void* zero = data_.empty() ? nullptr : std::memchr(data_.data(), 0, data_.size());
    const std::size_t n =
        zero == nullptr
            ? 0
            : static_cast<std::size_t>(static_cast<const std::uint8_t*>(zero) - data_.data());
    return {reinterpret_cast<const char*>(data_.data()), n};
  }
  /// "b": the blob's data, without its size field and padding.
  ByteView Blob() const {
    return data_.subspan(4, detail::loadBigEndian<std::uint32_t>(data_.data()));
  }
  /// "r"
  OSCColor Color() const;
  /// "c": the code as sent, which need not be a character.
  std::uint32_t Char() const { return detail::loadBigEndian<std::uint32_t>(data_.data()); }
  /// "m"
  OSCMidi Midi() const { return OSCMidi{data_[0], data_[1], data_[2], data_[3]}; }
  /// "t"
  OSCTimeTag TimeTag() const {
    return OSCTimeTag(
        static_cast<std::int32_t>(detail::loadBigEndian<std::uint32_t>(data_.data())),
        static_cast<std::int32_t>(detail::loadBigEndian<std::uint32_t>(data_.data() + 4)));
  }
  /// "T" and "F"
  bool Bool() const { return type_ == 'T'; }

  /// The argument as the owned model holds it: strings and blobs copied. "[" gives an empty
  /// array (the arguments up to its "]" are its own: MessageView::ToOSCMessage puts them in),
  /// "]" an argument of no value.
  OSCArg ToOSCArg() const;

 private:
  char type_;
  ByteView data_;
};

/// Walks a checked message's arguments in wire order; valid while the message's bytes are.
class ArgIterator {
 public:
  using value_type = ArgView;
  using difference_type = std::ptrdiff_t;

  ArgIterator() = default;
  ArgIterator(const char* tag, const char* tagsEnd, const std::uint8_t* data,
              const std::uint8_t* end)
      : tag_(tag), tagsEnd_(tagsEnd), data_(data), end_(end) {
    measure();
  }

  ArgView operator*() const { return ArgView(*tag_, ByteView(data_, size_)); }
  ArgIterator& operator++() {
    data_ += size_;
    ++tag_;
    measure();
    return *this;
  }
  ArgIterator operator++(int) {
    ArgIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const ArgIterator& other) const { return tag_ == other.tag_; }

 private:
  void measure() {
    if (tag_ != tagsEnd_) size_ = detail::checkedArgSize(*tag_, data_, end_);
  }
  const char* tag_ = nullptr;
  const char* tagsEnd_ = nullptr;
  const std::uint8_t* data_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  std::size_t size_ = 0;
};

/// A checked message: address, type tags and arguments, all in its bytes, which it needs alive
/// and unchanged. Nothing read from it fails.
class MessageView {
 public:
  MessageView() = default;

  /// The address pattern, without its terminator.
  std::string_view Address() const { return address_; }
  /// The type tags after the comma, one per argument ("" for a message without any); the
  /// brackets of an array count as arguments of their own, which take no bytes.
  std::string_view TypeTags() const { return tags_; }
  std::size_t ArgCount() const { return tags_.size(); }
  /// The message's bytes, from its address to the end of its packet or bundle element.
  ByteView Data() const { return data_; }

  ArgIterator begin() const {
    return {tags_.data(), tags_.data() + tags_.size(), args_, data_.data() + data_.size()};
  }
  ArgIterator end() const {
    const char* last = tags_.data() + tags_.size();
    return {last, last, nullptr, nullptr};
  }

  /// The message as the owned model holds it, as MessageFromBytes gives it: it owns copies of
  /// its texts and blobs, so it outlives the bytes. Never fails.
  OSCMessage ToOSCMessage() const;

 private:
  friend class PacketView;
  friend struct detail::ViewAccess;
  ByteView data_;
  std::string_view address_;
  std::string_view tags_;
  const std::uint8_t* args_ = nullptr;
};

class PacketView;

/// A checked bundle: its time tag and its elements, each a message or a bundle, all in its bytes,
/// which it needs alive and unchanged. Only the bytes of a checked bundle make a meaningful one.
class BundleView {
 public:
  class Iterator;

  explicit BundleView(ByteView data) : data_(data) {}

  OSCTimeTag TimeTag() const;
  /// The bundle's bytes, from "#bundle" on.
  ByteView Data() const { return data_; }

  /// The elements in wire order; nested bundles are not opened (PacketWalk opens them).
  Iterator begin() const;
  std::default_sentinel_t end() const { return {}; }

 private:
  ByteView data_;
};

/// A checked packet: a message or a bundle, in bytes it needs alive and unchanged. Only
/// FromBytes and Read make one that holds a packet.
class PacketView {
 public:
  /// The packet that `bytes` holds, checked in whole, reading the tags of `types`: fails with
  /// exactly the error that PacketFromBytes gives for the same bytes and types, and for an
  /// unsupported type tag writes the same line through the line writer. Allocates only for the
  /// text of an error.
  static Result<PacketView> FromBytes(ByteView bytes, OSCTypeSet types = OSCTypeSet::kCore);

  /// Why bytes hold no packet, without the heap: `text` (static storage), followed by `tag` for
  /// an unsupported type tag ("unsupported osc type: " and the tag as PacketFromBytes spells
  /// it; a view into the bytes, or U+FFFD in static storage).
  struct Failure {
    std::string_view text;
    std::string_view tag;
    /// The error PacketFromBytes gives (allocates).
    Error ToError() const;
  };
  /// FromBytes without the heap or the line writer: true and the packet in `packet`, or false
  /// and the reason in `failure`. The caller reports the failure as it sees fit.
  static bool Read(ByteView bytes, PacketView& packet, Failure& failure,
                   OSCTypeSet types = OSCTypeSet::kCore);

  PacketView() = default;

  bool IsMessage() const { return !data_.empty() && data_[0] == '/'; }
  bool IsBundle() const { return !data_.empty() && data_[0] == '#'; }
  /// Only for a message: its view.
  MessageView Message() const;
  /// Only for a bundle: its view.
  BundleView Bundle() const { return BundleView(data_); }
  ByteView Data() const { return data_; }

 private:
  friend class BundleView::Iterator;
  friend class PacketWalk;
  friend struct detail::ViewAccess;
  explicit PacketView(ByteView data) : data_(data) {}
  ByteView data_;
};

/// Steps through a bundle's elements; valid while the bundle's bytes are.
class BundleView::Iterator {
 public:
  using value_type = PacketView;
  using difference_type = std::ptrdiff_t;

  Iterator() = default;
  explicit Iterator(ByteView elements) : rest_(elements) {}
  PacketView operator*() const {
    return PacketView(rest_.subspan(4, detail::loadBigEndian<std::uint32_t>(rest_.data())));
  }
  Iterator& operator++() {
    rest_ = rest_.subspan(4 + detail::loadBigEndian<std::uint32_t>(rest_.data()));
    return *this;
  }
  Iterator operator++(int) {
    Iterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(std::default_sentinel_t) const { return rest_.empty(); }

 private:
  ByteView rest_;
};

inline BundleView::Iterator BundleView::begin() const { return Iterator(data_.subspan(16)); }

/// Walks a checked packet depth first, in wire order, with a loop over a fixed stack of
/// kMaxBundleDepth levels (the decoder's bound on nesting): every message, and where each
/// bundle begins and ends. Holds a few kilobytes; allocates nothing.
class PacketWalk {
 public:
  enum class Step : std::uint8_t { kMessage, kBundleBegin, kBundleEnd, kDone };

  explicit PacketWalk(const PacketView& packet) : packet_(packet) {}

  /// The next step of the walk; kDone from the end on.
  Step Next();

  /// After kMessage: the message.
  const MessageView& Message() const { return message_; }
  /// The number of bundles open around the current step: a bundle counts at its own begin and
  /// end, and a lone message is at depth 0.
  std::size_t Depth() const { return depth_; }
  /// Where Depth() is not 0: after kBundleBegin or kBundleEnd that bundle, after kMessage the
  /// innermost bundle holding the message (whose time tag is the message's).
  BundleView Bundle() const {
    const Level& top = stack_[depth_ - 1];
    return BundleView(ByteView(top.bundle, top.end));
  }

 private:
  // Plain pointers, so that the stack costs nothing to set up: only the levels in use are
  // ever written or read.
  struct Level {
    const std::uint8_t* bundle;  // "#bundle"
    const std::uint8_t* next;    // the size field of the next element
    const std::uint8_t* end;
  };
  PacketView packet_;
  bool started_ = false;
  bool ended_ = false;  // the step just given was a kBundleEnd, whose level is still to drop
  std::size_t depth_ = 0;
  MessageView message_;
  Level stack_[kMaxBundleDepth];
};

/// Every message of a checked packet, depth first: `for (const MessageView& m : Messages(p))`.
class Messages {
 public:
  class Iterator {
   public:
    using value_type = MessageView;
    using difference_type = std::ptrdiff_t;
    explicit Iterator(PacketWalk* walk = nullptr) : walk_(walk) { advance(); }
    const MessageView& operator*() const { return walk_->Message(); }
    const MessageView* operator->() const { return &walk_->Message(); }
    Iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(std::default_sentinel_t) const { return walk_ == nullptr; }
    /// The walk underneath, for the time tag and depth of the current message.
    const PacketWalk& Walk() const { return *walk_; }

   private:
    void advance();
    PacketWalk* walk_;
  };

  explicit Messages(const PacketView& packet) : walk_(packet) {}
  Iterator begin() { return Iterator(&walk_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  PacketWalk walk_;
};

}  // namespace osc

#endif  // OSC_VIEW_H_
