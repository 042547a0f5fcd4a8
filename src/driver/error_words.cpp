// The plain words for why a file of the run's own could not be used.
#include "driver/error_words.h"

#include "run/run_records.h"
#include "tables/error_numbers.h"

namespace vnl {

const char* ErrorWords(uint16_t dosCode) {
  namespace error = pc::errors;
  // For a file the run names itself, missing is missing: the archives' "no longer there"
  // does not fit.
  if (dosCode == error::FileNotFound || dosCode == error::PathNotFound) return "no such file or directory";
  return FailureReasonText(FailureReasonOf(dosCode));
}

}  // namespace vnl
