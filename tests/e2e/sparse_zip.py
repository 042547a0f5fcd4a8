"""Archives of several GiB that take almost no disk: a stored member of zeros over a file hole,
with the real central directory and end records written behind it. Only the hole's last
128 KB are written, so whoever reads the archive's end meets real blocks, as in a real one.

    python3 sparse_zip.py PATH SIZE [--zip64] [--newest-last] [--stub] ...

makes one by hand; make() is the same for the tests and bench/run.
"""
import argparse
import functools
import struct
import zlib
from dataclasses import dataclass
from pathlib import Path

GiB = 1 << 30
WRITTEN_END = 128 * 1024
NO_VALUE16 = 0xFFFF       # a count that stands in the zip64 end record
NO_VALUE32 = 0xFFFFFFFF   # a size or offset that stands in a zip64 extra field or end record
ZIP64_EXTRA = 0x0001
STUB = b"MZ" + bytes(62) + b"a self-extracting program stub, PKWARE Inc. compatible\r\n" + bytes(4000)


def dos_date(year, month, day, hour, minute, second):
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | (second // 2)


README_DATE = dos_date(1999, 12, 31, 23, 58, 0)
DATA_DATE = dos_date(2010, 6, 15, 12, 0, 0)
LATEST_DATE = dos_date(2024, 5, 6, 7, 8, 10)
README = b"A sparse archive: one big member of zeros over a hole.\r\n"
LATEST = b"The newest member, behind the big one.\r\n"


def _apply(matrix, vector):
    """A GF(2) matrix, given as its 32 columns, times a 32-bit vector."""
    result = 0
    for bit in range(32):
        if vector >> bit & 1:
            result ^= matrix[bit]
    return result


@functools.lru_cache(maxsize=64)
def zeros_crc(size: int) -> int:
    """CRC-32 of size zero bytes without reading them. A zero byte changes the CRC register
    linearly, so size of them are that one step's matrix raised to the size."""
    # zlib.crc32(data, crc) runs on the inverted register.
    power = [~zlib.crc32(b"\0", ~(1 << bit) & NO_VALUE32) & NO_VALUE32 for bit in range(32)]
    register = NO_VALUE32
    while size:
        if size & 1:
            register = _apply(power, register)
        power = [_apply(power, column) for column in power]
        size >>= 1
    return ~register & NO_VALUE32


@dataclass
class Member:
    name: bytes
    date: int
    data: bytes = b""   # real data; a hole member has none
    hole: int = 0       # bytes of zeros, left as a hole but for the last WRITTEN_END
    comment: bytes = b""
    offset: int = 0     # of the local header, as the directory counts

    @property
    def size(self):
        return self.hole or len(self.data)

    @property
    def crc(self):
        return zeros_crc(self.hole) if self.hole else zlib.crc32(self.data)

    def local_header(self) -> bytes:
        large = self.size >= NO_VALUE32
        extra = struct.pack("<HHQQ", ZIP64_EXTRA, 16, self.size, self.size) if large else b""
        size32 = NO_VALUE32 if large else self.size
        return struct.pack("<IHHHHHIIIHH", 0x04034B50, 45 if large else 10, 0, 0, self.date & 0xFFFF,
                           self.date >> 16, self.crc, size32, size32, len(self.name), len(extra)) + self.name + extra

    def central_header(self) -> bytes:
        wide = []  # the zip64 extra holds exactly the fields that do not fit, in this order
        size32 = self.size
        if self.size >= NO_VALUE32:
            wide += [self.size, self.size]
            size32 = NO_VALUE32
        offset32 = self.offset
        if self.offset >= NO_VALUE32:
            wide.append(self.offset)
            offset32 = NO_VALUE32
        extra = struct.pack("<HH" + "Q" * len(wide), ZIP64_EXTRA, 8 * len(wide), *wide) if wide else b""
        version = 45 if wide else 10
        return struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0300 | version, version, 0, 0, self.date & 0xFFFF,
                           self.date >> 16, self.crc, size32, size32, len(self.name), len(extra), len(self.comment),
                           0, 0, 0o100644 << 16, offset32) + self.name + extra + self.comment


@dataclass
class Layout:
    """Where the parts of a made archive lie, as file offsets."""
    size: int
    directory_at: int
    directory_size: int
    end_at: int         # the end record's signature
    written_from: int   # the first byte of the real bytes at the archive's end
    newest: int         # packed date of the newest member
    names: list


def make(path, size: int, zip64: bool = False, newest_last: bool = False, stub: bytes = b"",
         adjusted: bool = True, member_comment: bytes = b"", comment: bytes = b"", last: bytes = LATEST) -> Layout:
    """An archive of exactly size bytes: a small member, the big hole member, with newest_last
    a newest member behind it, then the directory, the zip64 end record and locator when zip64
    (the plain record then holds 0xFFFF and 0xFFFFFFFF), the end record and the comment. A stub
    stands in front; adjusted offsets count from the file's start (as zip -A leaves them),
    others from the stub's end. member_comment goes to the big member's directory entry; last
    is the newest member's data."""
    base = 0 if adjusted else len(stub)  # file offset of the directory's offset 0
    members = [Member(b"README.TXT", README_DATE, README),
               Member(b"DATA.BIN", DATA_DATE, hole=1, comment=member_comment)]
    if newest_last:
        members.append(Member(b"LATEST.TXT", LATEST_DATE, last))
    tail_size = 22 + len(comment) + (56 + 20 if zip64 else 0)
    for _ in range(3):  # the headers' zip64 fields depend on the sizes they describe
        at = len(stub)
        for member in members:
            member.offset = at - base
            at += len(member.local_header()) + member.size
        directory = b"".join(member.central_header() for member in members)
        members[1].hole += size - (at + len(directory) + tail_size)
        if members[1].hole < 1:
            raise ValueError(f"{size} bytes cannot hold the archive's parts")
    at = len(stub)
    for member in members:
        member.offset = at - base
        at += len(member.local_header()) + member.size
    directory = b"".join(member.central_header() for member in members)
    directory_at = at
    assert directory_at + len(directory) + tail_size == size

    tail = b""
    count, directory_size, directory_offset = len(members), len(directory), directory_at - base
    if zip64:
        record_at = directory_at + len(directory)
        tail += struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, directory_size,
                            directory_offset)
        tail += struct.pack("<IIQI", 0x07064B50, 0, record_at - base, 1)
        count, directory_size, directory_offset = NO_VALUE16, NO_VALUE32, NO_VALUE32
    end_at = directory_at + len(directory) + len(tail)
    tail += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, directory_size, directory_offset,
                        len(comment)) + comment

    big = members[1]
    written = min(big.hole, WRITTEN_END)
    with open(path, "wb") as out:
        out.write(stub)
        for member in members:
            out.write(member.local_header())
            if member.hole:
                out.seek(out.tell() + member.hole - written)
                written_from = out.tell()
                out.write(bytes(written))
            else:
                out.write(member.data)
        out.write(directory + tail)
    assert Path(path).stat().st_size == size
    return Layout(size, directory_at, len(directory), end_at, written_from, max(m.date for m in members),
                  [m.name.decode() for m in members])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("path")
    parser.add_argument("size", type=int)
    parser.add_argument("--zip64", action="store_true")
    parser.add_argument("--newest-last", action="store_true")
    parser.add_argument("--stub", action="store_true", help="a self-extractor stub in front")
    parser.add_argument("--unadjusted", action="store_true", help="offsets count from the stub's end")
    parser.add_argument("--member-comment", type=int, default=0, help="bytes of the big member's comment")
    parser.add_argument("--comment", default="", help="the archive comment")
    args = parser.parse_args()
    layout = make(args.path, args.size, args.zip64, args.newest_last, STUB if args.stub else b"",
                  not args.unadjusted, b"m" * args.member_comment, args.comment.encode("latin-1"))
    print(layout.directory_at, layout.end_at, layout.newest)


if __name__ == "__main__":
    main()
