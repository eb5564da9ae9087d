#!/usr/bin/env bash
# Builds everything (with the test cartridges) and runs every test; then
# runs the unit tests, the session tests and the hang tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the tests of the
# threaded parts under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DTOVA_WERROR=ON -DTOVA_STRICT=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DTOVA_SANITIZE=ON -DTOVA_WERROR=ON -DTOVA_STRICT=ON -DTOVA_BUILD_BENCH=OFF
# Only what the sanitizer pass runs (tests labelled unit or ...-sanitize,
# with the programs they start): the rest would build for nothing.
cmake --build build-asan -j "$jobs" --target tova_sanitize_pass
ctest --test-dir build-asan -L 'unit|sanitize' --output-on-failure -j "$jobs"

cmake -S . -B build-tsan -G Ninja -DTOVA_TSAN=ON -DTOVA_WERROR=ON -DTOVA_STRICT=ON -DTOVA_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target runtime_diagnostics_tests net_account_tests tova_net_ice_tests tova_net_ice_nice_tests tova_net_ice_session_tests updater_cancel_tests \
  debug_guest_control_tests
ctest --test-dir build-tsan -L threads --output-on-failure -j "$jobs"
