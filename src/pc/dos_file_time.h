// Packed DOS dates and times of host file times: local time, two-second steps, 1980 to 2107.
#pragma once
#include <cstdint>

namespace pc::dos {

// The packed value (date high, time low) of a moment; seconds rounded down to even, moments
// outside 1980..2107 held to the nearest end.
uint32_t pack_local_time(int64_t seconds);

// The moment of a packed value read as local time; a value that is no valid date gives
// 1 January 1980 00:00:00.
int64_t unpack_local_time(uint32_t packed);

// True when the packed value holds a real date and time of day.
bool valid_packed_time(uint32_t packed);

}  // namespace pc::dos
