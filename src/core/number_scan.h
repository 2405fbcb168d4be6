#pragma once

#include <cstdint>

namespace sorvanite {

// One field of a "%d" scan: leading white space, a sign, decimal digits;
// outside 32 bits it saturates at the nearest limit instead of wrapping.
// Returns where the number ended, or null (and leaves `field` untouched)
// when there was no number.
const char* scanNumber(const char* text, std::int32_t& field);

// A clock's base time as "level" gives it: minutes, or minutes:seconds. Like
// one field of that scan, but a ':' right after the minutes and followed
// by a digit brings in seconds. Stores seconds, saturating; returns where the
// field ended, or null when there was no number.
const char* scanBaseTime(const char* text, std::int32_t& seconds);

// Integer arithmetic that clamps at the 32-bit limits instead of overflowing.
std::int32_t saturatingIncrement(std::int32_t value);

}  // namespace sorvanite
