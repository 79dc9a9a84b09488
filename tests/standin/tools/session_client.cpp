// A small program that runs statements through UpdateSession, for tests that
// need a second process on the same scenario:
//   quillet_session_client "<connection string>" exec:<sql> query:<sql> ...
// prints one line per command: "<rc> <native> <value or message>".
#include <cstdio>
#include <string>

#include "db/UpdateSession.h"
#include "platform/Text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <connection string> exec:<sql>|query:<sql> ...\n", argv[0]);
    return 2;
  }
  UpdateSession session;
  std::int16_t rc = session.Connect(plat::FromUtf8(argv[1]));
  if (!plat::Succeeded(rc)) {
    std::printf("connect %d %d %s\n", rc, session.NativeError, plat::ToUtf8(session.MessageText).c_str());
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    bool query = arg.rfind("query:", 0) == 0;
    std::u16string sql = plat::FromUtf8(arg.substr(arg.find(':') + 1));
    if (query) {
      char16_t out[80] = {};
      rc = session.QueryValue(sql, out);
      std::printf("%d %d %s\n", rc, plat::Succeeded(rc) ? 0 : session.NativeError, plat::ToUtf8(out).c_str());
    } else {
      rc = session.Execute(sql);
      std::printf("%d %d %s\n", rc, plat::Succeeded(rc) ? 0 : session.NativeError,
                  plat::Succeeded(rc) ? "" : plat::ToUtf8(session.MessageText).c_str());
    }
  }
  session.Disconnect();
  return 0;
}
