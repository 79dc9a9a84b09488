// Reads the schema fixture.
#include "tests/support/ProductSchema.h"

#include <fstream>
#include <stdexcept>

namespace testing_support {

std::vector<std::string> ProductSchema1000() {
  const std::string path = std::string(QUILLET_SOURCE_DIR) + "/tests/fixtures/schema-1.0.0.0.sql";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with("--")) continue;
    out.push_back(line);
  }
  return out;
}

}  // namespace testing_support
