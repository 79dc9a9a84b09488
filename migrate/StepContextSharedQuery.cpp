// The parts of the release-step vocabulary that read on the shared query
// object: ObjectID reservation and existence checks. Kept apart so that a build
// links them, and the shared library's query object, only where a step uses them.
#include "migrate/ObjectIds.h"
#include "migrate/StepContext.h"

std::int32_t StepContext::ReserveObjectIDs(int n) {
  StopIfInterrupted();
  std::int32_t first = 0;
  if (const int code = ::ReserveObjectIDs(*run().query, n, first); code != 0) throw StepEnded{code};
  return first;
}

bool StepContext::Exists(std::u16string_view select) {
  StopIfInterrupted();
  return ExistsOnSharedQuery(*run().query, select);
}
