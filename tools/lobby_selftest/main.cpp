// tova-lobby-selftest: one side of an online match through the lobby.
#include "lobby_selftest/lobby_selftest.h"

int main(int argc, char** argv) { return lobby_selftest_main(argc, argv); }
