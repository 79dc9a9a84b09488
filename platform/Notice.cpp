// The notice channel: one process-wide sink, standard error by default.
#include "platform/Notice.h"

#include <atomic>
#include <cstdio>

namespace plat {

namespace {

void ToStandardError(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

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
