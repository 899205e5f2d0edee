// Files opened by the names the command line gives, as UTF-8 on every platform.
#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

namespace veltrum {
namespace {

// A name beyond ASCII (and beyond any one ANSI code page) reaches the same file the system shows.
TEST(FileOpen, OpensANameWithLettersBeyondASCII) {
  const std::string name = "veltrum-file-test-B\xc3\xbchne-\xe9\x9f\xb3.pcap";
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     std::filesystem::path(std::u8string(name.begin(), name.end()));
  { std::ofstream(path, std::ios::binary) << "bytes"; }
  int error = 0;
  FileDescriptor file =
      openForReading(reinterpret_cast<const char*>(path.u8string().c_str()), error);
  ASSERT_TRUE(file.valid()) << "errno " << error;
  char buffer[16];
  EXPECT_EQ(readSome(file.get(), buffer, error), 5);
  EXPECT_EQ(std::string(buffer, 5), "bytes");
  file = FileDescriptor();
  std::filesystem::remove(path);

  EXPECT_FALSE(openForReading(name, error).valid());
  EXPECT_EQ(error, ENOENT);
}

}  // namespace
}  // namespace veltrum
