/*
 * Checks the length and alphabet of an identifier, and that two drawn in a row differ.
 */
#include "common/random_id.hpp"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(RandomID, IsSixteenLowerCaseHexDigitsAndVaries) {
    const std::string a = randomID(), b = randomID();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace veltra
