// OSC 1.0 atoms (readers and writers), argument reading, and the packet entry point.
//
// PacketFromBytes decodes one whole packet into an owned tree:
//
//   auto packet = osc::PacketFromBytes(datagram);  // datagram: a ByteView of one packet
//   if (!packet) return report(packet.error().text);  // "bundle has to be at least 20 bytes"
//   if (const osc::OSCMessage* m = osc::AsMessage(*packet->value)) {
//     for (const osc::OSCArg& arg : m->Args) use(m->Address, arg.Type, arg.Value);
//   }
//
// The tree owns copies of its texts and blobs, so it outlives the bytes it was read from. For
// reading in place, without the heap, see osc/view.h.
#ifndef OSC_OSC_H_
#define OSC_OSC_H_

#include <cstdint>      // fixed-width integers
#include <memory>       // std::unique_ptr<OSCPacket>
#include <string>       // string values
#include <string_view>  // tags and lines

#include "osc/bytes.h"
#include "osc/diagnostics.h"  // SetLineWriter: where the unsupported-tag line goes
#include "osc/packet.h"
#include "osc/result.h"

namespace osc {

// Readers: each gives the atom and the bytes after it (a sub-range of `bytes`), or an error;
// none writes a line, and only readOSCBlob's value points into `bytes`.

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
/// The blob's data as a view into `bytes`, valid as long as they are; the caller copies what it
/// keeps. Fails when the size field is cut short, negative or larger than the data after it, or
/// when the padding runs past the end.
Result<Read<ByteView>> readOSCBlob(ByteView bytes);
/// Fails with "int data must be at least 4 bytes large" when either half is cut short.
Result<Read<OSCTimeTag>> readOSCTimeTag(ByteView bytes);

// Writers: each gives a new sequence, owned by the caller, holding the atom alone. None fails.

Bytes stringToOSCBytes(std::string_view rawString);
Bytes int32ToOSCBytes(std::int32_t number);
Bytes int64ToOSCBytes(std::int64_t number);
Bytes float32ToOSCBytes(float number);
Bytes float64ToOSCBytes(double number);
Bytes byteArrayToOSCBytes(ByteView bytes);
Bytes timeTagToOSCBytes(const OSCTimeTag& timeTag);

/// One argument of tag `oscType` from the start of `bytes`, its value owned (a blob copied); fails
/// as the atom's reader does, or, for a tag outside `types`, with "unsupported osc type: <tag>",
/// whose line it also writes through the line writer; so do "[" and "]", since an array is read
/// only as part of a message.
Result<Read<OSCArg>> readOSCArg(ByteView bytes, std::string_view oscType,
                                OSCTypeSet types = OSCTypeSet::kCore);

/// The message or bundle that `bytes` holds in whole, reading the tags of `types`, as a tree that
/// owns all of its values; on success the rest is empty. Fails with the first fault on the wire
/// (nothing partial is returned); an unsupported tag's line is written before it returns.
Result<Read<std::unique_ptr<OSCPacket>>> PacketFromBytes(ByteView bytes,
                                                         OSCTypeSet types = OSCTypeSet::kCore);

}  // namespace osc

#endif  // OSC_OSC_H_
