// Archive tests: real archives made by Info-ZIP zip and Python's zipfile in a scratch
// directory, the rewrite run as the batch runs it, and the views of other readers.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "run/run_records.h"
#include "test_machine.h"

namespace archivetest {

// How Python's zipfile sees an archive.
struct ZipfileView {
  std::string comment;  // exact bytes
  std::string members;  // one line per member: name, content digest, packed date
  uint32_t newest = 0;  // newest member date, packed
  std::string test;     // "None" when every member reads back intact
  bool opened = false;
};
ZipfileView ViewWithZipfile(const std::string& path);

// unzip -t passes, zipinfo lists the archive, unzip -z and zipfile show exactly the comment,
// and zipfile reads every member back intact.
// What zipfile saw goes to seen when given.
::testing::AssertionResult ReadersAccept(const std::string& path, const std::string& comment,
                                         ZipfileView* seen = nullptr);

// The file's modification time, and the same as a packed DOS value in local time.
timespec Modification(const std::string& path);
uint32_t PackedModification(const std::string& path);
void SetModification(const std::string& path, const char* touchDate);
bool SameTime(const timespec& a, const timespec& b);

// The packed date a file system gets for a DOS value: a value that is no date is 1 January 1980.
uint32_t AsSet(uint32_t packed);

// A writable copy of a corpus file (the corpus itself is read-only) in the current directory.
std::string CopyCorpus(const vnltest::ScratchDir& dir, const std::string& corpusName, const std::string& as = "");

// A corpus file's newest member date from its manifest.
uint32_t ManifestNewest(const std::string& corpusName);

// Run Python code in the current directory; gives its exit status.
int Python(const std::string& code);

// Bytes of a file at an offset, and patching them in place.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
void PatchWord(std::string& bytes, size_t at, uint16_t value);
size_t EndRecordOffset(const std::string& bytes);  // the last end record signature

// A halt ends the process on DOS, which closes its files; a test goes on, so the files of
// the directory that a halt left open are closed here (an archive held open keeps every
// other open of it waiting).
void CloseFilesLeftOpen(const vnltest::ScratchDir& dir);

// A scratch directory with the machine on, and the run records as the batch leaves them.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Stamp(const std::string& commentBytes);
  void Strip();
  // The rewrite as the batch calls it: the directory date first, then the name.
  int16_t Rewrite(const std::string& name, vnl::DateMode mode);

  vnltest::ScratchDir dir;

 private:
  std::string comment_;
};

}  // namespace archivetest
