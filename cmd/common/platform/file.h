// Files and the standard descriptors, for what both commands read and write.
#ifndef VELTRUM_FILE_H_
#define VELTRUM_FILE_H_

#include <cstddef>
#include <span>
#include <string>

namespace veltrum {

/// The standard descriptors' numbers, the same in every C runtime.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

/// Owns one file descriptor and closes it when it goes; move-only.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

/// `path` opened for reading as bytes, inherited by no child; on failure an invalid descriptor
/// and the errno in `error`.
FileDescriptor openForReading(const std::string& path, int& error);

/// Reads what `fd` gives, up to `buffer`'s size, going on after a signal: the bytes read (0 at
/// the end), or -1 with the errno in `error`.
std::ptrdiff_t readSome(int fd, std::span<char> buffer, int& error);

}  // namespace veltrum

#endif  // VELTRUM_FILE_H_
