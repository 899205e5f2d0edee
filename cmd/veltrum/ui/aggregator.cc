#include "aggregator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "cli/quote.h"
#include "osc/utf8.h"
#include "platform/net.h"

namespace veltrum::ui {
namespace {

// The lock of one thread's table. Its owner takes it for every message, the merging thread for
// a short copy twenty times a second, so it is all but never contended: taking it is one
// exchange and letting it go one store, where a mutex pays a read-modify-write for both.
class TableLock {
 public:
  void lock() {
    while (locked_.exchange(true, std::memory_order_acquire)) {
      while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// A receiving thread's share: its addresses' counts, values and last lines since the last
// merge. Slots live in a deque, so that the merging thread may read an address (written once,
// when its slot was made) after it has let the lock go.
struct Aggregator::ThreadTable {
  struct Slot {
    std::string Address;
    std::size_t Position = 0;  // in Slots
    std::uint64_t Count = 0;
    // The last line: a copy per message without a string's checks, in storage that grows in
    // powers of two up to Limits::KeptLine.
    std::unique_ptr<char[]> Last;
    std::size_t LastLength = 0;
    std::size_t LastRoom = 0;
    std::size_t LastSize = 0;
    IPv4Address From{};
    Values V;
    ValuePlan Plan;
    bool Touched = false;
    bool Picked = false;
    // A picked address's printed lines since the last merge: a ring of the newest.
    // Limits::Recent lines of Limits::RecentLine bytes, made when the address is first picked.
    std::unique_ptr<char[]> Lines;
    std::unique_ptr<std::uint32_t[]> LineLengths;
    std::size_t NextLine = 0;
    std::uint64_t NewLines = 0;
  };

  std::thread::id Owner;
  TableLock Lock;
  Index Addresses;
  std::deque<Slot> Slots;
  std::vector<std::size_t> Touched;
  Slot* Recent = nullptr;  // the slot of the last message; a deque keeps it in place
  std::uint64_t Other = 0;
  std::uint64_t Errors = 0;
  std::vector<ErrorReport> NewErrors;  // a ring of the newest
  std::size_t NextError = 0;
  std::vector<std::string> Picked;
};

namespace {

std::atomic<std::uint64_t> nextAggregatorId{1};

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

void Values::clear() {
  Count = 0;
  First.fill(kNaN);
  Last.fill(kNaN);
  Lo.fill(kInf);
  Hi.fill(-kInf);
}

namespace {

// What each type tag is to the plot: a number of some size, an argument of a fixed size that
// is passed over, or one whose size only its bytes tell.
enum : std::uint8_t { kSkip4, kSkip8, kSkip0, kNumber4, kNumber8, kNumber0, kVariable };
constexpr std::array<std::uint8_t, 256> kTagKinds = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(kVariable);
  for (const char c : {'c', 'r', 'm'}) t[static_cast<unsigned char>(c)] = kSkip4;
  t['t'] = kSkip8;
  for (const char c : {'N', 'I', '[', ']'}) t[static_cast<unsigned char>(c)] = kSkip0;
  t['i'] = t['f'] = kNumber4;
  t['h'] = t['d'] = kNumber8;
  t['T'] = t['F'] = kNumber0;
  return t;
}();

[[gnu::always_inline]] inline double numberOf(const osc::ArgView& arg) {
  switch (arg.Type()) {
    case 'i':
      return arg.Int32();
    case 'h':
      return static_cast<double>(arg.Int64());
    case 'f':
      return arg.Float32();
    case 'd':
      return arg.Float64();
    default:
      return arg.Type() == 'T' ? 1 : 0;
  }
}

// The tag block of a message, 4 or 8 bytes from its comma, as one word.
[[gnu::always_inline]] inline std::uint64_t planTags(osc::ByteView data, std::size_t comma,
                                                     std::size_t block) {
  if (block == 4) {
    std::uint32_t word;
    std::memcpy(&word, data.data() + comma, 4);
    return word;
  }
  std::uint64_t word;
  std::memcpy(&word, data.data() + comma, 8);
  return word;
}

}  // namespace

// Both inlined, as they run for every number of every message.
[[gnu::always_inline]] inline void Values::put(std::size_t series, std::size_t index, char type,
                                               double value) {
  Index[series] = static_cast<std::uint8_t>(index);
  Type[series] = type;
  fold(series, value, std::isnan(First[series]));
}

[[gnu::always_inline]] inline void Values::fold(std::size_t series, double value, bool first) {
  // NaN and the infinities have no place on a scale.
  if (value - value != 0) return;
  if (first) First[series] = value;
  Last[series] = value;
  if (value < Lo[series]) Lo[series] = value;
  if (value > Hi[series]) Hi[series] = value;
}

[[gnu::always_inline]] inline void Values::add(const osc::MessageView& message, ValuePlan* plan) {
  // The values are read in place while every argument before them has a size of its tag, as a
  // fader's or a sensor's have; past a string or a blob the view measures the rest. Nothing
  // after the last value followed is read.
  const std::string_view tags = message.TypeTags();
  if (tags.empty()) return;
  const osc::ByteView data = message.Data();
  // After the tags, padded to four bytes from their comma.
  const std::size_t comma = static_cast<std::size_t>(
      reinterpret_cast<const std::uint8_t*>(tags.data()) - 1 - data.data());
  const std::size_t args = comma + ((tags.size() + 2 + 3) & ~std::size_t{3});
  const std::size_t block = args - comma;
  if (plan != nullptr && plan->Block == block && planTags(data, comma, block) == plan->Tags) {
    // The series are those of the plan's message already; the first message since clear()
    // gives each its first value.
    const bool first = Count == 0;
    for (std::size_t s = 0; s < plan->Count; ++s) {
      const std::size_t from = args + plan->Offset[s];
      if (from + plan->Size[s] > data.size()) return;
      fold(s, numberOf(osc::ArgView(Type[s], data.subspan(from, plan->Size[s]))), first);
    }
    Count = std::max(Count, plan->Count);
    return;
  }
  std::size_t at = args;
  std::size_t series = 0;
  std::array<std::uint16_t, kSeries> offsets{};
  std::array<std::uint8_t, kSeries> sizes{};
  const std::size_t scanned = std::min(tags.size(), kScannedArgs);
  std::size_t index = 0;
  for (; index < scanned && series < kSeries; ++index) {
    const char type = tags[index];
    const std::uint8_t kind = kTagKinds[static_cast<unsigned char>(type)];
    if (kind == kVariable) break;
    const std::size_t size = kind == kSkip4 || kind == kNumber4   ? 4
                             : kind == kSkip8 || kind == kNumber8 ? 8
                                                                  : 0;
    if (kind >= kNumber4) {
      if (at + size > data.size()) return;
      offsets[series] = static_cast<std::uint16_t>(at - args);
      sizes[series] = static_cast<std::uint8_t>(size);
      put(series++, index, type, numberOf(osc::ArgView(type, data.subspan(at, size))));
    }
    at += size;
  }
  const auto numberAfter = [&] {
    for (std::size_t i = index; i < scanned; ++i) {
      const std::uint8_t kind = kTagKinds[static_cast<unsigned char>(tags[i])];
      if (kind >= kNumber4 && kind != kVariable) return true;
    }
    return false;
  };
  const bool planned = !(index < scanned && series < kSeries && numberAfter());
  if (plan != nullptr) {
    const bool fits = planned && at - args <= UINT16_MAX && (block == 4 || block == 8);
    plan->Block = fits ? static_cast<std::uint8_t>(block) : 0;
    if (fits) plan->Tags = planTags(data, comma, block);
    plan->Count = static_cast<std::uint8_t>(series);
    plan->Offset = offsets;
    plan->Size = sizes;
  }
  if (!planned) {
    // Numbers past a string or a blob: the view measures each argument from the first.
    std::size_t i = 0;
    for (osc::ArgIterator arg = message.begin(); i < scanned && series < kSeries; ++arg, ++i) {
      if (i < index) continue;
      const std::uint8_t kind = kTagKinds[static_cast<unsigned char>(tags[i])];
      if (kind >= kNumber4 && kind != kVariable) put(series++, i, tags[i], numberOf(*arg));
      if (i + 1 == scanned) break;
    }
  }
  Count = std::max(Count, static_cast<std::uint8_t>(series));
}

void Values::add(const Values& later) {
  for (std::size_t s = 0; s < later.Count; ++s) {
    Index[s] = later.Index[s];
    Type[s] = later.Type[s];
    if (std::isnan(First[s])) First[s] = later.First[s];
    if (!std::isnan(later.Last[s])) Last[s] = later.Last[s];
    Lo[s] = std::min(Lo[s], later.Lo[s]);
    Hi[s] = std::max(Hi[s], later.Hi[s]);
  }
  Count = std::max(Count, later.Count);
}

void RateMeter::add(std::uint64_t n, std::uint64_t merge) {
  const std::uint64_t bucket = (merge - 1) / kMergesPerBucket;
  if (bucket > current_) {
    const std::uint64_t passed = std::min<std::uint64_t>(bucket - current_, buckets_.size());
    for (std::uint64_t b = 1; b <= passed; ++b) buckets_[(current_ + b) % buckets_.size()] = 0;
    current_ = bucket;
  }
  buckets_[current_ % buckets_.size()] += n;
}

double RateMeter::rate(std::uint64_t merge, const std::array<double, 16>& ends) const {
  // The buckets merge `merge` completed, the last kWindow of them, and the time they span.
  const std::uint64_t complete = merge / kMergesPerBucket;
  if (complete == 0) return 0;
  const std::uint64_t newest = complete - 1;
  const std::uint64_t count = std::min<std::uint64_t>(kWindow, complete);
  std::uint64_t sum = 0;
  for (std::uint64_t b = newest + 1 - count; b <= newest; ++b) {
    if (b <= current_ && current_ - b < buckets_.size()) sum += buckets_[b % buckets_.size()];
  }
  const double from = newest + 1 == count ? 0 : ends[(newest - count) % ends.size()];
  const double span = ends[newest % ends.size()] - from;
  return span > 0 ? static_cast<double>(sum) / span : 0;
}

std::string displayAddress(std::string_view address) {
  std::string quoted = cli::quoteValue(address);
  return quoted.substr(1, quoted.size() - 2);
}

std::optional<std::string> addressOfDisplay(std::string_view display) {
  std::string out;
  const auto hex = [&](std::size_t at, std::size_t digits) -> std::optional<char32_t> {
    if (at + digits > display.size()) return std::nullopt;
    char32_t value = 0;
    for (std::size_t i = at; i < at + digits; ++i) {
      const char c = display[i];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return std::nullopt;
      value = value * 16 + static_cast<char32_t>(d);
    }
    return value;
  };
  for (std::size_t at = 0; at < display.size();) {
    if (display[at] != '\\') {
      out += display[at++];
      continue;
    }
    if (at + 1 >= display.size()) return std::nullopt;
    const char kind = display[at + 1];
    static constexpr std::string_view kShort = "\"\\abfnrtv";
    static constexpr std::string_view kMeant = "\"\\\a\b\f\n\r\t\v";
    if (const std::size_t s = kShort.find(kind); s != std::string_view::npos) {
      out += kMeant[s];
      at += 2;
      continue;
    }
    const std::size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
    const std::optional<char32_t> c = digits == 0 ? std::nullopt : hex(at + 2, digits);
    if (!c) return std::nullopt;
    at += 2 + digits;
    if (kind == 'x') {
      out += static_cast<char>(*c);
    } else if (*c < 0x800) {
      out += static_cast<char>(0xC0 | (*c >> 6));
      out += static_cast<char>(0x80 | (*c & 0x3F));
    } else if (*c < 0x10000) {
      out += static_cast<char>(0xE0 | (*c >> 12));
      out += static_cast<char>(0x80 | ((*c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (*c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (*c >> 18));
      out += static_cast<char>(0x80 | ((*c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((*c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (*c & 0x3F));
    }
  }
  return out;
}

Aggregator::Aggregator(Limits limits, Clock::time_point start)
    : limits_(limits), start_(start), id_(nextAggregatorId++) {}

Aggregator::~Aggregator() = default;

double Aggregator::seconds(Clock::time_point at) const {
  return std::chrono::duration<double>(at - start_).count();
}

Aggregator::ThreadTable& Aggregator::table() {
  // The common case, one aggregator in the process, costs a compare; tests with several fall
  // back to the registry.
  thread_local std::uint64_t cachedId = 0;
  thread_local ThreadTable* cached = nullptr;
  if (cached != nullptr && cachedId == id_) return *cached;
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard lock(tablesMutex_);
  ThreadTable* found = nullptr;
  for (const std::unique_ptr<ThreadTable>& t : tables_) {
    if (t->Owner == self) found = t.get();
  }
  if (found == nullptr) {
    tables_.push_back(std::make_unique<ThreadTable>());
    found = tables_.back().get();
    found->Owner = self;
    found->Picked = picked_;
  }
  cachedId = id_;
  cached = found;
  return *found;
}

void Aggregator::message(const osc::MessageView& message, const IPv4Address& sender,
                         std::string_view line) {
  ThreadTable& t = table();
  std::lock_guard lock(t.Lock);
  const std::string_view address = message.Address();
  // A sender repeats its address more often than not: the last slot is tried before the hash.
  ThreadTable::Slot* recent = t.Recent;
  if (recent == nullptr || recent->Address != address) {
    auto found = t.Addresses.find(address);
    if (found == t.Addresses.end()) {
      if (address.size() > limits_.AddressBytes || t.Slots.size() >= limits_.Addresses) {
        ++t.Other;
        return;
      }
      found = t.Addresses.emplace(std::string(address), t.Slots.size()).first;
      ThreadTable::Slot& made = t.Slots.emplace_back();
      made.Address = address;
      made.Position = t.Slots.size() - 1;
      made.Picked = contains(t.Picked, address);
    }
    recent = &t.Slots[found->second];
    t.Recent = recent;
  }
  ThreadTable::Slot& slot = *recent;
  ++slot.Count;
  slot.LastSize = message.Data().size();
  slot.V.add(message, &slot.Plan);
  if (sender.Port != 0) slot.From = sender;
  if (!slot.Touched) {
    slot.Touched = true;
    t.Touched.push_back(slot.Position);
  }
  if (line.empty()) return;
  if (!slot.Picked || limits_.Recent == 0) {
    if (line.size() > limits_.KeptLine) return;
    if (line.size() > slot.LastRoom) {
      slot.LastRoom =
          std::min(limits_.KeptLine, std::max<std::size_t>(64, std::bit_ceil(line.size())));
      slot.Last.reset(new char[slot.LastRoom]);
    }
    std::memcpy(slot.Last.get(), line.data(), line.size());
    slot.LastLength = line.size();
    return;
  }
  // A picked address's lines go to its ring alone; the newest is its last line too.
  if (!slot.Lines) {
    slot.Lines = std::make_unique<char[]>(limits_.Recent * limits_.RecentLine);
    slot.LineLengths = std::make_unique<std::uint32_t[]>(limits_.Recent);
  }
  const std::size_t kept = std::min(line.size(), limits_.RecentLine);
  std::memcpy(&slot.Lines[slot.NextLine * limits_.RecentLine], line.data(), kept);
  slot.LineLengths[slot.NextLine] = static_cast<std::uint32_t>(kept);
  if (++slot.NextLine == limits_.Recent) slot.NextLine = 0;
  ++slot.NewLines;
}

void Aggregator::error(std::string_view text) { errorAt(text, Clock::now()); }

void Aggregator::errorAt(std::string_view text, Clock::time_point at) {
  ThreadTable& t = table();
  std::lock_guard lock(t.Lock);
  ++t.Errors;
  if (limits_.Errors == 0) return;
  if (t.NewErrors.size() < limits_.Errors) t.NewErrors.emplace_back();
  ErrorReport& report = t.NewErrors[t.NextError];
  t.NextError = (t.NextError + 1) % limits_.Errors;
  report.Time = seconds(at);
  report.Text.assign(text.substr(0, limits_.ErrorBytes));
  // The receivers' lines end in a line feed; the page shows the text alone.
  while (!report.Text.empty() && (report.Text.back() == '\n' || report.Text.back() == '\r')) {
    report.Text.pop_back();
  }
}

// The row of `address`, made when it has none: in place of the row seen least recently when
// the table is full, whose counts go to "other".
Row* Aggregator::rowFor(std::string_view address) {
  if (auto found = index_.find(address); found != index_.end()) {
    rows_.splice(rows_.end(), rows_, found->second);
    return &*found->second;
  }
  if (address.size() > limits_.AddressBytes || limits_.Addresses == 0) return nullptr;
  if (rows_.size() >= limits_.Addresses) {
    Row& idle = rows_.front();
    other_.Count += idle.Count;
    index_.erase(idle.Address);
    rows_.pop_front();
    ++evicted_;
  }
  Row& row = rows_.emplace_back();
  row.Address = address;
  row.Display = displayAddress(address);
  index_.emplace(row.Address, std::prev(rows_.end()));
  return &row;
}

void Aggregator::merge(Clock::time_point now) {
  const double t = seconds(now);
  ++merges_;
  if (merges_ % RateMeter::kMergesPerBucket == 0) {
    bucketEnds_[(merges_ / RateMeter::kMergesPerBucket - 1) % bucketEnds_.size()] = t;
  }
  // What one slot gave up, taken under its thread's lock and folded in after it is let go.
  struct Taken {
    std::string_view Address;
    std::string Owned;  // the address, when its table is emptied in this merge
    std::uint64_t Count;
    std::string Last;
    std::size_t LastSize;
    IPv4Address From;
    Values V;
    std::vector<std::string> Lines;  // oldest first
  };
  thread_local std::vector<Taken> taken;
  thread_local std::vector<ErrorReport> newErrors;
  std::vector<ThreadTable*> tables;
  {
    std::lock_guard lock(tablesMutex_);
    for (const std::unique_ptr<ThreadTable>& table : tables_) tables.push_back(table.get());
  }
  std::uint64_t other = 0;
  for (ThreadTable* table : tables) {
    std::size_t count = 0;
    {
      std::lock_guard lock(table->Lock);
      // A full table starts again empty, so that the thread's new addresses get slots; what it
      // held is in the rows now.
      const bool emptying = table->Slots.size() >= limits_.Addresses;
      if (taken.size() < table->Touched.size()) taken.resize(table->Touched.size());
      for (const std::size_t index : table->Touched) {
        ThreadTable::Slot& slot = table->Slots[index];
        Taken& out = taken[count++];
        if (emptying) {
          out.Owned = std::move(slot.Address);
          out.Address = out.Owned;
        } else {
          out.Address = slot.Address;
        }
        out.Count = slot.Count;
        out.LastSize = slot.LastSize;
        out.From = slot.From;
        out.Last.assign(slot.Last.get(), slot.LastLength);
        slot.LastLength = 0;
        if (slot.NewLines > 0) {
          const std::size_t newest = (slot.NextLine + limits_.Recent - 1) % limits_.Recent;
          if (slot.LineLengths[newest] <= limits_.KeptLine) {
            out.Last.assign(&slot.Lines[newest * limits_.RecentLine], slot.LineLengths[newest]);
          }
        }
        out.V = slot.V;
        slot.V.clear();
        out.Lines.clear();
        const std::size_t lines = std::min<std::uint64_t>(slot.NewLines, limits_.Recent);
        for (std::size_t i = 0; i < lines; ++i) {
          const std::size_t at = (slot.NextLine + limits_.Recent - lines + i) % limits_.Recent;
          out.Lines.emplace_back(&slot.Lines[at * limits_.RecentLine], slot.LineLengths[at]);
        }
        slot.NewLines = 0;
        slot.Count = 0;
        slot.Touched = false;
      }
      table->Touched.clear();
      if (emptying) {
        table->Addresses.clear();
        table->Slots.clear();
        table->Recent = nullptr;
      }
      other += table->Other;
      table->Other = 0;
      errors_ += table->Errors;
      table->Errors = 0;
      // The ring's oldest first.
      for (std::size_t i = 0; i < table->NewErrors.size(); ++i) {
        newErrors.push_back(
            std::move(table->NewErrors[(table->NextError + i) % table->NewErrors.size()]));
      }
      table->NewErrors.clear();
      table->NextError = 0;
    }
    for (std::size_t i = 0; i < count; ++i) {
      Taken& in = taken[i];
      messages_ += in.Count;
      total_.add(in.Count, merges_);
      Row* row = rowFor(in.Address);
      if (row == nullptr) {
        other += in.Count;
        continue;
      }
      // Several threads may have the same address: the second adds to the first in one merge.
      const bool again = row->Seen == t && row->Count > 0;
      row->Count += in.Count;
      row->Rate.add(in.Count, merges_);
      row->Seen = t;
      row->LastSize = in.LastSize;
      if (!in.Last.empty()) std::swap(row->Last, in.Last);
      if (!again) row->Latest.clear();
      row->Latest.add(in.V);
      row->Range.add(in.V);
      if (in.From.Port != 0) {
        std::string from = formatAddress(in.From);
        if (!contains(row->Senders, from)) {
          if (row->Senders.size() < limits_.Senders) {
            row->Senders.push_back(std::move(from));
          } else {
            ++row->OtherSenders;
          }
        }
      }
      const auto history = histories_.find(in.Address);
      if (history == histories_.end()) continue;
      History& h = history->second;
      if (h.Buckets.empty() || h.Buckets.back().Time != t) {
        h.Buckets.emplace_back().Time = t;
        while (h.Buckets.size() > limits_.Buckets) h.Buckets.pop_front();
      }
      h.Buckets.back().Messages += in.Count;
      h.Buckets.back().V.add(in.V);
      for (std::string& line : in.Lines) {
        h.Recent.push_back(std::move(line));
        ++h.Lines;
      }
      while (h.Recent.size() > limits_.Recent) h.Recent.pop_front();
    }
  }
  if (other > 0) {
    messages_ += other;
    total_.add(other, merges_);
    other_.Count += other;
    other_.Rate.add(other, merges_);
    other_.Seen = t;
  }
  std::sort(newErrors.begin(), newErrors.end(),
            [](const ErrorReport& a, const ErrorReport& b) { return a.Time < b.Time; });
  for (ErrorReport& report : newErrors) recentErrors_.push_back(std::move(report));
  newErrors.clear();
  while (recentErrors_.size() > limits_.Errors) recentErrors_.pop_front();
}

void Aggregator::pick(const std::vector<std::string>& addresses) {
  std::vector<std::string> picked;
  for (const std::string& address : addresses) {
    if (picked.size() < limits_.Picked && !contains(picked, address)) picked.push_back(address);
  }
  if (picked == picked_) return;
  for (auto it = histories_.begin(); it != histories_.end();) {
    it = contains(picked, it->first) ? std::next(it) : histories_.erase(it);
  }
  for (const std::string& address : picked) histories_.try_emplace(address);
  std::lock_guard tablesLock(tablesMutex_);
  picked_ = picked;
  for (const std::unique_ptr<ThreadTable>& table : tables_) {
    std::lock_guard lock(table->Lock);
    table->Picked = picked_;
    for (ThreadTable::Slot& slot : table->Slots) slot.Picked = contains(picked_, slot.Address);
  }
}

const History* Aggregator::history(std::string_view address) const {
  const auto found = histories_.find(address);
  return found == histories_.end() ? nullptr : &found->second;
}

}  // namespace veltrum::ui
