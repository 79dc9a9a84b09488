// Reads the schema fixture.
#include "tests/support/ProductSchema.h"

#include <fstream>
#include <stdexcept>

namespace testing_support {

std::vector<std::string> FixtureStatements(const std::string& name) {
  const std::string path = std::string(QUILLET_SOURCE_DIR) + "/tests/fixtures/" + name;
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with("--")) continue;
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> ProductSchema1000() { return FixtureStatements("schema-1.0.0.0.sql"); }

}  // namespace testing_support
