#include <gtest/gtest.h>

#include "common/update.h"

namespace qor {
namespace {
TEST(UpdateNames, Placeholder) {
  EXPECT_EQ(update::systemBaseName("libpgx32u.so"), "pgx32u");
}
}  // namespace
}  // namespace qor
