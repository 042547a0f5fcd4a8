// Texts for runtime error numbers: the class word by the number's range, then the message
// from the machine's one table of errors, or the number itself.
#include "failure/error_texts.h"

#include "tables/error_numbers.h"

namespace vnl {

PString RuntimeErrorText(int16_t number) {
  const char* const message = pc::errors::message(number);
  return PString(pc::errors::class_word(number)) +
         " ERROR: " + (message != nullptr ? PString(message) : LongToStr(number));
}

}  // namespace vnl
