// Fragment reassembly in the manner of intrusion-detection engines: a table keyed by both
// addresses, the protocol and the id; first copy wins; everything bounded and timed out in
// capture time, so a flood of fragments that never complete holds a fixed amount of memory.
#include "capture/fragments.h"

#include <algorithm>
#include <cstring>

namespace veltrum::capture::detail {
namespace {

// Fragments apart from each other that one datagram may gather (64 KiB in 1500-byte frames
// takes 45).
constexpr std::size_t kMaxRanges = 128;

}  // namespace

std::size_t FragmentTable::KeyHash::operator()(const Key& k) const {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  mix(k.source.Bytes.data(), k.source.V6 ? 16 : 4);
  mix(k.destination.Bytes.data(), k.destination.V6 ? 16 : 4);
  h ^= (std::uint64_t{k.id} << 8) | k.protocol;
  return static_cast<std::size_t>(h * 0x9E3779B97F4A7C15ull);
}

void FragmentTable::drop(List& list, List::iterator it) {
  bytes_ -= it->data.size();
  index_.erase(it->key);
  list.erase(it);
}

void FragmentTable::expire(std::int64_t now) {
  for (List& list : entries_) {
    while (!list.empty() && list.front().deadline <= now) {
      report(kFragmentTimedOut, list.front().offset);
      drop(list, list.begin());
    }
  }
}

void FragmentTable::finish() {
  std::uint64_t left = index_.size();
  if (left == 0) return;
  // The position of the first of them, the oldest.
  std::optional<std::uint64_t> first;
  for (List& list : entries_) {
    if (!list.empty() && (!first || list.front().offset < first)) first = list.front().offset;
  }
  report_(context_, kFragmentUnfinished, left, first);
  for (List& list : entries_) {
    while (!list.empty()) drop(list, list.begin());
  }
}

bool FragmentTable::add(const IPPacket& packet, std::int64_t now,
                        std::optional<std::uint64_t> offset, osc::ByteView& whole) {
  Key key{packet.Source, packet.Destination, packet.FragmentId, packet.Protocol};
  List& list = entries_[packet.Source.V6 ? 1 : 0];
  auto dropOldest = [this] {
    // Of the two lists' oldest, the one that would time out first.
    List* victim = nullptr;
    for (List& l : entries_) {
      if (!l.empty() && (victim == nullptr || l.front().deadline < victim->front().deadline)) {
        victim = &l;
      }
    }
    if (victim == nullptr) return false;
    reportDropped(victim->front().offset);
    drop(*victim, victim->begin());
    return true;
  };

  auto found = index_.find(key);
  if (found == index_.end()) {
    if (index_.size() >= limits_.MaxFragmentDatagrams) dropOldest();
    std::int64_t timeout =
        packet.Source.V6 ? limits_.IPv6FragmentSeconds : limits_.IPv4FragmentSeconds;
    list.push_back(Entry{key, now + timeout * 1'000'000'000, {}, {}, 0, false, offset});
    found = index_.emplace(key, std::prev(list.end())).first;
  }
  List::iterator it = found->second;
  Entry& e = *it;

  std::size_t begin = packet.FragmentOffset;
  std::size_t end = begin + packet.Payload.size();
  if (end > limits_.FragmentBytesPerDatagram) {
    report(kFragmentTooLong, e.offset);
    drop(list, it);
    return false;
  }
  bool conflict = (e.haveLast && end > e.total) ||
                  (!packet.MoreFragments && e.haveLast && end != e.total) ||
                  (!packet.MoreFragments && end < e.data.size());
  if (conflict) {
    report(kFragmentConflict, e.offset);
    drop(list, it);
    return false;
  }
  if (!packet.MoreFragments) {
    e.haveLast = true;
    e.total = static_cast<std::uint32_t>(end);
  }
  if (end > e.data.size()) {
    std::size_t growth = end - e.data.size();
    // Make room by dropping the oldest others; when none is left, this datagram goes.
    while (bytes_ + growth > limits_.FragmentBytesInAll) {
      List* victimList = nullptr;
      List::iterator victim;
      for (List& l : entries_) {
        auto candidate = l.begin();
        if (candidate != l.end() && &*candidate == &e) ++candidate;
        if (candidate == l.end()) continue;
        if (victimList == nullptr || candidate->deadline < victim->deadline) {
          victimList = &l;
          victim = candidate;
        }
      }
      if (victimList == nullptr) {
        reportDropped(e.offset);
        drop(list, it);
        return false;
      }
      reportDropped(victim->offset);
      drop(*victimList, victim);
    }
    e.data.resize(end);
    bytes_ += growth;
  }

  // Copy the bytes no earlier fragment gave; compare those it did.
  bool differs = false;
  std::size_t at = begin;
  const std::uint8_t* source = packet.Payload.data();
  auto place = [&](std::size_t from, std::size_t to, bool copy) {
    if (from >= to) return;
    if (copy) {
      std::memcpy(e.data.data() + from, source + (from - begin), to - from);
    } else if (std::memcmp(e.data.data() + from, source + (from - begin), to - from) != 0) {
      differs = true;
    }
  };
  for (const Range& r : e.have) {
    if (r.end <= at) continue;
    if (r.begin >= end) break;
    place(at, std::min<std::size_t>(r.begin, end), true);
    place(std::max<std::size_t>(r.begin, at), std::min<std::size_t>(r.end, end), false);
    at = std::max<std::size_t>(at, r.end);
  }
  place(at, end, true);
  if (differs) report(kFragmentOverlap, offset);

  // Real datagrams come in a few dozen fragments; past the bound, ranges would grow unchecked.
  if (e.have.size() >= kMaxRanges) {
    report(kFragmentTooLong, e.offset);
    drop(list, it);
    return false;
  }
  // Merge [begin, end) into the sorted ranges.
  if (end > begin) {
    Range merged{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
    auto first = std::lower_bound(e.have.begin(), e.have.end(), merged.begin,
                                  [](const Range& r, std::uint32_t v) { return r.end < v; });
    auto last = first;
    while (last != e.have.end() && last->begin <= merged.end) {
      merged.begin = std::min(merged.begin, last->begin);
      merged.end = std::max(merged.end, last->end);
      ++last;
    }
    first = e.have.erase(first, last);
    e.have.insert(first, merged);
  }

  if (e.haveLast && e.have.size() == 1 && e.have[0].begin == 0 && e.have[0].end == e.total) {
    bytes_ -= e.data.size();
    done_.swap(e.data);
    e.data.clear();
    index_.erase(e.key);
    list.erase(it);
    whole = osc::ByteView(done_.data(), done_.size());
    return true;
  }
  return false;
}

}  // namespace veltrum::capture::detail
