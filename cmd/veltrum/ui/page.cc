/*
 * Turns the merged traffic into the JSON text each open page receives, and applies what a page
 * asks to change. tick() merges and takes down every row's rate; update() then builds one page's
 * object from that shared picture, header first, then rows, plots and errors, guided by marks of
 * what that page already has. The marks live in the Client entry that opened() makes and closed()
 * removes. update() reads the rows tick() gathered, so it must run after the tick() of its period.
 * Changed picks reach the aggregator through repick().
 */
#include "page.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "osc/json.h"

namespace veltrum::ui {
namespace {

// JSON has no NaN or infinity, and a series no message had is NaN in first and last, so such
// values go out as null. to_chars writes the shortest text that reads back as the same double, at
// most 24 characters, whatever the locale.
void appendNumber(double value, std::string& out) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char digits[32];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// Callers cast other integer types to std::uint64_t: a std::uint8_t converts equally well to this
// overload and to the one for double, and the call would be ambiguous. The largest value has 20
// digits, so it fits.
void appendNumber(std::uint64_t value, std::string& out) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

// A list of numbers, one per series of `values`, from `field`.
void appendSeries(const Values& values, const std::array<double, kSeries>& field,
                  std::string& out) {
  out += '[';
  // The arrays have kSeries places, but only the first Count hold a series; with none the list is
  // [].
  for (std::size_t s = 0; s < values.Count; ++s) {
    if (s > 0) out += ',';
    appendNumber(field[s], out);
  }
  out += ']';
}

// What each series is: [[argument index, "type tag"], ...].
void appendSeriesNames(const Values& values, std::string& out) {
  // A message of a float, a string and an int gives [[0,"f"],[2,"i"]]: the index counts all
  // arguments, not only the numeric ones.
  out += '[';
  for (std::size_t s = 0; s < values.Count; ++s) {
    if (s > 0) out += ',';
    out += '[';
    appendNumber(static_cast<std::uint64_t>(values.Index[s]), out);
    out += ",\"";
    out += values.Type[s];
    out += "\"]";
  }
  out += ']';
}

// `key` goes in unescaped, so it must be plain text; `text` is escaped.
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

// The clock is read once, so that the merge and now_ mean the same moment; appendRows() relies on
// that when it compares a row's Seen with now_.
void PageHub::tick() {
  const Clock::time_point now = clock_();
  aggregator_.merge(now);
  now_ = aggregator_.seconds(now);
  // A pick left behind at 30 s is kept until 40 and goes at the first tick at or past that. The
  // aggregator gets a new list only when one has run out.
  if (std::erase_if(lingering_, [&](const auto& l) { return l.second <= now_; }) > 0) repick();
  // The pairs point into the aggregator's rows, and a merge may evict some of those, so the list
  // is built anew after each merge and must not be used past the next one.
  rated_.clear();
  for (const Row& row : aggregator_.rows()) rated_.emplace_back(&row, aggregator_.rate(row.Rate));
}

// The limits the page needs to know, sent once in its first event.
std::string PageHub::opened(std::uint64_t client) {
  // A new client has no filter and no picks, sorts by address and has been sent nothing, so its
  // first update carries its rows in full and every error still kept.
  clients_.try_emplace(client);
  const Limits& limits = aggregator_.limits();
  // The members come without braces around them, as the caller puts them inside an object of its
  // own.
  std::string out = "\"limits\":{\"rows\":";
  appendNumber(static_cast<std::uint64_t>(kShownRows), out);
  out += ",\"addresses\":";
  appendNumber(static_cast<std::uint64_t>(limits.Addresses), out);
  out += ",\"addressBytes\":";
  appendNumber(static_cast<std::uint64_t>(limits.AddressBytes), out);
  out += ",\"keptLine\":";
  appendNumber(static_cast<std::uint64_t>(limits.KeptLine), out);
  out += ",\"picks\":";
  appendNumber(static_cast<std::uint64_t>(limits.Picked), out);
  out += ",\"series\":";
  appendNumber(static_cast<std::uint64_t>(kSeries), out);
  out += ",\"buckets\":";
  appendNumber(static_cast<std::uint64_t>(limits.Buckets), out);
  out += ",\"recent\":";
  appendNumber(static_cast<std::uint64_t>(limits.Recent), out);
  out += ",\"recentLine\":";
  appendNumber(static_cast<std::uint64_t>(limits.RecentLine), out);
  out += ",\"errors\":";
  appendNumber(static_cast<std::uint64_t>(limits.Errors), out);
  out += ",\"senders\":";
  appendNumber(static_cast<std::uint64_t>(limits.Senders), out);
  out += '}';
  return out;
}

// A page that goes leaves its picks followed a while, so that it finds their history again
// when it is reloaded or reconnects.
void PageHub::closed(std::uint64_t client) {
  if (const auto found = clients_.find(client); found != clients_.end()) {
    // Only the address lingers, not how far it was sent: a reloaded page is a new client, whose
    // picks start from the oldest bucket kept.
    for (const Pick& pick : found->second.Picks)
      lingering_.emplace_back(pick.Address, now_ + kLinger);
    clients_.erase(found);
  }
  repick();
}

// The list may name an address twice, when two pages picked it. The aggregator follows only the
// first Limits::Picked, so with many pages open a pick can be without a history; appendPlots()
// passes over it.
void PageHub::repick() {
  std::vector<std::string> all;
  for (const auto& [id, client] : clients_) {
    for (const Pick& pick : client.Picks) all.push_back(pick.Address);
  }
  // After every open page's, so that they come first within the bound.
  for (const auto& [address, until] : lingering_) all.push_back(address);
  aggregator_.pick(all);
}

std::string PageHub::update(std::uint64_t id) {
  const auto found = clients_.find(id);
  // The server sends nothing for an empty string; a real update has at least its header.
  if (found == clients_.end()) return {};
  Client& client = found->second;
  std::vector<Rated> matched;
  for (const Rated& entry : rated_) {
    // The filter is matched against the address's own bytes, not its displayed form.
    if (!client.Filter || client.Filter->Matches(entry.first->Address)) matched.push_back(entry);
  }
  std::string out;
  appendHeader(client, matched, out);
  // A paused page gets the header alone and its marks stay put, so the first update after the
  // pause goes on from there, with the buckets and errors of the meantime as far as they are still
  // kept.
  if (!client.Paused) {
    appendRows(client, matched, out);
    appendPlots(client, out);
    appendErrors(client, out);
  }
  out += '}';
  return out;
}

// What the header counts: every message, and with a filter what the rows it matches hold.
void PageHub::appendHeader(const Client& client, const std::vector<Rated>& matched,
                           std::string& out) {
  // The object opened here is closed by update(), after the other parts have added their members.
  out += "{\"t\":";
  appendNumber(now_, out);
  out += ",\"addresses\":";
  appendNumber(static_cast<std::uint64_t>(aggregator_.rows().size()), out);
  out += ",\"messages\":";
  appendNumber(aggregator_.messages(), out);
  out += ",\"rate\":";
  // Rounded to one decimal: 59.96 becomes 599.6, then 600, then 60.
  appendNumber(std::round(aggregator_.totalRate() * 10) / 10, out);
  out += ",\"errors\":";
  appendNumber(aggregator_.errors(), out);
  out += ",\"evicted\":";
  appendNumber(aggregator_.evicted(), out);
  const Row& other = aggregator_.other();
  out += ",\"other\":{\"n\":";
  appendNumber(other.Count, out);
  out += ",\"r\":";
  appendNumber(std::round(aggregator_.rate(other.Rate) * 10) / 10, out);
  out += '}';
  if (client.Filter) {
    std::uint64_t messages = 0;
    double rate = 0;
    // Rates are summed as they are and rounded once, so ten rows at 0.04 show 0.4 rather than 0.
    // The "other" row is not among the matched rows and does not count here.
    for (const Rated& entry : matched) {
      messages += entry.first->Count;
      rate += entry.second;
    }
    out += ",\"filter\":";
    osc::AppendJSONString(client.FilterText, out);
    out += ",\"shown\":{\"addresses\":";
    appendNumber(static_cast<std::uint64_t>(matched.size()), out);
    out += ",\"messages\":";
    appendNumber(messages, out);
    out += ",\"rate\":";
    appendNumber(std::round(rate * 10) / 10, out);
    out += '}';
  }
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
void PageHub::appendRows(Client& client, std::vector<Rated>& matched, std::string& out) {
  const std::size_t shown = std::min(matched.size(), kShownRows);
  // Equal rates fall back to the address, so that rows with the same rate keep their places from
  // one update to the next.
  const auto order = [&](const Rated& a, const Rated& b) {
    if (client.ByRate && a.second != b.second) return a.second > b.second;
    return a.first->Address < b.first->Address;
  };
  // Only the rows to be sent are put in order; of those behind them just the number is used.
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
    // The page knows an address by its displayed form and sends that back in its picks, where
    // control() turns it into bytes again.
    osc::AppendJSONString(row.Display, out);
    out += ",\"n\":";
    appendNumber(row.Count, out);
    out += ",\"r\":";
    appendNumber(std::round(matched[i].second * 10) / 10, out);
    out += ",\"age\":";
    appendNumber(std::round((now_ - row.Seen) * 100) / 100, out);
    // The last merge's least and greatest first value, for the sparkline.
    if (row.Seen == now_ && row.Latest.Count > 0) {
      out += ",\"k\":[";
      appendNumber(row.Latest.Lo[0], out);
      out += ',';
      appendNumber(row.Latest.Hi[0], out);
      out += ']';
    }
    // The rest only when the page has not seen it: most rows change less often than they are
    // shown.
    const auto before = client.SentCounts.find(row.Address);
    if (before == client.SentCounts.end() || before->second != row.Count) {
      // The printed line is the JSON form with the members the options add; a message without
      // a JSON form, or none printed, has none.
      out += ",\"m\":";
      // The line goes in unquoted, as a JSON value, so it has to be whole; one too long to be kept
      // left Last empty and gives null.
      if (row.Last.starts_with('{')) {
        out += row.Last;
      } else {
        out += "null";
      }
      out += ",\"size\":";
      appendNumber(static_cast<std::uint64_t>(row.LastSize), out);
      out += ",\"series\":";
      appendSeriesNames(row.Range, out);
      out += ",\"last\":";
      appendSeries(row.Range, row.Range.Last, out);
      out += ",\"lo\":";
      appendSeries(row.Range, row.Range.Lo, out);
      out += ",\"hi\":";
      appendSeries(row.Range, row.Range.Hi, out);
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
  // Just this update's rows are remembered, so the map holds at most kShownRows entries, and a row
  // that drops out of view and returns is sent in full again.
  client.SentCounts = std::move(sent);
}

// The picked addresses' new buckets, each [time, messages, first..., last..., lo..., hi...] with
// one value per series, and, when they changed, their recent lines, newest first.
void PageHub::appendPlots(Client& client, std::string& out) {
  out += ",\"plots\":{";
  bool first = true;
  // Gathered apart, because the "plots" object is still open while the loop finds these lines.
  std::string recent;
  for (Pick& pick : client.Picks) {
    const History* history = aggregator_.history(pick.Address);
    if (history == nullptr) continue;
    const std::string display = displayAddress(pick.Address);
    // Finds the first bucket later than the last one sent, which needs the buckets in order of
    // time. A new pick starts at -1, before the aggregator's own start at 0, and so gets the
    // oldest bucket too.
    auto from = std::upper_bound(history->Buckets.begin(), history->Buckets.end(), pick.SentUntil,
                                 [](double t, const Bucket& b) { return t < b.Time; });
    if (from != history->Buckets.end()) {
      if (!first) out += ',';
      first = false;
      osc::AppendJSONString(display, out);
      out += ":{\"series\":";
      appendSeriesNames(history->Buckets.back().V, out);
      out += ",\"b\":[";
      // SentUntil moves with each bucket written, so the next update resumes after the last one:
      // 6000 kept buckets go out in three updates of 2000.
      for (std::size_t count = 0; from != history->Buckets.end() && count < kBucketsPerUpdate;
           ++from, ++count) {
        if (count > 0) out += ',';
        out += '[';
        appendNumber(std::round(from->Time * 1000) / 1000, out);
        out += ',';
        appendNumber(from->Messages, out);
        for (const auto* field : {&from->V.First, &from->V.Last, &from->V.Lo, &from->V.Hi}) {
          out += ',';
          appendSeries(from->V, *field, out);
        }
        out += ']';
        pick.SentUntil = from->Time;
      }
      out += "]}";
    }
    // Lines goes on counting while Recent is bounded, so a change shows even when the number of
    // kept lines does not. The whole list is sent again, not just the new lines.
    if (history->Lines != pick.SentLines) {
      pick.SentLines = history->Lines;
      recent += recent.empty() ? "" : ",";
      osc::AppendJSONString(display, recent);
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
  // With 57 errors in all, 50 of them sent and 40 kept, 7 are unseen and the loop starts at index
  // 33. If more came than are kept, the kept ones are sent and the rest are passed over.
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
  // An absent parameter gives an empty list and leaves the setting alone, while `filter=` gives
  // one empty string and clears the filter.
  if (const std::vector<std::string> filter = queryValues(target, "filter"); !filter.empty()) {
    if (filter[0].empty()) {
      client.Filter.reset();
      client.FilterText.clear();
    } else {
      osc::Result<osc::OSCAddressPattern> pattern = osc::CompileAddressPattern(filter[0]);
      // The page is told what it still shows: the filter before, or every address.
      if (!pattern) {
        // The request ends here, so a sort, pause or picks given beside a bad pattern are not
        // applied.
        std::string body = "{\"error\":";
        osc::AppendJSONString(pattern.error().text, body);
        body += ",\"filter\":";
        osc::AppendJSONString(client.FilterText, body);
        body += '}';
        return Reply{200, "application/json", std::move(body)};
      }
      client.Filter = std::move(*pattern);
      client.FilterText = filter[0];
    }
  }
  if (const std::vector<std::string> sort = queryValues(target, "sort"); !sort.empty()) {
    client.ByRate = sort[0] == "rate";
  }
  if (const std::vector<std::string> pause = queryValues(target, "pause"); !pause.empty()) {
    client.Paused = pause[0] == "1";
  }
  // `picks` says that the request carries the whole list: with it and no `pick` the page has none
  // left, and without it the picks stay as they are.
  if (queryValues(target, "picks").size() == 1) {
    std::vector<Pick> picks;
    for (const std::string& display : queryValues(target, "pick")) {
      std::optional<std::string> address = addressOfDisplay(display);
      if (!address || picks.size() == aggregator_.limits().Picked) continue;
      // A pick the page already had keeps its marks, so its history is not sent a second time.
      const auto kept = std::find_if(client.Picks.begin(), client.Picks.end(),
                                     [&](const Pick& p) { return p.Address == *address; });
      picks.push_back(kept != client.Picks.end() ? *kept : Pick{std::move(*address)});
    }
    client.Picks = std::move(picks);
    repick();
  }
  return Reply{200, "application/json", "{\"ok\":true}"};
}

}  // namespace veltrum::ui
