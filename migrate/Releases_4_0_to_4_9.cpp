// Release steps 4.0.0.0 to 4.9.2.2.
#include "migrate/ReleaseSteps.h"
#include "migrate/StepContext.h"

void UpdateToV4920(StepContext&) {}
