// The undo journal's bytes, little-endian throughout.
#include "archive/journal_records.h"

#include <cstring>

namespace vnl {
namespace {

// Turns undo journal records into bytes and back. Each record encoder appends to the caller's
// buffer between BeginFrame and CloseFrame, which fills in the frame once the payload's length is
// known. DecodeJournal goes the other way: it accepts the header, then lets FrameAt test each
// position and DecodeRecord read the payload through a Reader into the contents. Fields carry no
// tags, so an encoder and its decoder must name the same fields in the same order and widths.
constexpr std::array<uint8_t, 8> HeaderMagic = {'V', 'N', 'L', 'U', 'N', 'D', 'O', '1'};
constexpr std::array<uint8_t, 4> RecordMagic = {'V', 'N', 'L', 'R'};
constexpr size_t FrameSize = 4 + 4 + 8;  // magic, payload length, payload check
// No record is longer: the longest old end a rewrite keeps, with room for the fields.
constexpr uint32_t LargestPayload = 17 * 1024 * 1024;
// In payload order: kind, then run, device and inode, old size, seconds, nanoseconds, tail start,
// the new fields, comment length, name length, tail length; 79 bytes in all. It must follow any
// change to EncodeJournalEntry.
constexpr size_t EntryFixedSize = 1 + 8 * 3 + 8 + 8 + 4 + 8 + JournalFieldsSize + 2 + 2 + 4;

// Enough to tell a torn record from a whole one.
uint64_t Check(const uint8_t* data, size_t length) { return Fnv1a64(data, length); }

template <typename T>
void Put(std::vector<uint8_t>& out, T value) {
  // Lowest byte first, so a 16-bit 0x1234 goes out as 34 12. Widening to 64 bits before the shift
  // lets signed values go out as their two's complement bytes.
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i)));
}

void PutBytes(std::vector<uint8_t>& out, const uint8_t* data, size_t length) {
  if (length > 0) out.insert(out.end(), data, data + length);
}

// A record's frame around the payload that follows it: begun, then closed once the
// payload is in.
size_t BeginFrame(std::vector<uint8_t>& out) {
  // An offset rather than a pointer, because the payload's growth may move the vector's storage.
  const size_t start = out.size();
  out.resize(start + FrameSize);
  return start;
}

void CloseFrame(std::vector<uint8_t>& out, size_t start) {
  const size_t payload = start + FrameSize;
  const uint32_t length = static_cast<uint32_t>(out.size() - payload);
  // The check covers the payload alone. A damaged length still shows, since it makes the reader
  // hash a different range.
  const uint64_t check = Check(out.data() + payload, length);
  std::memcpy(out.data() + start, RecordMagic.data(), RecordMagic.size());
  for (size_t i = 0; i < 4; ++i) out[start + 4 + i] = static_cast<uint8_t>(length >> (8 * i));
  for (size_t i = 0; i < 8; ++i) out[start + 8 + i] = static_cast<uint8_t>(check >> (8 * i));
}

// Reads the payload's fields in order; a read past its end fails the whole record.
class Reader {
 public:
  Reader(const uint8_t* data, size_t length) : data_(data), length_(length) {}
  template <typename T>
  T Take() {
    uint64_t value = 0;
    // A failed read yields zero and leaves the position alone, so callers may take all fields and
    // ask Whole() once at the end.
    if (!Has(sizeof(T))) return T{};
    for (size_t i = 0; i < sizeof(T); ++i) value |= uint64_t{data_[at_ + i]} << (8 * i);
    at_ += sizeof(T);
    return static_cast<T>(value);
  }
  const uint8_t* TakeBytes(size_t count) {
    if (!Has(count)) return nullptr;
    // Points into the journal's own bytes; callers copy from it while those are still there.
    const uint8_t* taken = data_ + at_;
    at_ += count;
    return taken;
  }
  // Bytes left over fail the record just as missing ones do.
  bool Whole() const { return ok_ && at_ == length_; }

 private:
  bool Has(size_t count) {
    // at_ moves only after this test passes, so the subtraction cannot wrap. Once ok_ is false it
    // stays so, and even a shorter later read is refused.
    if (length_ - at_ < count) ok_ = false;
    return ok_;
  }
  const uint8_t* data_;
  size_t length_;
  size_t at_ = 0;
  bool ok_ = true;
};

bool DecodeEntry(Reader& in, JournalEntry& entry) {
  entry.Run = in.Take<uint64_t>();
  entry.Device = in.Take<uint64_t>();
  entry.Inode = in.Take<uint64_t>();
  entry.OldSize = in.Take<int64_t>();
  entry.OldSeconds = in.Take<int64_t>();
  entry.OldNanoseconds = in.Take<int32_t>();
  entry.TailStart = in.Take<int64_t>();
  if (const uint8_t* fields = in.TakeBytes(JournalFieldsSize)) std::memcpy(entry.NewFields.data(), fields, JournalFieldsSize);
  entry.NewCommentLength = in.Take<uint16_t>();
  const uint16_t nameLength = in.Take<uint16_t>();
  if (const uint8_t* name = in.TakeBytes(nameLength)) entry.Name.assign(reinterpret_cast<const char*>(name), nameLength);
  const uint32_t tailLength = in.Take<uint32_t>();
  if (const uint8_t* tail = in.TakeBytes(tailLength)) entry.OldTail.assign(tail, tail + tailLength);
  // The tail must run exactly from TailStart to the old end: with OldSize 1000 and TailStart 982,
  // only a tail of 18 bytes is accepted.
  return in.Whole() && entry.TailStart >= 0 && entry.OldSize == entry.TailStart + static_cast<int64_t>(tailLength);
}

// One record's payload into contents; false when it does not read as its kind.
bool DecodeRecord(const uint8_t* payload, size_t length, JournalContents& contents, JournalSpan& span) {
  Reader in(payload, length);
  const auto kind = static_cast<JournalKind>(in.Take<uint8_t>());
  span.Kind = kind;
  switch (kind) {
    case JournalKind::Run: {
      JournalRun run;
      run.Number = in.Take<uint64_t>();
      run.CommentLength = in.Take<uint16_t>();
      if (const uint8_t* hash = in.TakeBytes(run.CommentHash.size()))
        std::memcpy(run.CommentHash.data(), hash, run.CommentHash.size());
      // Tested before anything is added, so a rejected record leaves no trace in contents.
      if (!in.Whole()) return false;
      span.Run = run.Number;
      contents.Runs.push_back(run);
      return true;
    }
    case JournalKind::Archive: {
      JournalEntry entry;
      if (!DecodeEntry(in, entry)) return false;
      span.Run = entry.Run;
      contents.Entries.push_back(std::move(entry));
      return true;
    }
    case JournalKind::Withdrawn:
    case JournalKind::Undone: {
      JournalEntry mark;
      mark.Run = in.Take<uint64_t>();
      mark.Device = in.Take<uint64_t>();
      mark.Inode = in.Take<uint64_t>();
      if (!in.Whole()) return false;
      span.Run = mark.Run;
      // Both marks share one layout, but an undone mark concerns the whole run, so its device and
      // inode are dropped.
      if (kind == JournalKind::Undone) {
        contents.Undone.push_back(mark.Run);
      } else {
        contents.Withdrawn.push_back(std::move(mark));
      }
      return true;
    }
  }
  // A kind byte outside the enum matches no case and ends here, as does the zero an empty payload
  // yields.
  return false;
}

bool FrameAt(const uint8_t* bytes, size_t length, size_t at, uint32_t& payloadLength) {
  // The caller keeps at below length, so the difference cannot wrap.
  if (length - at < FrameSize || std::memcmp(bytes + at, RecordMagic.data(), RecordMagic.size()) != 0) return false;
  payloadLength = 0;
  uint64_t check = 0;
  for (size_t i = 0; i < 4; ++i) payloadLength |= uint32_t{bytes[at + 4 + i]} << (8 * i);
  for (size_t i = 0; i < 8; ++i) check |= uint64_t{bytes[at + 8 + i]} << (8 * i);
  // The bounds come before the hash, which would otherwise read past the buffer; the cap also
  // limits the hashing a chance magic can cause.
  if (payloadLength > LargestPayload || length - at - FrameSize < payloadLength) return false;
  return Check(bytes + at + FrameSize, payloadLength) == check;
}

}  // namespace

uint64_t Fnv1a64(const uint8_t* data, size_t length) {
  uint64_t hash = 0xcbf29ce484222325u;
  // The product wraps modulo 2^64 by design. Journals already written depend on these exact
  // constants and on xor before multiply.
  for (size_t i = 0; i < length; ++i) hash = (hash ^ data[i]) * 0x100000001b3u;
  return hash;
}

void EncodeJournalHeader(std::vector<uint8_t>& out, const PString& directory) {
  PutBytes(out, HeaderMagic.data(), HeaderMagic.size());
  Put<uint32_t>(out, static_cast<uint32_t>(directory.size()));
  PutBytes(out, reinterpret_cast<const uint8_t*>(directory.data()), directory.size());
}

void EncodeJournalRun(std::vector<uint8_t>& out, const JournalRun& run) {
  const size_t frame = BeginFrame(out);
  Put<uint8_t>(out, static_cast<uint8_t>(JournalKind::Run));
  Put<uint64_t>(out, run.Number);
  Put<uint16_t>(out, run.CommentLength);
  PutBytes(out, run.CommentHash.data(), run.CommentHash.size());
  CloseFrame(out, frame);
}

void EncodeJournalEntry(std::vector<uint8_t>& out, const JournalEntry& entry, const PString& name,
                        const uint8_t* oldTail, size_t oldTailLength) {
  // One reservation for the whole record, so a long tail does not make the vector grow step by
  // step.
  out.reserve(out.size() + JournalEntrySize(name.size(), oldTailLength));
  const size_t frame = BeginFrame(out);
  Put<uint8_t>(out, static_cast<uint8_t>(JournalKind::Archive));
  Put<uint64_t>(out, entry.Run);
  Put<uint64_t>(out, entry.Device);
  Put<uint64_t>(out, entry.Inode);
  Put<int64_t>(out, entry.OldSize);
  Put<int64_t>(out, entry.OldSeconds);
  Put<int32_t>(out, entry.OldNanoseconds);
  Put<int64_t>(out, entry.TailStart);
  PutBytes(out, entry.NewFields.data(), entry.NewFields.size());
  Put<uint16_t>(out, entry.NewCommentLength);
  Put<uint16_t>(out, static_cast<uint16_t>(name.size()));
  PutBytes(out, reinterpret_cast<const uint8_t*>(name.data()), name.size());
  Put<uint32_t>(out, static_cast<uint32_t>(oldTailLength));
  PutBytes(out, oldTail, oldTailLength);
  CloseFrame(out, frame);
}

void EncodeJournalMark(std::vector<uint8_t>& out, JournalKind kind, uint64_t run, uint64_t device, uint64_t inode) {
  const size_t frame = BeginFrame(out);
  Put<uint8_t>(out, static_cast<uint8_t>(kind));
  Put<uint64_t>(out, run);
  Put<uint64_t>(out, device);
  Put<uint64_t>(out, inode);
  CloseFrame(out, frame);
}

size_t JournalEntrySize(size_t nameLength, size_t oldTailLength) {
  // A name of 8 bytes and a tail of 22 take 16 + 79 + 8 + 22 = 125.
  return FrameSize + EntryFixedSize + nameLength + oldTailLength;
}

bool DecodeJournal(const uint8_t* bytes, size_t length, JournalContents& contents) {
  // Cleared first, so a failed call leaves no results of an earlier one.
  contents = JournalContents{};
  if (length < HeaderMagic.size() + 4 || std::memcmp(bytes, HeaderMagic.data(), HeaderMagic.size()) != 0) return false;
  uint32_t directoryLength = 0;
  for (size_t i = 0; i < 4; ++i) directoryLength |= uint32_t{bytes[HeaderMagic.size() + i]} << (8 * i);
  // The header has no check of its own; only its magic and this length are tested. An 8-byte
  // directory gives 8 + 4 + 8 = 20.
  const size_t header = HeaderMagic.size() + 4 + size_t{directoryLength};
  if (header > length) return false;
  contents.Directory.assign(reinterpret_cast<const char*>(bytes + HeaderMagic.size() + 4), directoryLength);
  contents.HeaderLength = header;
  size_t at = header;
  while (at < length) {
    uint32_t payloadLength = 0;
    JournalSpan span;
    if (!FrameAt(bytes, length, at, payloadLength) ||
        !DecodeRecord(bytes + at + FrameSize, payloadLength, contents, span)) {
      // One byte only, since a length that failed its check cannot say where the next record
      // starts. A bad record at 20 resumes at 21, while a whole mark there, 16 + 25 bytes, moves
      // on to 61.
      ++at;  // a torn or foreign record: the next one begins somewhere behind it
      continue;
    }
    span.Offset = at;
    span.Length = FrameSize + payloadLength;
    contents.Spans.push_back(span);
    at += span.Length;
  }
  // True even if no record could be read; Spans then stays empty.
  return true;
}

}  // namespace vnl
