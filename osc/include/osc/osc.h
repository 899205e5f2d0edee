// OSC 1.0 atoms (readers and writers), argument reading, and the packet entry point.
#ifndef OSC_OSC_H_
#define OSC_OSC_H_

#include <cstdint>      // fixed-width integers
#include <memory>       // std::unique_ptr<OSCPacket>
#include <string>       // string values
#include <string_view>  // tags and lines

#include "osc/bytes.h"
#include "osc/diagnostics.h"  // SetLineWriter, which callers of the decoder have found here
#include "osc/packet.h"
#include "osc/result.h"

namespace osc {

// Readers: each gives the atom and the bytes after it (a sub-range of `bytes`), or an error.

/// The text up to the first zero byte; no zero byte gives "" and consumes nothing.
/// Fails when the padding runs past the end.
Result<Read<std::string>> readOSCString(ByteView bytes);
/// Fails with "int data must be at least 4 bytes large".
Result<Read<std::int32_t>> readOSCInt32(ByteView bytes);
/// Fails when fewer than 8 bytes are given.
Result<Read<std::int64_t>> readOSCInt64(ByteView bytes);
/// Fails with "float data must be at least 4 bytes large".
Result<Read<float>> readOSCFloat32(ByteView bytes);
/// Fails when fewer than 8 bytes are given.
Result<Read<double>> readOSCFloat64(ByteView bytes);
/// Fails with "color data must be at least 4 bytes large".
Result<Read<OSCColor>> readOSCColor(ByteView bytes);
/// The blob's data as a view into `bytes`; the caller copies what it keeps.
Result<Read<ByteView>> readOSCBlob(ByteView bytes);
/// Fails with "int data must be at least 4 bytes large" when either half is cut short.
Result<Read<OSCTimeTag>> readOSCTimeTag(ByteView bytes);

// Writers: each gives a new sequence holding the atom alone. None fails.

Bytes stringToOSCBytes(std::string_view rawString);
Bytes int32ToOSCBytes(std::int32_t number);
Bytes int64ToOSCBytes(std::int64_t number);
Bytes float32ToOSCBytes(float number);
Bytes float64ToOSCBytes(double number);
Bytes byteArrayToOSCBytes(ByteView bytes);
Bytes timeTagToOSCBytes(const OSCTimeTag& timeTag);

/// One argument of tag `oscType` from the start of `bytes`; a tag outside `types` also writes the
/// line "unsupported osc type: <tag>" through the line writer, and so do "[" and "]", since an
/// array is read only as part of a message.
Result<Read<OSCArg>> readOSCArg(ByteView bytes, std::string_view oscType,
                                OSCTypeSet types = OSCTypeSet::kCore);

/// The message or bundle that `bytes` holds in whole, reading the tags of `types`; on success the
/// rest is empty.
Result<Read<std::unique_ptr<OSCPacket>>> PacketFromBytes(ByteView bytes,
                                                         OSCTypeSet types = OSCTypeSet::kCore);

}  // namespace osc

#endif  // OSC_OSC_H_
