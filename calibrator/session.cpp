// The process-wide calibration session.
#include "session.h"

CalSession session;
