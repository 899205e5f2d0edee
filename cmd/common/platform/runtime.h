// The process as the system runs it: what it may take, and how it ends.
#ifndef VELTRUM_RUNTIME_H_
#define VELTRUM_RUNTIME_H_

#include <cstddef>
#include <string>
#include <vector>

namespace veltrum {

/// Raises the soft limit on open descriptors to the hard one (RLIMIT_NOFILE), so connections are
/// capped by what the system allows; nothing where there is no such limit.
void raiseDescriptorLimit();

/// Asks the allocator to give blocks of at least `bytes` storage of their own, returned to the
/// system when freed, where it lets a program choose (glibc's M_MMAP_THRESHOLD).
void giveLargeBlocksOwnStorage(std::size_t bytes);

/// Asks that sleeps end close to their time rather than within the system's default slack
/// (Linux's timer slack); nothing elsewhere.
void askForPreciseSleeps();

/// The command line's arguments after the program's name, as UTF-8: as given on POSIX, where
/// they are bytes already; read as UTF-16 and converted on Windows, whose `argv` is in the
/// legacy code page and loses what that cannot spell.
std::vector<std::string> commandLineArguments(int argc, char** argv);

/// Ends the process now with `status`: no static destructors, no buffers flushed.
[[noreturn]] void exitNow(int status);

}  // namespace veltrum

#endif  // VELTRUM_RUNTIME_H_
