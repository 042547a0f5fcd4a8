// The compact match list of the directory search: packed records in fixed blocks, one
// order array.
#include "pc/dos_match_list.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "pc/dos_search.h"
#include "pc/host/host_text.h"
#include "pc/interrupts.h"
#include "tables/error_numbers.h"
#include "pc/runtime.h"

namespace pc::dos {
namespace {

// A record: size, time and attributes as the entry holds them, the name's form, its length
// in 16 bits, then the name: as the program holds it, or as the host spells it where that
// is shorter (a character code page 437 lacks takes six bytes in the program's text, two or
// three in the host's).
constexpr size_t SizeAt = 0;
constexpr size_t TimeAt = SizeAt + sizeof(DirectoryEntry::size);
constexpr size_t AttributesAt = TimeAt + sizeof(DirectoryEntry::time);
constexpr size_t FormAt = AttributesAt + sizeof(DirectoryEntry::attributes);
constexpr size_t NameLengthAt = FormAt + 1;
constexpr size_t HeaderBytes = NameLengthAt + sizeof(uint16_t);
constexpr uint8_t DosForm = 0;
constexpr uint8_t HostForm = 1;

// A reference is the block's number in its high 16 bits and the offset in its low 16.
constexpr unsigned OffsetBits = 16;
constexpr size_t BlockBytes = size_t{1} << OffsetBits;
constexpr size_t MostBlocks = size_t{1} << (32 - OffsetBits);
constexpr uint32_t OffsetMask = BlockBytes - 1;
constexpr size_t LongestName = 0xFFFF;

// The bytes of a name in the program's text, one at a time, whichever form it is held in.
class HeldBytes {
 public:
  HeldBytes(std::string_view name, uint8_t form) : name_(name), host_(form == HostForm ? name : std::string_view()) {
    is_host_ = form == HostForm;
  }
  int next() {
    if (is_host_) return host_.next();
    return at_ < name_.size() ? static_cast<uint8_t>(name_[at_++]) : -1;
  }

 private:
  std::string_view name_;
  host::text::DosBytes host_;
  bool is_host_ = false;
  size_t at_ = 0;
};

// Byte order of names. Most names differ in their first eight bytes, compared at once as
// one number whose first byte is its highest.
bool name_before(std::string_view a, std::string_view b) {
  uint64_t x = 0;
  uint64_t y = 0;
  if (a.size() < sizeof x || b.size() < sizeof y) return a < b;
  std::memcpy(&x, a.data(), sizeof x);
  std::memcpy(&y, b.data(), sizeof y);
  if (x == y) return a.substr(sizeof x) < b.substr(sizeof y);
  if constexpr (std::endian::native == std::endian::little) {
    x = __builtin_bswap64(x);
    y = __builtin_bswap64(y);
  }
  return x < y;
}

// Byte order of names in the program's text, whichever form they are held in.
bool held_before(std::string_view a, uint8_t a_form, std::string_view b, uint8_t b_form) {
  if (a_form == DosForm && b_form == DosForm) return name_before(a, b);
  if (a_form == HostForm && b_form == HostForm) return host::text::compare_as_dos(a, b) < 0;
  HeldBytes x(a, a_form);
  HeldBytes y(b, b_form);
  for (;;) {
    const int one = x.next();
    const int other = y.next();
    if (one != other) return one < other;
    if (one < 0) return false;
  }
}

// A name's first eight bytes as one number whose first byte is its highest, zeros after
// a shorter name: numbers that differ are in the names' byte order.
uint64_t prefix_key(std::string_view name, uint8_t form) {
  uint64_t key = 0;
  if (form == HostForm) {
    HeldBytes bytes(name, form);
    for (size_t i = 0; i < sizeof key; ++i) {
      const int byte = bytes.next();
      key = key << 8 | static_cast<uint64_t>(byte < 0 ? 0 : byte);
    }
    return key;
  }
  if (name.size() >= sizeof key) {
    std::memcpy(&key, name.data(), sizeof key);  // a fixed size: no call
  } else {
    std::memcpy(&key, name.data(), name.size());
  }
  if constexpr (std::endian::native == std::endian::little) key = __builtin_bswap64(key);
  return key;
}

// Up to this many matches are sorted with each one's prefix beside its reference (16 bytes
// each while the sort lasts); a larger directory is sorted by references alone.
constexpr size_t KeyedSortLimit = size_t{1} << 16;
constexpr unsigned ComparesToPause = 1u << 16;

}  // namespace

void MatchList::add(const DirectoryEntry& entry) { add(entry.name, entry.size, entry.attributes, entry.time); }

void MatchList::add(std::string_view name, uint32_t size, uint8_t attributes, uint32_t time) {
  // The usual name, plain ASCII, is the same in both spellings.
  if (host::text::same_in_both(name)) {
    add_record(name, DosForm, size, attributes, time);
    return;
  }
  // Kept in the host's spelling only where that gives the very same text back.
  const std::string host_name = host::text::to_host(name);
  if (host_name.size() < name.size() && host::text::to_dos(host_name) == name) {
    add_record(host_name, HostForm, size, attributes, time);
  } else {
    add_record(name, DosForm, size, attributes, time);
  }
}

void MatchList::add(std::string_view name, std::string_view host_name, uint32_t size, uint8_t attributes,
                    uint32_t time) {
  if (host_name.size() < name.size()) {
    add_record(host_name, HostForm, size, attributes, time);
  } else {
    add_record(name, DosForm, size, attributes, time);
  }
}

void MatchList::add_record(std::string_view name, uint8_t form, uint32_t size, uint8_t attributes, uint32_t time) {
  const size_t length = std::min(name.size(), LongestName);
  const size_t bytes = HeaderBytes + length;
  if (blocks_.empty() || blocks_.back().used + bytes > BlockBytes) {
    if (blocks_.size() == MostBlocks) runtime::run_error(errors::HeapOverflow);
    // A record longer than a block (a name of tens of kilobytes) gets a block of its own size.
    blocks_.push_back({std::make_unique_for_overwrite<uint8_t[]>(std::max(bytes, BlockBytes)), 0});
  }
  Block& block = blocks_.back();
  uint8_t* record = block.bytes.get() + block.used;
  std::memcpy(record + SizeAt, &size, sizeof size);
  std::memcpy(record + TimeAt, &time, sizeof time);
  record[AttributesAt] = attributes;
  record[FormAt] = form;
  const uint16_t stored = static_cast<uint16_t>(length);
  std::memcpy(record + NameLengthAt, &stored, sizeof stored);
  std::memcpy(record + HeaderBytes, name.data(), length);
  block.used += bytes;
  ++count_;
}

void MatchList::sort_by_name() {
  take_as_listed();
  if (order_.size() <= KeyedSortLimit) {
    sort_keyed();
    return;
  }
  // A sort of a million names takes a while: the machine's service point now and then.
  unsigned compared = 0;
  std::sort(order_.begin(), order_.end(), [this, &compared](uint32_t a, uint32_t b) {
    if (++compared % ComparesToPause == 0) cpu::service_point();
    return held_before(name_at(a), form_at(a), name_at(b), form_at(b));
  });
}

void MatchList::sort_keyed() {
  // Most names differ in their first eight bytes: those compare without a look at the records.
  struct Keyed {
    uint64_t prefix;
    uint32_t reference;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(order_.size());
  for (const uint32_t reference : order_) keyed.push_back({prefix_key(name_at(reference), form_at(reference)), reference});
  std::sort(keyed.begin(), keyed.end(), [this](const Keyed& a, const Keyed& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return held_before(name_at(a.reference), form_at(a.reference), name_at(b.reference), form_at(b.reference));
  });
  for (size_t i = 0; i < keyed.size(); ++i) order_[i] = keyed[i].reference;
}

void MatchList::take_as_listed() {
  // The references are collected only now, at the exact count: a growing array would hold
  // its old and its new copy at once, half again the memory of the list itself.
  order_.clear();
  order_.shrink_to_fit();
  order_.reserve(count_);
  for (size_t block = 0; block < blocks_.size(); ++block) {
    for (size_t offset = 0; offset < blocks_[block].used;) {
      const uint32_t reference = static_cast<uint32_t>(block << OffsetBits | offset);
      order_.push_back(reference);
      offset += HeaderBytes + name_at(reference).size();
    }
  }
}

void MatchList::get(size_t index, DirectoryEntry& entry) const {
  const uint8_t* const record = record_at(order_[index]);
  std::memcpy(&entry.size, record + SizeAt, sizeof entry.size);
  std::memcpy(&entry.time, record + TimeAt, sizeof entry.time);
  entry.attributes = record[AttributesAt];
  // Sized, then filled: names of one directory mostly have one length, and an assign
  // would take the general path of a replacement.
  const std::string_view name = name_of(record);
  if (record[FormAt] == HostForm) {
    entry.name = host::text::to_dos(name);
    return;
  }
  entry.name.resize(name.size());
  std::memcpy(entry.name.data(), name.data(), name.size());
}

void MatchList::clear() { *this = MatchList(); }

const uint8_t* MatchList::record_at(uint32_t reference) const {
  return blocks_[reference >> OffsetBits].bytes.get() + (reference & OffsetMask);
}

std::string_view MatchList::name_at(uint32_t reference) const { return name_of(record_at(reference)); }

uint8_t MatchList::form_at(uint32_t reference) const { return record_at(reference)[FormAt]; }

std::string_view MatchList::name_of(const uint8_t* record) {
  uint16_t length = 0;
  std::memcpy(&length, record + NameLengthAt, sizeof length);
  return {reinterpret_cast<const char*>(record + HeaderBytes), length};
}

}  // namespace pc::dos
