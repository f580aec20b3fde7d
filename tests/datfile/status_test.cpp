/*
 * Walks the status codes from Ok to TooManyRowOperations, collecting their texts in a set to catch
 * fallbacks and repeats.
 */
#include "datfile/status.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace datfile {
namespace {

TEST(DatStatusText, EveryStatusHasItsOwnText) {
  std::set<std::string> seen;
  // A status numbered after TooManyRowOperations goes untested until this bound moves.
  for (int s = static_cast<int>(DatStatus::Ok); s <= static_cast<int>(DatStatus::TooManyRowOperations); ++s) {
    const std::string text(DatStatusText(static_cast<DatStatus>(s)));
    EXPECT_NE(text, "unknown status") << s;
    EXPECT_TRUE(seen.insert(text).second) << "duplicate text: " << text;
  }
}

}  // namespace
}  // namespace datfile
