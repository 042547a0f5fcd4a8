// Texts for runtime error numbers: a class word by range and a message.
#pragma once
#include <cstdint>

#include "textutil/text_utilities.h"

namespace vnl {

PString RuntimeErrorText(int16_t number);

}  // namespace vnl
