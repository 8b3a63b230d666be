// populator: refreshes the pair-list files from the exchange's symbol list.
#include "populator.h"

int main() { return populator::Run(); }
