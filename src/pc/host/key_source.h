// The keys from standard input: a terminal in raw mode, or a pipe or file whose bytes are
// the keys. Read without waiting, except where a wait for a key is asked for.
#pragma once
#include <cstdint>
#include <deque>

#include "pc/host/key_parser.h"

namespace host::keys {

class KeySource {
 public:
  // timed: a terminal, where the 30 ms rule tells a lone ESC from a key's sequence. A pipe
  // or file is judged by its bytes alone: what is there together is read together, and an
  // ESC with nothing behind it is a lone ESC, so scripted keys act the same on every run.
  KeySource(int fd, bool timed);

  // Read what has arrived, without waiting; finished keys are queued. Bytes found count as
  // arrived when the source was last seen empty, the earliest they can have come: an ESC
  // that waited unread through a long operation is a lone ESC at once, not 30 ms later.
  void poll(uint64_t now_ns);
  // Wait (poll(2), no spinning) until bytes arrive, an ESC's window closes, the input ends
  // or a signal comes; then read what arrived.
  void wait();

  bool has_key() const { return !keys_.empty(); }
  uint16_t take_key();
  // Read to its end, and every key taken.
  bool ended() const { return ended_ && keys_.empty(); }

 private:
  static constexpr size_t QueueLimit = 64;  // keys held here before reading stops

  int fd_;
  bool timed_;
  bool ended_ = false;
  uint64_t last_quiet_ns_;  // when the source was last seen with nothing to read (0: never)
  KeyParser parser_;
  std::deque<uint16_t> keys_;
};

}  // namespace host::keys
