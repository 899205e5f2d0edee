#include "page.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "osc/json.h"

namespace veltrum::ui {
namespace {

// Points one update carries for one picked address; a page that picks a long-sampled address
// gets its history over a few updates.
constexpr std::size_t kPointsPerUpdate = 2000;

void appendNumber(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void appendNumber(std::uint64_t value, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// The row's last message as its JSON line, when it was kept.
bool appendMessageJSON(const Row& row, std::string& out) {
  if (row.Last.empty()) return false;
  osc::PacketView packet;
  osc::PacketView::Failure failure;
  const osc::ByteView bytes(reinterpret_cast<const std::uint8_t*>(row.Last.data()),
                            row.Last.size());
  if (!osc::PacketView::Read(bytes, packet, failure, osc::OSCTypeSet::kAll) ||
      !packet.IsMessage()) {
    return false;
  }
  const std::size_t mark = out.size();
  if (osc::AppendJSON(packet.Message(), out)) return true;
  out.resize(mark);
  return false;
}

std::string jsonReply(std::string_view key, std::string_view text) {
  std::string body = "{\"";
  body += key;
  body += "\":";
  osc::AppendJSONString(text, body);
  body += '}';
  return body;
}

}  // namespace

PageHub::PageHub(Aggregator& aggregator, std::function<StatsSnapshot()> stats,
                 std::function<Clock::time_point()> clock)
    : aggregator_(aggregator), stats_(std::move(stats)), clock_(std::move(clock)) {}

void PageHub::tick() {
  const Clock::time_point now = clock_();
  aggregator_.merge(now);
  now_ = aggregator_.seconds(now);
  rated_.clear();
  for (const Row& row : aggregator_.rows()) rated_.emplace_back(&row, row.Rate.rate(now_));
}

std::string PageHub::opened(std::uint64_t client) {
  clients_.try_emplace(client);
  return {};
}

void PageHub::closed(std::uint64_t client) {
  clients_.erase(client);
  repick();
}

void PageHub::repick() {
  std::vector<std::string> all;
  for (const auto& [id, client] : clients_) {
    for (const Pick& pick : client.Picks) all.push_back(pick.Address);
  }
  aggregator_.pick(all);
}

std::string PageHub::update(std::uint64_t id) {
  const auto found = clients_.find(id);
  if (found == clients_.end()) return {};
  Client& client = found->second;
  std::string out;
  appendHeader(client, out);
  if (!client.Paused) {
    appendRows(client, out);
    appendPlots(client, out);
    appendErrors(client, out);
  }
  out += '}';
  return out;
}

void PageHub::appendHeader(const Client& client, std::string& out) {
  out += "{\"t\":";
  appendNumber(now_, out);
  out += ",\"addresses\":";
  appendNumber(static_cast<std::uint64_t>(aggregator_.rows().size()), out);
  out += ",\"messages\":";
  appendNumber(aggregator_.messages(), out);
  out += ",\"errors\":";
  appendNumber(aggregator_.errors(), out);
  const Row& other = aggregator_.other();
  out += ",\"other\":{\"n\":";
  appendNumber(other.Count, out);
  out += ",\"r\":";
  appendNumber(std::round(other.Rate.rate(now_) * 10) / 10, out);
  out += '}';
  if (stats_) {
    const StatsSnapshot stats = stats_();
    out += ",\"stats\":{\"packets\":";
    appendNumber(stats.packets, out);
    out += ",\"decodeErrors\":";
    appendNumber(stats.decodeErrors, out);
    // null where the system keeps no count: the page says so rather than show a 0.
    out += ",\"drops\":";
    if (stats.kernelDrops) {
      appendNumber(*stats.kernelDrops, out);
    } else {
      out += "null";
    }
    out += '}';
  }
  out += ",\"paused\":";
  out += client.Paused ? "true" : "false";
}

// The rows this page sees, in its order; only the first kShownRows are sent.
void PageHub::appendRows(Client& client, std::string& out) {
  std::vector<std::pair<const Row*, double>> matched;
  for (const auto& entry : rated_) {
    if (!client.Filter || client.Filter->Matches(entry.first->Address)) matched.push_back(entry);
  }
  const std::size_t shown = std::min(matched.size(), kShownRows);
  const auto order = [&](const std::pair<const Row*, double>& a,
                         const std::pair<const Row*, double>& b) {
    if (client.ByRate && a.second != b.second) return a.second > b.second;
    return a.first->Address < b.first->Address;
  };
  std::partial_sort(matched.begin(), matched.begin() + static_cast<std::ptrdiff_t>(shown),
                    matched.end(), order);
  out += ",\"matched\":";
  appendNumber(static_cast<std::uint64_t>(matched.size()), out);
  out += ",\"rows\":[";
  std::unordered_map<std::string, std::uint64_t> sent;
  for (std::size_t i = 0; i < shown; ++i) {
    const Row& row = *matched[i].first;
    if (i > 0) out += ',';
    out += "{\"a\":";
    osc::AppendJSONString(row.Address, out);
    out += ",\"n\":";
    appendNumber(row.Count, out);
    out += ",\"r\":";
    appendNumber(std::round(matched[i].second * 10) / 10, out);
    // The last message only when the page has not seen it: most rows change less often than
    // they are shown.
    const auto before = client.SentCounts.find(row.Address);
    if (before == client.SentCounts.end() || before->second != row.Count) {
      out += ",\"m\":";
      if (!appendMessageJSON(row, out)) out += "null";
      out += ",\"size\":";
      appendNumber(static_cast<std::uint64_t>(row.LastSize), out);
      if (!row.Senders.empty()) {
        out += ",\"from\":[";
        for (std::size_t s = 0; s < row.Senders.size(); ++s) {
          if (s > 0) out += ',';
          osc::AppendJSONString(row.Senders[s], out);
        }
        out += "],\"moreFrom\":";
        appendNumber(row.OtherSenders, out);
      }
    }
    out += '}';
    sent.emplace(row.Address, row.Count);
  }
  out += ']';
  client.SentCounts = std::move(sent);
}

// The picked addresses' new points and, when they changed, their recent lines.
void PageHub::appendPlots(Client& client, std::string& out) {
  out += ",\"plots\":{";
  bool first = true;
  std::string recent;
  for (Pick& pick : client.Picks) {
    const History* history = aggregator_.history(pick.Address);
    if (history == nullptr) continue;
    auto from = std::upper_bound(history->Points.begin(), history->Points.end(), pick.SentUntil,
                                 [](double t, const Point& p) { return t < p.Time; });
    std::size_t count = 0;
    if (from != history->Points.end()) {
      if (!first) out += ',';
      first = false;
      osc::AppendJSONString(pick.Address, out);
      out += ":[";
      for (; from != history->Points.end() && count < kPointsPerUpdate; ++from, ++count) {
        if (count > 0) out += ',';
        out += '[';
        appendNumber(std::round(from->Time * 1000) / 1000, out);
        for (std::uint8_t v = 0; v < from->Count; ++v) {
          out += ',';
          appendNumber(from->Values[v], out);
        }
        out += ']';
        pick.SentUntil = from->Time;
      }
      out += ']';
    }
    if (history->Samples != pick.SentSamples) {
      pick.SentSamples = history->Samples;
      recent += recent.empty() ? "" : ",";
      osc::AppendJSONString(pick.Address, recent);
      recent += ":[";
      for (auto line = history->Recent.rbegin(); line != history->Recent.rend(); ++line) {
        if (line != history->Recent.rbegin()) recent += ',';
        osc::AppendJSONString(*line, recent);
      }
      recent += ']';
    }
  }
  out += "},\"recent\":{";
  out += recent;
  out += '}';
}

// Errors the page has not seen, oldest first.
void PageHub::appendErrors(Client& client, std::string& out) {
  const std::deque<ErrorReport>& errors = aggregator_.recentErrors();
  const std::uint64_t unseen =
      std::min<std::uint64_t>(aggregator_.errors() - client.SentErrors, errors.size());
  client.SentErrors = aggregator_.errors();
  out += ",\"errs\":[";
  for (std::size_t i = errors.size() - unseen; i < errors.size(); ++i) {
    if (i > errors.size() - unseen) out += ',';
    out += "{\"t\":";
    appendNumber(std::round(errors[i].Time * 1000) / 1000, out);
    out += ",\"text\":";
    osc::AppendJSONString(errors[i].Text, out);
    out += '}';
  }
  out += ']';
}

Reply PageHub::control(std::uint64_t id, std::string_view target) {
  const auto found = clients_.find(id);
  if (found == clients_.end())
    return Reply{404, "application/json", jsonReply("error", "no such page")};
  Client& client = found->second;
  if (const std::vector<std::string> filter = queryValues(target, "filter"); !filter.empty()) {
    if (filter[0].empty()) {
      client.Filter.reset();
    } else {
      osc::Result<osc::OSCAddressPattern> pattern = osc::CompileAddressPattern(filter[0]);
      if (!pattern) return Reply{200, "application/json", jsonReply("error", pattern.error().text)};
      client.Filter = std::move(*pattern);
    }
  }
  if (const std::vector<std::string> sort = queryValues(target, "sort"); !sort.empty()) {
    client.ByRate = sort[0] == "rate";
  }
  if (const std::vector<std::string> pause = queryValues(target, "pause"); !pause.empty()) {
    client.Paused = pause[0] == "1";
  }
  if (queryValues(target, "picks").size() == 1) {
    std::vector<Pick> picks;
    for (std::string& address : queryValues(target, "pick")) {
      if (picks.size() == aggregator_.limits().Picked) break;
      const auto kept = std::find_if(client.Picks.begin(), client.Picks.end(),
                                     [&](const Pick& p) { return p.Address == address; });
      picks.push_back(kept != client.Picks.end() ? *kept : Pick{std::move(address)});
    }
    client.Picks = std::move(picks);
    repick();
  }
  return Reply{200, "application/json", "{\"ok\":true}"};
}

}  // namespace veltrum::ui
