// The few calls of the packet-capture library that live capture makes, as one table: linked on
// POSIX, looked up in wpcap.dll on Windows. The structures whose layout differs by platform
// (packet headers, filter programs, statistics) stay inside each platform's wrappers.
#ifndef VELTRUM_PCAP_CALLS_H_
#define VELTRUM_PCAP_CALLS_H_

#include <cstdint>
#include <string>

#include "live_capture.h"

namespace veltrum::detail {

// The library's error buffer size (PCAP_ERRBUF_SIZE) and the values of its constants that are
// the same everywhere.
inline constexpr int kPcapErrorBuffer = 256;
inline constexpr int kPcapErrorPermission = -8;  // PCAP_ERROR_PERM_DENIED
inline constexpr int kPcapPrecisionNano = 1;     // PCAP_TSTAMP_PRECISION_NANO

struct PcapCalls {
  void* (*create)(const char* source, char* errorBuffer);
  int (*setSnapLength)(void* pcap, int bytes);
  int (*setImmediateMode)(void* pcap, int on);
  int (*setBufferSize)(void* pcap, int bytes);
  int (*setTimeout)(void* pcap, int milliseconds);
  int (*setTimePrecision)(void* pcap, int precision);  // nullptr where the library lacks it
  int (*timePrecision)(void* pcap);                    // likewise
  int (*activate)(void* pcap);
  int (*linkType)(void* pcap);
  const char* (*lastError)(void* pcap);
  const char* (*statusText)(int status);
  void (*close)(void* pcap);
  /// Compiles `expression` and sets it as the kernel filter: 0, or -1 with lastError's text.
  int (*setFilter)(void* pcap, const char* expression);
  /// Hands every frame that has come to `take` (frames' times in nanoseconds when
  /// `nanoseconds`, else microseconds): the count, or -1 with lastError's text.
  int (*dispatch)(void* pcap, bool nanoseconds, FrameCallback take, void* context);
  /// Frames dropped since the start, in `drops`: 0, or -1 when the library cannot tell.
  int (*drops)(void* pcap, std::uint64_t& drops);
  /// What the line says is needed when the system refuses the capture for want of privilege.
  const char* privilegeNeeded;
};

/// The library's calls, or nullptr with the reason in `error` ("Npcap is not installed: ...").
const PcapCalls* pcapCalls(std::string& error);

}  // namespace veltrum::detail

#endif  // VELTRUM_PCAP_CALLS_H_
