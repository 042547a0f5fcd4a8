"""How Python's zipfile sees an archive: its comment, each member's content and date, the
newest member date as a packed DOS value, and the outcome of its own test of every member."""
import hashlib
import sys
import zipfile


def packed(date_time):
    year, month, day, hours, minutes, seconds = date_time
    return ((year - 1980) << 25) | (month << 21) | (day << 16) | (hours << 11) | (minutes << 5) | (seconds // 2)


with zipfile.ZipFile(sys.argv[1]) as archive:
    print("comment", archive.comment.hex())
    newest = 0
    for info in archive.infolist():
        digest = hashlib.sha256(archive.read(info)).hexdigest()
        print("member", info.filename.encode("utf-8", "surrogateescape").hex(), digest, packed(info.date_time))
        newest = max(newest, packed(info.date_time))
    print("newest", newest)
    print("test", archive.testzip())
