// A test suite that shares one fabric: made before the suite's first test
// from Suite::fabric_options(), removed after its last. A test skips where
// no fabric can be made here and fails where this one could not be.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "netns_fabric.h"

namespace netplay_net {

template <class Suite>
class FabricSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!NetnsFabric::unavailable_reason().empty()) return;
        fabric_ = new NetnsFabric(Suite::fabric_options());
    }
    static void TearDownTestSuite() {
        delete fabric_;
        fabric_ = nullptr;
    }
    void SetUp() override {
        const std::string why = NetnsFabric::unavailable_reason();
        if (!why.empty()) GTEST_SKIP() << "no network namespaces here: " << why;
        ASSERT_TRUE(fabric_ && fabric_->ok()) << (fabric_ ? fabric_->error() : "");
    }
    static inline NetnsFabric* fabric_ = nullptr;
};

}  // namespace netplay_net
