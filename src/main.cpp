// velmora: the trading bot. No arguments; driven by .env in the working directory.
#include "startup.h"

int main() { return RunBot(); }
