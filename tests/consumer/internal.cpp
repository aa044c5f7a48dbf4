// Must not compile in a host: the engine's headers are private to the library.
#include <rating/Main.h>

#include "engine/modRate.h"

int main() { return 0; }
