// Traffic that another program receives, printed as veltrum prints what it receives itself: a
// capture file or a live capture, through the capture layers and into the same printers as the
// sockets' (the UDP receiver's datagram lines, the TCP receiver's framers, the one writer).
#ifndef VELTRUM_CAPTURE_WATCH_H_
#define VELTRUM_CAPTURE_WATCH_H_

#include "options.h"
#include "receiver_settings.h"

namespace veltrum {

/// Prints the traffic of the capture file `settings.Read` ("-" for standard input) to the port
/// and address the settings name, as a receiver with `receiver` prints what it receives. Gives 0 at
/// the end of the file, or 1 after writing why it could not open it or read on (what was printed
/// before stays).
int readCapture(const Settings& settings, const ReceiverSettings& receiver);

/// Prints the same for the traffic of the interface `settings.Capture`, live, until the process
/// is ended; gives 1 after writing why the capture could not start or go on.
int captureLive(const Settings& settings, const ReceiverSettings& receiver);

}  // namespace veltrum

#endif  // VELTRUM_CAPTURE_WATCH_H_
