/*
 * Checks scanNumber as the Scan helper drives it. Each call skips whitespace, reads one signed
 * decimal field into an int32, and returns where it stopped, or nullptr when no number is there.
 * Values past 32 bits clamp to the int32 limits instead of wrapping. The last test checks
 * saturatingIncrement at and below the maximum.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/number_scan.h"

namespace sorvanite {
namespace {

struct Scan {
    // -7 marks a slot no scan reached, so a test can tell an unassigned field from a zero that was
    // read.
    std::int32_t values[3] = {-7, -7, -7};
    std::size_t assigned = 0;
    // The loop stops on the first nullptr, so assigned counts only the fields read before the
    // first failure.
    explicit Scan(const char* text) {
        // A "%d %d %d" scan: it stops at the first field that is not there.
        while (assigned < 3 && (text = scanNumber(text, values[assigned])) != nullptr) ++assigned;
    }
};

TEST(NumberScan, ReadsLikeAFormattedScan) {
    Scan plain(" 40 5 0");
    EXPECT_EQ(plain.assigned, 3u);
    EXPECT_EQ(plain.values[0], 40);
    EXPECT_EQ(plain.values[2], 0);

    Scan signs("\t+3\n-12   -0");
    EXPECT_EQ(signs.assigned, 3u);
    EXPECT_EQ(signs.values[0], 3);
    EXPECT_EQ(signs.values[1], -12);
    EXPECT_EQ(signs.values[2], 0);
}

TEST(NumberScan, StopsAtTheFirstFieldThatIsNotANumber) {
    Scan clock(" 40 0:30 0");
    // Reads 40, then the 0 before the colon; the scan at ":30 0" fails, so only two fields count
    // and values[2] keeps -7.
    EXPECT_EQ(clock.assigned, 2u);
    EXPECT_EQ(clock.values[1], 0);
    EXPECT_EQ(clock.values[2], -7);

    EXPECT_EQ(Scan("").assigned, 0u);
    EXPECT_EQ(Scan("out 5").assigned, 0u);
    // A sign with no digit right after it is no number, so nothing is assigned.
    EXPECT_EQ(Scan(" - 5").assigned, 0u);
    EXPECT_EQ(Scan(" +").assigned, 0u);
    // Digits run straight into the next field: "12ab" reads 12, then stops.
    Scan glued(" 12ab 3");
    EXPECT_EQ(glued.assigned, 1u);
    EXPECT_EQ(glued.values[0], 12);
}

TEST(NumberScan, SaturatesInsteadOfWrapping) {
    Scan huge(" 99999999999 -99999999999 2147483648");
    EXPECT_EQ(huge.assigned, 3u);
    EXPECT_EQ(huge.values[0], std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(huge.values[1], std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(huge.values[2], std::numeric_limits<std::int32_t>::max());
    // Thirty leading zeros still read 42, so zeros do not push the value to its limit; -2147483648
    // itself fits and is kept as is.
    Scan manyDigits(" 000000000000000000000000000042 -2147483648");
    EXPECT_EQ(manyDigits.values[0], 42);
    EXPECT_EQ(manyDigits.values[1], std::numeric_limits<std::int32_t>::min());
}

TEST(NumberScan, SaturatingArithmetic) {
    constexpr auto max = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(saturatingIncrement(max), max);
    // Below the maximum it adds one as usual: -1 becomes 0.
    EXPECT_EQ(saturatingIncrement(-1), 0);
}

}  // namespace
}  // namespace sorvanite
