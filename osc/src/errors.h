// The decoder's error texts, each written once: the owned decoder and the views both raise them.
#ifndef OSC_SRC_ERRORS_H_
#define OSC_SRC_ERRORS_H_

#include <string_view>

namespace osc::detail {

inline constexpr std::string_view kEmptyPacket = "cannot create OSC Packet from empty byte array";
inline constexpr std::string_view kNotAPacket =
    "OSC Packet must start with # for bundle or / for message";
inline constexpr std::string_view kEmptyMessage = "cannot create OSC Message from empty byte array";
inline constexpr std::string_view kBadAddress = "OSC Message address must start with /";
inline constexpr std::string_view kBadTypeTags = "type string is malformed";
inline constexpr std::string_view kUnsupportedType = "unsupported osc type: ";

inline constexpr std::string_view kStringPadding = "string padding runs past the end of the data";
inline constexpr std::string_view kShortInt32 = "int data must be at least 4 bytes large";
inline constexpr std::string_view kShortInt64 = "int64 data must be at least 8 bytes large";
inline constexpr std::string_view kShortFloat32 = "float data must be at least 4 bytes large";
inline constexpr std::string_view kShortFloat64 = "float64 data must be at least 8 bytes large";
inline constexpr std::string_view kShortColor = "color data must be at least 4 bytes large";
inline constexpr std::string_view kShortBlobSize = "problem reading blob data size";
inline constexpr std::string_view kLongBlob =
    "blob data specified a size larger than the remaining message data";
inline constexpr std::string_view kNegativeBlob = "blob data size must not be negative";
inline constexpr std::string_view kBlobPadding = "blob padding runs past the end of the data";
inline constexpr std::string_view kShortChar = "char data must be at least 4 bytes large";
inline constexpr std::string_view kShortMidi = "midi data must be at least 4 bytes large";
inline constexpr std::string_view kShortTimeTag = "time tag data must be at least 8 bytes large";
inline constexpr std::string_view kArrayTooDeep = "array nesting is deeper than 128 levels";
inline constexpr std::string_view kArrayNotOpened = "type tags close an array that was not opened";
inline constexpr std::string_view kArrayNotClosed = "type tags open an array that is not closed";

inline constexpr std::string_view kShortBundle = "bundle has to be at least 20 bytes";
inline constexpr std::string_view kNoHash = "bundle must start with a #";
inline constexpr std::string_view kBadBundleHeader = "bundle must start with #bundle string";
inline constexpr std::string_view kLongElement =
    "bundle doesn't have enough bytes for the content size it specifies";
inline constexpr std::string_view kNegativeElement = "bundle element size must not be negative";
inline constexpr std::string_view kBadElement = "bundle contents does not look a bundle or message";
inline constexpr std::string_view kTooDeep = "bundle nesting is deeper than 128 levels";

}  // namespace osc::detail

#endif  // OSC_SRC_ERRORS_H_
