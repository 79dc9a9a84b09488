// The notice channel: one process-wide sink, standard error by default.
#include "platform/Notice.h"

#include <atomic>

#include "platform/Console.h"

namespace plat {

namespace {

void ToStandardError(const std::string& line) { WriteStandardErrorLine(line); }

std::atomic<NoticeSink> g_sink{nullptr};

}  // namespace

void Notice(const std::string& line) noexcept {
  try {
    const NoticeSink sink = g_sink.load();
    (sink ? sink : ToStandardError)(line);
  } catch (...) {
    // A notice that cannot be written is dropped; it never ends the run.
  }
}

NoticeSink SetNoticeSink(NoticeSink sink) { return g_sink.exchange(sink); }

}  // namespace plat
