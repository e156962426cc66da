// The lookup and the checker read the Devices format once, in shared code;
// this runs both on generated tables to catch any way they still disagree.

#include "agreement.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

TEST(AgreementTest, TheCheckerPredictsEveryLookup) {
  agreement_setup setup;
  setup.lookup = KOVA_DEVICES_PROGRAM;
  setup.checker = KOVA_CHECK_PROGRAM;
  std::size_t lookups = 0;
  for (std::uint32_t seed = 1; seed <= 500; ++seed) {
    const std::string table = generated_table(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", table [" + table + "]");
    EXPECT_EQ(disagreement(setup, table, &lookups), "");
  }
  // Most generated tables load, so that the entries the checker lists are
  // looked up; a generator that made only broken tables would test little.
  EXPECT_GT(lookups, 600U);
}

TEST(AgreementTest, WhyExplainsEveryLookupAsTheLookupAnswersIt) {
  agreement_setup setup;
  setup.lookup = KOVA_DEVICES_PROGRAM;
  setup.checker = KOVA_CHECK_PROGRAM;
  setup.why = true;
  setup.max_lookups = 4;
  std::size_t lookups = 0;
  for (std::uint32_t seed = 1; seed <= 250; ++seed) {
    const std::string table = generated_table(seed);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", table [" + table + "]");
    EXPECT_EQ(disagreement(setup, table, &lookups), "");
  }
  EXPECT_GT(lookups, 250U);
}

}  // namespace
