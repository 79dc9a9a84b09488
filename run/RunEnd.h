// "The run ends here": the exit code of a run that ends, nothing while it goes
// on. Every step of the run sequence, the upgrade's actions and the modes'
// stages answer with it.
#pragma once

#include <optional>

using RunEnd = std::optional<int>;
