// The self-test tool's whole run, for its program and for a test's build of
// it with hooks of its own in the netplay set-up.
#pragma once

// argv as the tool takes it; the process's exit code. An exec'd COMMAND
// does not return.
int lobby_selftest_main(int argc, char** argv);
