// What each open page is sent: its rows, filtered and sorted as it asked, the new points of
// the addresses it picked, and the errors; and what it may ask for.
#ifndef VELTRUM_UI_PAGE_H_
#define VELTRUM_UI_PAGE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "aggregator.h"
#include "osc/pattern.h"
#include "server.h"

namespace veltrum::ui {

/// The counters of --stats, when it was given.
struct Counters {
  std::uint64_t Packets = 0;
  std::uint64_t DecodeErrors = 0;
  /// Datagrams the kernel dropped; none where the system keeps no such count.
  std::optional<std::uint64_t> KernelDrops;
};

/// Rows one update carries at most; the page says how many more matched.
inline constexpr std::size_t kShownRows = 100;

/// The Hub over an Aggregator. `clock` and `counters` are seams for tests; without counters the
/// page shows none of them.
class PageHub final : public Hub {
 public:
  PageHub(Aggregator& aggregator, std::function<std::optional<Counters>()> counters,
          std::function<Clock::time_point()> clock = &Clock::now);

  void tick() override;
  void opened(std::uint64_t client) override;
  std::string update(std::uint64_t client) override;
  Reply control(std::string_view target) override;
  void closed(std::uint64_t client) override;

 private:
  struct Pick {
    std::string Address;
    double SentUntil = -1;  // the time of the last point sent
    std::uint64_t SentSamples = 0;
  };
  struct Client {
    std::optional<osc::OSCAddressPattern> Filter;
    bool ByRate = false;
    bool Paused = false;
    std::vector<Pick> Picks;
    std::uint64_t SentErrors = 0;
    std::unordered_map<std::string, std::uint64_t> SentCounts;  // of the rows last shown
  };
  void repick();

  Aggregator& aggregator_;
  std::function<std::optional<Counters>()> counters_;
  std::function<Clock::time_point()> clock_;
  double now_ = 0;
  std::vector<std::pair<const Row*, double>> rated_;  // every row and its rate, this tick
  std::unordered_map<std::uint64_t, Client> clients_;
};

/// The value of `name` in a query string ("a=1&b=%2Fx"), decoded; every value when repeated.
std::vector<std::string> queryValues(std::string_view target, std::string_view name);

/// `text` as a JSON string: quotes, backslashes and control characters escaped, and each byte
/// that is not well-formed UTF-8 as U+FFFD.
void appendJSONString(std::string_view text, std::string& out);

}  // namespace veltrum::ui

#endif  // VELTRUM_UI_PAGE_H_
