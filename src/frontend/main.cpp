// tova: the program's entry with its own services.
#include "frontend/entry.h"

int main(int argc, char** argv) { return tova::run_entry(argc, argv, tova::program_services()); }
