// OSC and framing bytes written out by hand, for tests that must not trust the encoder under
// test: strings hold the bytes (NULs included), B() and View() give them to the codec.
#ifndef VELTRUM_TESTS_SUPPORT_WIRE_H_
#define VELTRUM_TESTS_SUPPORT_WIRE_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "osc/osc.h"

namespace osc::test {

/// Bytes from a literal that may hold NULs: B("/a\0\0"sv) or B(std::string(...)).
inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

/// The same bytes seen in place; `s` must outlive the view.
inline ByteView View(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

/// `n` as four big-endian bytes.
std::string BigEndian32(std::uint32_t n);

/// `text`, its NUL and the NULs that pad it to a multiple of four: an OSC string.
std::string Padded(std::string_view text);

/// "#bundle", its NUL and the time tag (`seconds`, `fraction`); the elements follow it.
std::string BundleHead(std::uint32_t seconds = 0, std::uint32_t fraction = 1);

/// A bundle with the time tag (`seconds`, `fraction`) around `elements`, each after its size.
std::string BundleOf(std::initializer_list<std::string_view> elements, std::uint32_t seconds = 0,
                     std::uint32_t fraction = 1);

/// `packet` after its size as a big-endian int32, as the size-prefix framing of streams has it.
std::string Sized(std::string_view packet);

/// SLIP's frame end and escape, the codes that stand for them after an escape, and `frame`
/// escaped and followed by its end.
inline constexpr char kSLIPEnd = '\xC0';
inline constexpr char kSLIPEsc = '\xDB';
inline constexpr char kSLIPEscEnd = '\xDC';
inline constexpr char kSLIPEscEsc = '\xDD';
std::string Slip(std::string_view frame);

/// A message at `address` without arguments.
std::string EmptyMessage(std::string_view address);
/// A message at `address` with the one int32 `n`, and its JSON line without the line feed.
std::string IntMessage(std::string_view address, std::int32_t n);
std::string IntJSON(std::string_view address, std::int32_t n);
/// The head of a "/blob" message with one blob of `size` bytes, up to the blob's data, and the
/// whole message holding `data`.
std::string BlobHead(std::uint32_t size);
std::string BlobMessage(std::string_view data);

/// A message "/opt" with every optional tag (S c m t, arrays nested), and its JSON line with
/// the whole type set read.
extern const std::string kOptionalTags;
extern const std::string_view kOptionalTagsJSON;

}  // namespace osc::test

#endif  // VELTRUM_TESTS_SUPPORT_WIRE_H_
