// The matches of one directory search, held compactly so that a directory of millions of
// names fits in a few tens of megabytes: each match is one packed record (size, time,
// attributes, name in the shorter of its two spellings) in a chain of fixed blocks that never
// moves as it grows, and the order by name is one array of 32-bit references, made once the
// directory has been read.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace pc::dos {

struct DirectoryEntry;  // pc/dos_search.h

class MatchList {
 public:
  // Hold one more match; a list past what 32-bit references reach ends the run as a heap
  // overflow, as any other exhausted memory does.
  void add(const DirectoryEntry& entry);
  void add(std::string_view name, uint32_t size, uint8_t attributes, uint32_t time);
  // The same for a name the directory search converted: host_name is the host's spelling
  // that gave name, kept in its place where it is shorter.
  void add(std::string_view name, std::string_view host_name, uint32_t size, uint8_t attributes, uint32_t time);
  // Put the matches in byte order of their names; the count and the order are fixed then.
  void sort_by_name();
  // Or leave them in the order they were added, for a caller that only counts them.
  void take_as_listed();
  // The matches in order; valid after sort_by_name or take_as_listed.
  size_t size() const { return order_.size(); }
  // The match at index (0 to size() - 1) into entry; its name reuses entry's buffer.
  void get(size_t index, DirectoryEntry& entry) const;
  void clear();

 private:
  void add_record(std::string_view name, uint8_t form, uint32_t size, uint8_t attributes, uint32_t time);
  void sort_keyed();
  std::string_view name_at(uint32_t reference) const;  // as held: see form_at
  uint8_t form_at(uint32_t reference) const;
  static std::string_view name_of(const uint8_t* record);
  const uint8_t* record_at(uint32_t reference) const;

  struct Block {
    std::unique_ptr<uint8_t[]> bytes;
    size_t used = 0;  // bytes filled with records
  };
  std::vector<Block> blocks_;
  size_t count_ = 0;  // matches added
  std::vector<uint32_t> order_;
};

}  // namespace pc::dos
