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
#include "stats.h"

namespace veltrum::ui {

/// Rows one update carries at most; the page says how many more matched.
inline constexpr std::size_t kShownRows = 100;
/// Buckets one update carries for one picked address; a page that picks an address with a
/// long history gets it over a few updates.
inline constexpr std::size_t kBucketsPerUpdate = 2000;

/// The Hub over an Aggregator. `stats` gives the counters of --stats, or is empty without it;
/// `clock` is a seam for tests.
class PageHub final : public Hub {
 public:
  PageHub(Aggregator& aggregator, std::function<StatsSnapshot()> stats,
          std::function<Clock::time_point()> clock = &Clock::now);

  void tick() override;
  std::string opened(std::uint64_t client) override;
  std::string update(std::uint64_t client) override;
  Reply control(std::uint64_t client, std::string_view target) override;
  void closed(std::uint64_t client) override;

 private:
  struct Pick {
    std::string Address;    // its bytes
    double SentUntil = -1;  // the time of the last bucket sent
    std::uint64_t SentLines = 0;
  };
  using Rated = std::pair<const Row*, double>;
  struct Client {
    std::optional<osc::OSCAddressPattern> Filter;
    std::string FilterText;
    bool ByRate = false;
    bool Paused = false;
    std::vector<Pick> Picks;
    std::uint64_t SentErrors = 0;
    std::unordered_map<std::string, std::uint64_t> SentCounts;  // of the rows last shown
  };
  void repick();
  void appendHeader(const Client& client, const std::vector<Rated>& matched, std::string& out);
  void appendRows(Client& client, std::vector<Rated>& matched, std::string& out);
  void appendPlots(Client& client, std::string& out);
  void appendErrors(Client& client, std::string& out);

  Aggregator& aggregator_;
  std::function<StatsSnapshot()> stats_;
  std::function<Clock::time_point()> clock_;
  double now_ = 0;
  std::vector<Rated> rated_;  // every row and its rate, this tick
  std::unordered_map<std::uint64_t, Client> clients_;
  // Picks of pages that went, and until when they are followed still.
  static constexpr double kLinger = 10;
  std::vector<std::pair<std::string, double>> lingering_;
};

}  // namespace veltrum::ui

#endif  // VELTRUM_UI_PAGE_H_
