// Linked into every test program: when its tests end, removes the scratch
// directories this process made under VELTO_TEST_TMP. The fixtures name them
// "<kind>-<pid>", so repeated runs no longer fill the build tree with copies
// of indexes and profiles. VELTO_KEEP_TEST_TMP=1 keeps them for a look.
#include <gtest/gtest.h>

#include "velto/base/testing/scratch.hpp"

namespace {

class ScratchCleanup : public ::testing::Environment {
 public:
  void TearDown() override { vl_base::testing::remove_process_scratch(); }
};

[[maybe_unused]] ::testing::Environment* const kRegistered =
    ::testing::AddGlobalTestEnvironment(new ScratchCleanup);

}  // namespace
