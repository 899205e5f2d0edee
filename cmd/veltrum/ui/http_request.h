// Reading one HTTP request head, with Boost.Beast's parser. Its translation unit includes no
// standalone Asio header: Beast's parser uses Boost.Asio's buffer types, which must not meet
// ours in one unit.
#ifndef VELTRUM_UI_HTTP_REQUEST_H_
#define VELTRUM_UI_HTTP_REQUEST_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace veltrum::ui {

/// The parts of a request the page's server looks at.
struct Request {
  std::string Method;
  std::string Target;
  std::string Host;
  std::string Origin;     // empty when absent
  std::string FetchSite;  // Sec-Fetch-Site, empty when absent
  bool KeepAlive = false;
};

/// Reads requests from the bytes of one connection, a head of at most kHeadLimit bytes each; a
/// request with a body is refused. Reusable: reset() starts the next request.
class RequestReader {
 public:
  static constexpr std::size_t kHeadLimit = 8192;
  enum class State { kMore, kDone, kBad };

  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  /// Takes from `bytes` what the request needs, telling how much in `used`; kDone once its
  /// head is whole, kBad for bytes that are not a request we serve.
  State feed(std::string_view bytes, std::size_t& used);
  /// The request, once feed() gave kDone.
  const Request& request() const { return request_; }
  void reset();

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
  Request request_;
};

}  // namespace veltrum::ui

#endif  // VELTRUM_UI_HTTP_REQUEST_H_
