// The bodies of the release steps, named by release. Each is written in the
// release-step vocabulary and ends the run through StepEnded on failure.
#pragma once

class StepContext;

// 4.9.1.4 to 4.9.2.0: only the version record changes.
void UpdateToV4920(StepContext& step);
