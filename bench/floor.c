/* The floor for the benchmark suite: the same job as a stamp or strip run, done with only
 * the system calls it needs. For each archive of the current directory whose name ends in
 * .zip (any case): open, read the last block, write the new tail, cut, set the time, close.
 * The walk mode reads one archive's central directory once, in large blocks.
 *
 *   floor stamp COMMENT-FILE latest|current    every archive gets the comment
 *   floor strip latest|current                 every archive loses its comment
 *   floor check                                 the re-run's floor: open, hold, read the
 *                                               last block, close
 *   floor date                                  the same, and the archive dated by its
 *                                               newest member
 *   floor walk ARCHIVE                          prints the newest member date and the
 *                                               nanoseconds the walk took
 *   floor sure stamp|strip|check|date ...       the same job with what VNL cannot leave out:
 *                                               every byte a reader may take an end record
 *                                               from is read (the last 65,557), the archive
 *                                               is held by a write lease while it is read and
 *                                               written, and a run that changed anything
 *                                               syncs the file system once before it ends
 *
 * Built by bench/run with cc; it is a measuring stick, not a tool: it trusts the archives
 * (no zip64, no search for a record above a 64 KB comment). */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum {
  TAIL_BLOCK = 4096,             /* the last block: the end record behind a short comment */
  TAIL_REACH = 22 + 65535,       /* the end record behind the longest comment */
  WALK_BLOCK = 1 << 20,          /* central directory bytes per read of the walk */
  END_SIZE = 22,
  CENTRAL_SIZE = 46,
};

/* The sure floor (see above). */
static int sure = 0;

/* How many bytes at the end are read first: the last block, or with the sure floor every
 * byte a reader looks at. */
static long first_read(off_t size) {
  const long wanted = sure ? TAIL_REACH : TAIL_BLOCK;
  return size < wanted ? (long)size : wanted;
}

/* The sure floor holds each archive by a write lease from its open to its close, as VNL
 * does; it opens for writing at once, which VNL may do only once it knows it must write. */
static int hold(int fd) { return sure ? fcntl(fd, F_SETLEASE, F_WRLCK) : 0; }

/* The sure floor's archives are on the device before it ends, as VNL's are before Done!. */
static void sync_when_sure(int dir) {
  if (sure) syncfs(dir);
}

static uint16_t word(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }
static uint32_t dword(const uint8_t *p) { return word(p) | (uint32_t)word(p + 2) << 16; }

/* Seconds of a civil date counted as if in UTC. */
static int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = (unsigned)(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + (int64_t)doe - 719468;
}

static long offset_at(time_t moment) {
  struct tm t;
  localtime_r(&moment, &t);
  return t.tm_gmtoff;
}

/* A packed local date as a moment, by the zone loaded once: mktime would ask for the zone
 * file's status at every call. */
static time_t from_dos(uint32_t packed) {
  const int64_t wall = days_from_civil((packed >> 25) + 1980, packed >> 21 & 15, packed >> 16 & 31) * 86400 +
                       (packed >> 11 & 31) * 3600 + (packed >> 5 & 63) * 60 + (packed & 31) * 2;
  const time_t guess = (time_t)(wall - offset_at((time_t)wall));
  return (time_t)(wall - offset_at(guess));
}

/* The offset of the last end record signature in the block, or -1. */
static long last_end_record(const uint8_t *block, long count) {
  for (long at = count - END_SIZE; at >= 0; --at)
    if (block[at] == 'P' && block[at + 1] == 'K' && block[at + 2] == 5 && block[at + 3] == 6) return at;
  return -1;
}

/* The newest member date of the directory entries lying whole in the block. */
static uint32_t newest_in(const uint8_t *p, const uint8_t *end, unsigned entries) {
  uint32_t newest = 0;
  while (entries-- > 0 && p + CENTRAL_SIZE <= end) {
    const uint32_t date = dword(p + 12);
    if (date > newest) newest = date;
    p += CENTRAL_SIZE + word(p + 28) + word(p + 30) + word(p + 32);
  }
  return newest;
}

static int rewrite(int dir, const char *name, const uint8_t *comment, uint16_t length, int latest) {
  static uint8_t block[TAIL_REACH];
  static uint8_t tail[18 + 65535];
  const int fd = openat(dir, name, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat facts;
  int result = -1;
  if (hold(fd) != 0 || fstat(fd, &facts) != 0) goto done;
  long count = first_read(facts.st_size);
  off_t start = facts.st_size - count;
  if (pread(fd, block, (size_t)count, start) != count) goto done;
  long at = last_end_record(block, count);
  if (at < 0 && count < facts.st_size) {
    /* A long comment: the rest of the reach, read once. */
    count = facts.st_size < TAIL_REACH ? (long)facts.st_size : TAIL_REACH;
    start = facts.st_size - count;
    if (pread(fd, block, (size_t)count, start) != count) goto done;
    at = last_end_record(block, count);
  }
  if (at < 0) goto done;
  memcpy(tail, block + at + 4, 18);
  tail[16] = (uint8_t)length;
  tail[17] = (uint8_t)(length >> 8);
  memcpy(tail + 18, comment, length);
  const off_t end_pos = start + at;
  if (pwrite(fd, tail, 18u + length, end_pos + 4) != 18 + length) goto done;
  if (ftruncate(fd, end_pos + END_SIZE + length) != 0) goto done;
  if (latest) {
    const uint32_t size = dword(block + at + 12);
    const long dir_at = at - (long)size;
    /* The directory of a small archive lies in the block already read. */
    uint32_t newest = 0;
    if (dir_at >= 0) {
      newest = newest_in(block + dir_at, block + at, word(block + at + 8));
    } else {
      uint8_t *directory = malloc(size);
      if (directory == NULL || pread(fd, directory, size, end_pos - size) != (ssize_t)size) {
        free(directory);
        goto done;
      }
      newest = newest_in(directory, directory + size, word(block + at + 8));
      free(directory);
    }
    const struct timespec times[2] = {{0, UTIME_OMIT}, {from_dos(newest), 0}};
    if (futimens(fd, times) != 0) goto done;
  }
  result = 0;
done:
  close(fd);
  return result;
}

/* The re-run's floors: open, hold (a write lease), read the last block and close; with
 * set_date, also date the archive by its newest member. Nothing else is written. */
static int look(int dir, const char *name, int set_date) {
  static uint8_t block[TAIL_REACH];
  const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int result = -1;
  struct stat facts;
  if (fcntl(fd, F_SETLEASE, F_WRLCK) != 0) goto done;
  if (fstat(fd, &facts) != 0) goto done;
  const long count = first_read(facts.st_size);
  if (pread(fd, block, (size_t)count, facts.st_size - count) != count) goto done;
  const long at = last_end_record(block, count);
  if (at < 0) goto done;
  if (set_date) {
    const long dir_at = at - (long)dword(block + at + 12);
    if (dir_at < 0) goto done; /* the floor's archives are small */
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {from_dos(newest_in(block + dir_at, block + at, word(block + at + 8))), 0}};
    if (futimens(fd, times) != 0) goto done;
  }
  result = 0;
done:
  close(fd);
  return result;
}

/* What the floor does to one archive of the current directory. */
struct job {
  const uint8_t *comment; /* stamp: the comment; strip: NULL */
  uint16_t length;
  int latest;   /* the rewrite dates the archive by its newest member */
  int rewrite;  /* stamp or strip; else the re-run's look */
  int set_date; /* the look also dates the archive */
};

/* Every archive of the current directory (a name ending in .zip, any case) given the job;
 * a job that changed anything is synced before the floor ends, as VNL's is before Done!. */
static int each_archive(const struct job *job) {
  DIR *listing = opendir(".");
  if (listing == NULL) return 1;
  int failed = 0;
  for (const struct dirent *entry; (entry = readdir(listing)) != NULL;) {
    const size_t name_length = strlen(entry->d_name);
    if (name_length < 4 || strcasecmp(entry->d_name + name_length - 4, ".zip") != 0) continue;
    const int done = job->rewrite ? rewrite(dirfd(listing), entry->d_name, job->comment, job->length, job->latest)
                                  : look(dirfd(listing), entry->d_name, job->set_date);
    if (done != 0) ++failed;
  }
  if (job->rewrite || job->set_date) sync_when_sure(dirfd(listing));
  closedir(listing);
  return failed != 0;
}

static int walk(const char *name) {
  struct timespec began, ended;
  clock_gettime(CLOCK_MONOTONIC, &began);
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  struct stat facts;
  uint8_t end[TAIL_BLOCK];
  if (fstat(fd, &facts) != 0 || facts.st_size < END_SIZE) return 1;
  const long count = facts.st_size < TAIL_BLOCK ? (long)facts.st_size : TAIL_BLOCK;
  if (pread(fd, end, (size_t)count, facts.st_size - count) != count) return 1;
  const long at = last_end_record(end, count);
  if (at < 0) return 1;
  uint64_t entries = word(end + at + 8);
  uint64_t size = dword(end + at + 12);
  off_t directory_end = facts.st_size - count + at;
  /* A zip64 archive: its end record, named by the locator just below, holds the counts. */
  if (at >= 20 && dword(end + at - 20) == 0x07064B50) {
    uint8_t record[56];
    uint64_t record_at = 0;
    memcpy(&record_at, end + at - 20 + 8, 8);
    if (pread(fd, record, sizeof record, (off_t)record_at) != (ssize_t)sizeof record) return 1;
    memcpy(&entries, record + 24, 8);
    memcpy(&size, record + 40, 8);
    directory_end = (off_t)record_at;
  }
  uint8_t *block = malloc(WALK_BLOCK + CENTRAL_SIZE + 3 * 65535);
  if (block == NULL) return 1;
  off_t next = directory_end - (off_t)size;
  size_t held = 0, used = 0;
  uint32_t newest = 0;
  while (entries > 0) {
    if (held - used < CENTRAL_SIZE ||
        held - used < CENTRAL_SIZE + (size_t)word(block + used + 28) + word(block + used + 30) + word(block + used + 32)) {
      if (next >= directory_end) break;
      memmove(block, block + used, held - used);
      held -= used;
      used = 0;
      const size_t want = (size_t)(directory_end - next) < WALK_BLOCK ? (size_t)(directory_end - next) : WALK_BLOCK;
      const ssize_t got = pread(fd, block + held, want, next);
      if (got <= 0) break;
      held += (size_t)got;
      next += got;
      continue;
    }
    const uint8_t *p = block + used;
    const uint32_t date = dword(p + 12);
    if (date > newest) newest = date;
    used += CENTRAL_SIZE + word(p + 28) + word(p + 30) + word(p + 32);
    --entries;
  }
  free(block);
  close(fd);
  clock_gettime(CLOCK_MONOTONIC, &ended);
  printf("%08X %lld\n", newest,
         (long long)(ended.tv_sec - began.tv_sec) * 1000000000LL + (ended.tv_nsec - began.tv_nsec));
  return entries != 0;
}

int main(int argc, char **argv) {
  if (argc >= 2 && strcmp(argv[1], "sure") == 0) {
    sure = 1;
    --argc;
    ++argv;
  }
  if (argc == 3 && strcmp(argv[1], "walk") == 0) return walk(argv[2]);
  if (argc == 2 && strcmp(argv[1], "check") == 0) return each_archive(&(struct job){.set_date = 0});
  if (argc == 2 && strcmp(argv[1], "date") == 0) return each_archive(&(struct job){.set_date = 1});
  if (argc == 3 && strcmp(argv[1], "strip") == 0)
    return each_archive(&(struct job){.rewrite = 1, .latest = strcmp(argv[2], "latest") == 0});
  if (argc == 4 && strcmp(argv[1], "stamp") == 0) {
    static uint8_t comment[65535];
    FILE *file = fopen(argv[2], "rb");
    if (file == NULL) return 1;
    const size_t length = fread(comment, 1, sizeof comment, file);
    fclose(file);
    return each_archive(&(struct job){.comment = comment, .length = (uint16_t)length, .rewrite = 1,
                                      .latest = strcmp(argv[3], "latest") == 0});
  }
  fprintf(stderr, "usage: floor [sure] stamp COMMENT-FILE latest|current | [sure] strip latest|current |"
                  " [sure] check | [sure] date | walk ARCHIVE\n");
  return 2;
}
