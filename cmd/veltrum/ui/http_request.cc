/*
 * Turns the raw bytes of a connection into the few request fields the page's server looks at, or
 * into a refusal. feed() pushes bytes through a Beast parser until the message is complete, then
 * copies the fields into request_. A parser handles a single message, so reset() has to come
 * before the next request.
 */
#include "http_request.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace veltrum::ui {

namespace http = boost::beast::http;

struct RequestReader::Parser {
  Parser() {
    parser.header_limit(static_cast<std::uint32_t>(kHeadLimit));
    // With no body allowed and eager parsing, a request that declares one, say Content-Length: 5,
    // ends in a parse error and so in kBad.
    parser.body_limit(0);
    parser.eager(true);
  }
  http::request_parser<http::empty_body> parser;
};

RequestReader::RequestReader() : parser_(std::make_unique<Parser>()) {}
RequestReader::~RequestReader() = default;

void RequestReader::reset() {
  parser_ = std::make_unique<Parser>();
  request_ = Request{};
}

RequestReader::State RequestReader::feed(std::string_view bytes, std::size_t& used) {
  used = 0;
  boost::beast::error_code ec;
  while (used < bytes.size() && !parser_->parser.is_done()) {
    const std::size_t n = parser_->parser.put(
        boost::asio::const_buffer(bytes.data() + used, bytes.size() - used), ec);
    used += n;
    // An unfinished head can leave bytes unconsumed; the caller must offer those again, joined to
    // what arrives next.
    if (ec == http::error::need_more) return State::kMore;
    if (ec) return State::kBad;
    if (n == 0) break;
  }
  if (!parser_->parser.is_done()) return State::kMore;
  const auto& message = parser_->parser.get();
  request_.Method = std::string(message.method_string());
  request_.Target = std::string(message.target());
  const auto field = [&](http::field name) {
    const auto found = message.find(name);
    return found == message.end() ? std::string() : std::string(found->value());
  };
  // A missing Host reads as empty here and then fails the count check below.
  request_.Host = field(http::field::host);
  request_.Origin = field(http::field::origin);
  request_.FetchSite = std::string(message["Sec-Fetch-Site"]);
  request_.KeepAlive = message.keep_alive();
  // Two Host fields could name two places; such a request is not served.
  if (message.count(http::field::host) != 1) return State::kBad;
  return State::kDone;
}

}  // namespace veltrum::ui
