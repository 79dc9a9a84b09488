// The product's schema as an early release left it, for stand-in scenarios:
// tests/fixtures/schema-1.0.0.0.sql, one statement per line (the demonstration
// database uses the same file).
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The statements of a file in tests/fixtures: one a line, "--" comments and
// blank lines skipped. Throws when the file cannot be read.
std::vector<std::string> FixtureStatements(const std::string& name);

std::vector<std::string> ProductSchema1000();

}  // namespace testing_support
