// tova: the program's entry.
#include "frontend/tova_main.h"

int main(int argc, char** argv) { return tova::run_tova(argc, argv, {}); }
