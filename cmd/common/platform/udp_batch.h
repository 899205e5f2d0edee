// Receiving datagrams in batches: as many as the socket holds, up to a batch, in one call where
// the system has one (Linux), else one call each; the datagrams and what is known of them are
// the same either way.
#ifndef VELTRUM_UDP_BATCH_H_
#define VELTRUM_UDP_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "clock.h"
#include "native_handle.h"
#include "net.h"

namespace veltrum {

/// One datagram of a batch. `Length` is its real length, which may exceed the buffer: then only
/// the buffer's worth was kept, and `Data` is not to be read as the datagram.
struct Datagram {
  const std::uint8_t* Data = nullptr;
  std::size_t Length = 0;
  IPv4Address Source;  // with Settings::Source only
  WallTime Received;   // with Settings::Time only
};

/// Takes datagrams off one UDP socket, which it does not own and which outlives it.
class UDPBatch {
 public:
  static constexpr std::size_t kMaxDatagrams = 32;

  struct Settings {
    std::size_t BufferSize = 1024;  // bytes kept of each datagram
    bool Source = false;            // the sender's address
    bool Time = false;              // the receive time: the system's where it gives one
  };

  /// Sets the socket up for what `settings` ask and its receive buffer as large as the system
  /// allows.
  UDPBatch(NativeSocket socket, const Settings& settings);
  ~UDPBatch();
  UDPBatch(const UDPBatch&) = delete;
  UDPBatch& operator=(const UDPBatch&) = delete;

  /// Waits until a datagram is there and takes it and those queued behind it, up to a batch,
  /// never waiting for one that has not arrived. The datagrams' bytes live until the next call.
  /// Gives 0, or the code of the failure (a signal is not one).
  int receive();
  std::span<const Datagram> datagrams() const { return {datagrams_, count_}; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  Datagram datagrams_[kMaxDatagrams];
  std::size_t count_ = 0;
};

/// The system's count of datagrams it dropped on `socket` for want of room, read now; nullopt
/// where the system keeps none that a program can read (see kernelDropsReadable).
std::optional<std::uint64_t> readKernelDrops(NativeSocket socket);

/// Whether this platform keeps a drop count readKernelDrops can read (Linux's SO_MEMINFO).
bool kernelDropsReadable();

}  // namespace veltrum

#endif  // VELTRUM_UDP_BATCH_H_
