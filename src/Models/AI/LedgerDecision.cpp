#include "LedgerDecision.h"

// A plain value: everything it needs is in the header. The decision-log service adds its coding.
