// The system's text for an error code, for the layer's own sources.
#ifndef VELTRUM_SYSTEM_MESSAGE_H_
#define VELTRUM_SYSTEM_MESSAGE_H_

#include <span>
#include <string_view>

namespace veltrum {

/// FormatMessage's text for `code` (GetLastError's or WSAGetLastError's), in English where the
/// system has it and else in the user's language, formed in `buffer` without the sentence's
/// full stop and line end; "" where the system has none (Wine has none for Winsock's codes).
/// Allocates nothing.
std::string_view systemMessage(unsigned long code, std::span<char> buffer);

}  // namespace veltrum

#endif  // VELTRUM_SYSTEM_MESSAGE_H_
