// velmora: the trading bot. No arguments; driven by .env in the working directory.
#include "app/startup.h"

int main() { return RunBot(); }
