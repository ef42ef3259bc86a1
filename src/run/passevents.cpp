#include "run/passevents.h"

// The signals are defined by moc; this unit gives it a home in the library.
