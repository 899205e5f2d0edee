// Windows has no soft limit on sockets, nor an allocator or timer knob we need; its command
// line is UTF-16.
#include <cstdlib>

#include "runtime.h"
#include "socket_api.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace veltrum {

void raiseDescriptorLimit() {}

void giveLargeBlocksOwnStorage(std::size_t) {}

void askForPreciseSleeps() {}

std::vector<std::string> commandLineArguments(int, char**) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string argument(size > 0 ? static_cast<std::size_t>(size) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, argument.data(), size, nullptr, nullptr);
    argument.pop_back();  // the terminating NUL
    arguments.push_back(std::move(argument));
  }
  LocalFree(wide);
  return arguments;
}

// TerminateProcess, not _Exit: the C runtime's exit takes the locks of its streams, which a
// thread blocked in a write to standard output holds, and would wait for it.
void exitNow(int status) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  _Exit(status);  // not reached
}

}  // namespace veltrum
