// The trap relay program's entry.
#include "service.h"

int main() { return NbxTrapMain(); }
