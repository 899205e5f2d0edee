// Npcap's wpcap.dll, loaded from its system folder when a capture starts, so the program runs
// where it is not installed and only a live capture needs it. The prototypes and structures are
// the library's documented ones, declared here, so no SDK is needed to build.
#include <windows.h>

#include <string>

#include "pcap_calls.h"

namespace veltrum::detail {
namespace {

// Windows' struct timeval holds two 32-bit longs.
struct PacketHeader {
  long seconds;
  long fraction;
  std::uint32_t captured;
  std::uint32_t length;
};
struct FilterProgram {
  unsigned length;
  void* instructions;
};
// pcap_stat, with room for the counts that Windows builds of the library add after the three.
struct Statistics {
  unsigned received;
  unsigned dropped;
  unsigned interfaceDropped;
  unsigned more[5];
};
using Handler = void (*)(unsigned char* user, const PacketHeader* header,
                         const unsigned char* bytes);
constexpr std::uint32_t kNetmaskUnknown = 0xFFFFFFFF;
constexpr int kErrorBreak = -2;

// The library's own entry points, found by name.
struct Library {
  void* (*create)(const char*, char*);
  int (*set_snaplen)(void*, int);
  int (*set_immediate_mode)(void*, int);
  int (*set_buffer_size)(void*, int);
  int (*set_timeout)(void*, int);
  int (*set_tstamp_precision)(void*, int);
  int (*get_tstamp_precision)(void*);
  int (*activate)(void*);
  int (*datalink)(void*);
  char* (*geterr)(void*);
  const char* (*statustostr)(int);
  void (*close)(void*);
  int (*compile)(void*, FilterProgram*, const char*, int, std::uint32_t);
  int (*setfilter)(void*, FilterProgram*);
  void (*freecode)(FilterProgram*);
  int (*dispatch)(void*, int, Handler, unsigned char*);
  int (*stats)(void*, Statistics*);
};
Library lib{};

template <typename T>
bool find(HMODULE module, const char* name, T& entry) {
  entry = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return entry != nullptr;
}

struct Dispatch {
  bool nanoseconds;
  FrameCallback take;
  void* context;
};

void onFrame(unsigned char* user, const PacketHeader* header, const unsigned char* bytes) {
  const auto& d = *reinterpret_cast<const Dispatch*>(user);
  CapturedFrame frame;
  frame.Data = bytes;
  frame.Length = header->captured;
  frame.OriginalLength = header->length;
  frame.Seconds = static_cast<std::uint32_t>(header->seconds);
  const auto fraction = static_cast<std::uint32_t>(header->fraction);
  frame.Nanoseconds = d.nanoseconds ? fraction : fraction * 1000;
  d.take(d.context, frame);
}

PcapCalls calls{
    .create = [](const char* source, char* errors) { return lib.create(source, errors); },
    .setSnapLength = [](void* p, int bytes) { return lib.set_snaplen(p, bytes); },
    .setImmediateMode = [](void* p, int on) { return lib.set_immediate_mode(p, on); },
    .setBufferSize = [](void* p, int bytes) { return lib.set_buffer_size(p, bytes); },
    .setTimeout = [](void* p, int ms) { return lib.set_timeout(p, ms); },
    .setTimePrecision = nullptr,
    .timePrecision = nullptr,
    .activate = [](void* p) { return lib.activate(p); },
    .linkType = [](void* p) { return lib.datalink(p); },
    .lastError = [](void* p) -> const char* { return lib.geterr(p); },
    .statusText = [](int status) { return lib.statustostr(status); },
    .close = [](void* p) { lib.close(p); },
    .setFilter =
        [](void* p, const char* expression) {
          FilterProgram program{};
          if (lib.compile(p, &program, expression, 1, kNetmaskUnknown) != 0) return -1;
          const int set = lib.setfilter(p, &program);
          lib.freecode(&program);
          return set;
        },
    .dispatch =
        [](void* p, bool nanoseconds, FrameCallback take, void* context) {
          Dispatch d{nanoseconds, take, context};
          const int got = lib.dispatch(p, -1, &onFrame, reinterpret_cast<unsigned char*>(&d));
          return got == kErrorBreak ? 0 : got;
        },
    .drops =
        [](void* p, std::uint64_t& drops) {
          Statistics stats{};
          if (lib.stats(p, &stats) != 0) return -1;
          drops = std::uint64_t{stats.dropped} + stats.interfaceDropped;
          return 0;
        },
    .privilegeNeeded = "capturing needs Administrator rights where Npcap admits only them",
};

// Npcap installs into System32\Npcap, off the search path so it does not clash with WinPcap;
// its wpcap.dll finds Packet.dll beside it.
bool load() {
  wchar_t folder[MAX_PATH];
  const UINT size = GetSystemDirectoryW(folder, MAX_PATH);
  if (size == 0 || size >= MAX_PATH) return false;
  const std::wstring path = std::wstring(folder, size) + L"\\Npcap\\wpcap.dll";
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return false;
  const bool found =
      find(module, "pcap_create", lib.create) &&
      find(module, "pcap_set_snaplen", lib.set_snaplen) &&
      find(module, "pcap_set_immediate_mode", lib.set_immediate_mode) &&
      find(module, "pcap_set_buffer_size", lib.set_buffer_size) &&
      find(module, "pcap_set_timeout", lib.set_timeout) &&
      find(module, "pcap_activate", lib.activate) && find(module, "pcap_datalink", lib.datalink) &&
      find(module, "pcap_geterr", lib.geterr) &&
      find(module, "pcap_statustostr", lib.statustostr) && find(module, "pcap_close", lib.close) &&
      find(module, "pcap_compile", lib.compile) && find(module, "pcap_setfilter", lib.setfilter) &&
      find(module, "pcap_freecode", lib.freecode) && find(module, "pcap_dispatch", lib.dispatch) &&
      find(module, "pcap_stats", lib.stats);
  if (!found) return false;
  // Nanosecond times came later; without them the times are to the microsecond.
  if (find(module, "pcap_set_tstamp_precision", lib.set_tstamp_precision) &&
      find(module, "pcap_get_tstamp_precision", lib.get_tstamp_precision)) {
    calls.setTimePrecision = [](void* p, int precision) {
      return lib.set_tstamp_precision(p, precision);
    };
    calls.timePrecision = [](void* p) { return lib.get_tstamp_precision(p); };
  }
  return true;
}

}  // namespace

const PcapCalls* pcapCalls(std::string& error) {
  static const bool loaded = load();
  if (!loaded) {
    error = "Npcap is not installed: live capture on Windows needs it (npcap.com)";
    return nullptr;
  }
  return &calls;
}

}  // namespace veltrum::detail
