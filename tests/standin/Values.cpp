#include "tests/standin/Values.h"

#include <cstdio>

namespace standin {

std::string Value::AsText() const {
  switch (kind) {
    case Kind::Null: return {};
    case Kind::Int: return std::to_string(i);
    case Kind::Real: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.15g", d);
      return buf;
    }
    case Kind::Text:
    case Kind::Blob: return s;
  }
  return {};
}

Outcome Failed(Diagnostic d) {
  Outcome o;
  o.kind = Outcome::Kind::Error;
  o.error = std::move(d);
  return o;
}

}  // namespace standin
