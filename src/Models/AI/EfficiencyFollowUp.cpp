#include "EfficiencyFollowUp.h"

// Plain values: everything they need is in the header. The efficiency engine service adds the
// decoding of its response.
