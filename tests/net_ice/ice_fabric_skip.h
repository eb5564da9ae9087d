// The ICE fabric tests skip where namespaces or coturn are missing; the
// test file's fabric() gives the one fabric of its binary.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "netns_fabric.h"

#define SKIP_WITHOUT_COUNTERPARTS()                                                              \
    do {                                                                                         \
        const std::string why = netplay_net::NetnsFabric::unavailable_reason();                  \
        if (!why.empty()) GTEST_SKIP() << "no network namespaces here: " << why;                 \
        if (access("/usr/bin/turnserver", X_OK) != 0)                                            \
            GTEST_SKIP() << "coturn is missing (scripts/deps.sh installs it)";                   \
        ASSERT_TRUE(fabric().ok()) << fabric().error();                                          \
    } while (0)
