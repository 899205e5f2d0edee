// libpcap, linked: the system's own on macOS and the BSDs, Debian's libpcap0.8 on Linux.
#include <pcap/pcap.h>

#include "pcap_calls.h"

namespace veltrum::detail {
namespace {

pcap_t* handle(void* pcap) { return static_cast<pcap_t*>(pcap); }

// Travels through libpcap's single user pointer to onFrame. It can live on the caller's stack
// because pcap_dispatch makes its callbacks before it returns.
struct Dispatch {
  bool nanoseconds;
  FrameCallback take;
  void* context;
};

// Runs once per packet inside pcap_dispatch. The bytes belong to libpcap and hold only until this
// returns, so a taker that keeps them must copy.
void onFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
  const auto& d = *reinterpret_cast<const Dispatch*>(user);
  CapturedFrame frame;
  frame.Data = bytes;
  frame.Length = header->caplen;
  frame.OriginalLength = header->len;
  frame.Seconds = header->ts.tv_sec;
  const auto fraction = static_cast<std::uint32_t>(header->ts.tv_usec);
  // With nanosecond precision libpcap puts nanoseconds in tv_usec; otherwise 250 there means 250
  // microseconds and becomes 250000. A wrong flag would scale the fraction by a thousand.
  frame.Nanoseconds = d.nanoseconds ? fraction : fraction * 1000;
  d.take(d.context, frame);
}

const PcapCalls kCalls = {
    .create = [](const char* source, char* errors) -> void* { return pcap_create(source, errors); },
    .setSnapLength = [](void* p, int bytes) { return pcap_set_snaplen(handle(p), bytes); },
    .setImmediateMode = [](void* p, int on) { return pcap_set_immediate_mode(handle(p), on); },
    .setBufferSize = [](void* p, int bytes) { return pcap_set_buffer_size(handle(p), bytes); },
    .setTimeout = [](void* p, int ms) { return pcap_set_timeout(handle(p), ms); },
    .setTimePrecision =
        [](void* p, int precision) { return pcap_set_tstamp_precision(handle(p), precision); },
    .timePrecision = [](void* p) { return pcap_get_tstamp_precision(handle(p)); },
    .activate = [](void* p) { return pcap_activate(handle(p)); },
    .linkType = [](void* p) { return pcap_datalink(handle(p)); },
    .lastError = [](void* p) -> const char* { return pcap_geterr(handle(p)); },
    .statusText = [](int status) { return pcap_statustostr(status); },
    .close = [](void* p) { pcap_close(handle(p)); },
    .setFilter =
        [](void* p, const char* expression) {
          bpf_program program{};
          // On failure there is no program to free, and lastError has the reason.
          if (pcap_compile(handle(p), &program, expression, 1, PCAP_NETMASK_UNKNOWN) != 0) {
            return -1;
          }
          const int set = pcap_setfilter(handle(p), &program);
          // The handle keeps its own copy of the filter, so the program is freed whether or not it
          // was set.
          pcap_freecode(&program);
          return set;
        },
    .dispatch =
        [](void* p, bool nanoseconds, FrameCallback take, void* context) {
          Dispatch d{nanoseconds, take, context};
          // A count of -1 takes one buffer's worth of a live capture, not an endless loop.
          const int got = pcap_dispatch(handle(p), -1, &onFrame, reinterpret_cast<u_char*>(&d));
          // A break asked for is no failure, so it reads as 0 frames; other negative codes pass
          // through.
          return got == PCAP_ERROR_BREAK ? 0 : got;
        },
    .drops =
        [](void* p, std::uint64_t& drops) {
          pcap_stat stats{};
          if (pcap_stats(handle(p), &stats) != 0) return -1;
          // Widened before adding: 4294967295 and 1 give 4294967296, where 32 bits would wrap to
          // 0.
          drops = std::uint64_t{stats.ps_drop} + stats.ps_ifdrop;
          return 0;
        },
    .privilegeNeeded = "capturing needs root, or CAP_NET_RAW and CAP_NET_ADMIN on Linux",
};

}  // namespace

// Linked in, the table cannot fail to load, so the result is never null and the error stays
// untouched.
const PcapCalls* pcapCalls(std::string& /*error*/) { return &kCalls; }

}  // namespace veltrum::detail
