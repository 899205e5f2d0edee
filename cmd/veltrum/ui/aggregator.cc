#include "aggregator.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "osc/json.h"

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

}  // namespace

// A receiving thread's share: its addresses' counts and last messages since the last merge.
// Slots live in a deque, so that the merging thread may read an address (written once, when its
// slot was made) after it has let the lock go.
struct Aggregator::ThreadTable {
  struct Sample {
    Clock::time_point At;
    std::string Bytes;
  };
  struct Slot {
    std::string Address;
    std::uint64_t Count = 0;
    std::string Last;
    std::size_t LastSize = 0;
    IPv4Address From{};
    bool Touched = false;
    bool Picked = false;
    // Every Stride-th message is sampled; a full buffer keeps every other sample and doubles the
    // stride, so the samples of one merge period stay evenly spread and bounded.
    std::vector<Sample> Samples;
    std::size_t Used = 0;
    std::uint64_t Seen = 0;
    std::uint64_t Stride = 1;
    bool LastSampled = true;
  };

  std::thread::id Owner;
  TableLock Lock;
  Index Addresses;
  std::deque<Slot> Slots;
  std::vector<std::size_t> Touched;
  std::size_t Recent = SIZE_MAX;  // the slot of the last message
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

void RateMeter::advance(std::int64_t bucket) {
  if (bucket <= current_) return;
  if (bucket - current_ >= static_cast<std::int64_t>(buckets_.size())) {
    buckets_.fill(0);
  } else {
    for (std::int64_t b = current_ + 1; b <= bucket; ++b) buckets_[b % buckets_.size()] = 0;
  }
  current_ = bucket;
}

void RateMeter::add(std::uint64_t n, double since, double seconds) {
  const auto bucket = static_cast<std::int64_t>(std::floor(seconds / kBucket));
  if (!started_) {
    started_ = true;
    first_ = since;
    current_ = bucket;
  }
  advance(bucket);
  buckets_[static_cast<std::size_t>(std::max<std::int64_t>(bucket, 0)) % buckets_.size()] += n;
}

double RateMeter::rate(double seconds) const {
  if (!started_) return 0;
  const auto now = static_cast<std::int64_t>(std::floor(seconds / kBucket));
  const auto size = static_cast<std::int64_t>(buckets_.size());
  std::uint64_t sum = 0;
  for (std::int64_t b = now - size + 1; b <= now; ++b) {
    if (b >= 0 && b <= current_ && b > current_ - size) sum += buckets_[b % size];
  }
  double span = (size - 1) * kBucket + (seconds - now * kBucket);
  span = std::max(std::min(span, seconds - first_), kBucket);
  return static_cast<double>(sum) / span;
}

Point pointOf(const osc::MessageView& message, double time) {
  Point point;
  point.Time = time;
  for (const osc::ArgView arg : message) {
    if (point.Count == kSeries) break;
    double value = 0;
    switch (arg.Type()) {
      case 'i':
        value = arg.Int32();
        break;
      case 'h':
        value = static_cast<double>(arg.Int64());
        break;
      case 'f':
        value = arg.Float32();
        break;
      case 'd':
        value = arg.Float64();
        break;
      case 'T':
        value = 1;
        break;
      case 'F':
        value = 0;
        break;
      default:
        continue;
    }
    point.Values[point.Count++] = value;
  }
  return point;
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

void Aggregator::message(const osc::MessageView& message, const IPv4Address& sender) {
  record(message, sender, nullptr);
}

void Aggregator::messageAt(const osc::MessageView& message, const IPv4Address& sender,
                           Clock::time_point at) {
  record(message, sender, &at);
}

void Aggregator::record(const osc::MessageView& message, const IPv4Address& sender,
                        const Clock::time_point* at) {
  ThreadTable& t = table();
  std::lock_guard lock(t.Lock);
  const std::string_view address = message.Address();
  // A sender repeats its address more often than not: the last slot is tried before the hash.
  std::size_t index = t.Recent;
  if (index < t.Slots.size() && t.Slots[index].Address == address) {
    updateSlot(t, index, message, sender, at);
    return;
  }
  auto found = t.Addresses.find(address);
  if (found == t.Addresses.end()) {
    if (address.size() > limits_.AddressBytes || t.Slots.size() >= limits_.Addresses) {
      ++t.Other;
      return;
    }
    found = t.Addresses.emplace(std::string(address), t.Slots.size()).first;
    ThreadTable::Slot& made = t.Slots.emplace_back();
    made.Address = address;
    made.Picked = contains(t.Picked, address);
  }
  index = found->second;
  t.Recent = index;
  updateSlot(t, index, message, sender, at);
}

void Aggregator::updateSlot(ThreadTable& t, std::size_t index, const osc::MessageView& message,
                            const IPv4Address& sender, const Clock::time_point* at) {
  ThreadTable::Slot& slot = t.Slots[index];
  ++slot.Count;
  const osc::ByteView bytes = message.Data();
  slot.LastSize = bytes.size();
  if (bytes.size() <= limits_.KeptBytes) {
    slot.Last.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    slot.Last.clear();
  }
  if (sender.Port != 0) slot.From = sender;
  if (!slot.Touched) {
    slot.Touched = true;
    t.Touched.push_back(index);
  }
  if (!slot.Picked || bytes.size() > limits_.KeptBytes) return;
  // A message passed over here is still plotted if it is the last before the merge, at the
  // merge's time: the clock is read for sampled messages only. Stride is a power of two, so a
  // mask does what a division would on every message.
  slot.LastSampled = (slot.Seen++ & (slot.Stride - 1)) == 0;
  if (!slot.LastSampled) return;
  if (slot.Samples.size() < limits_.SamplesPerMerge) slot.Samples.resize(limits_.SamplesPerMerge);
  if (slot.Used == slot.Samples.size()) {
    // The later of each pair stays, so the newest sample is never the one given up.
    for (std::size_t i = 0; 2 * i + 1 < slot.Used; ++i)
      std::swap(slot.Samples[i], slot.Samples[2 * i + 1]);
    slot.Used /= 2;
    slot.Stride *= 2;
  }
  ThreadTable::Sample& sample = slot.Samples[slot.Used++];
  sample.At = at != nullptr ? *at : Clock::now();
  sample.Bytes.assign(slot.Last);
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

Row* Aggregator::rowFor(std::string_view address) {
  if (auto found = index_.find(address); found != index_.end()) return &rows_[found->second];
  if (rows_.size() >= limits_.Addresses || address.size() > limits_.AddressBytes) return nullptr;
  index_.emplace(std::string(address), rows_.size());
  Row& row = rows_.emplace_back();
  row.Address = address;
  return &row;
}

void Aggregator::foldSample(std::string_view address, Clock::time_point at,
                            std::string_view bytes) {
  const auto found = histories_.find(address);
  if (found == histories_.end()) return;
  History& history = found->second;
  ++history.Samples;
  osc::PacketView packet;
  osc::PacketView::Failure failure;
  const osc::ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  if (!osc::PacketView::Read(view, packet, failure, osc::OSCTypeSet::kAll) || !packet.IsMessage()) {
    return;
  }
  const osc::MessageView message = packet.Message();
  const Point point = pointOf(message, seconds(at));
  if (point.Count > 0) {
    history.Points.push_back(point);
    while (history.Points.size() > limits_.Points) history.Points.pop_front();
  }
  std::string line;
  if (!osc::AppendJSON(message, line)) line = osc::kNoJSONForm;
  history.Recent.push_back(std::move(line));
  while (history.Recent.size() > limits_.Recent) history.Recent.pop_front();
}

void Aggregator::merge(Clock::time_point now) {
  const double t = seconds(now);
  // What one slot gave up, taken under its thread's lock and folded in after it is let go.
  struct Taken {
    const std::string* Address;
    std::uint64_t Count;
    std::string Last;
    std::size_t LastSize;
    IPv4Address From;
    std::vector<ThreadTable::Sample> Samples;
    std::size_t Used;
    bool UnsampledLast;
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
      if (taken.size() < table->Touched.size()) taken.resize(table->Touched.size());
      for (const std::size_t index : table->Touched) {
        ThreadTable::Slot& slot = table->Slots[index];
        Taken& out = taken[count++];
        out.Address = &slot.Address;
        out.Count = slot.Count;
        out.LastSize = slot.LastSize;
        out.From = slot.From;
        std::swap(out.Last, slot.Last);
        out.Used = slot.Used;
        out.UnsampledLast = !slot.LastSampled;
        slot.LastSampled = true;
        if (slot.Used > 0) {
          out.Samples.resize(limits_.SamplesPerMerge);
          std::swap(out.Samples, slot.Samples);
        }
        slot.Count = 0;
        slot.Touched = false;
        slot.Used = 0;
        slot.Seen = 0;
        slot.Stride = 1;
      }
      table->Touched.clear();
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
      Row* row = rowFor(*in.Address);
      if (row == nullptr) {
        other += in.Count;
        continue;
      }
      row->Count += in.Count;
      row->Rate.add(in.Count, lastMerge_, t);
      row->LastSize = in.LastSize;
      std::swap(row->Last, in.Last);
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
      for (std::size_t s = 0; s < in.Used; ++s) {
        foldSample(*in.Address, in.Samples[s].At, in.Samples[s].Bytes);
      }
      if (in.UnsampledLast && !row->Last.empty()) foldSample(*in.Address, now, row->Last);
    }
  }
  if (other > 0) {
    messages_ += other;
    other_.Count += other;
    other_.Rate.add(other, lastMerge_, t);
  }
  std::sort(newErrors.begin(), newErrors.end(),
            [](const ErrorReport& a, const ErrorReport& b) { return a.Time < b.Time; });
  for (ErrorReport& report : newErrors) recentErrors_.push_back(std::move(report));
  newErrors.clear();
  while (recentErrors_.size() > limits_.Errors) recentErrors_.pop_front();
  lastMerge_ = t;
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
