// The tables of a ticket restore for stand-in scenarios: the thirteen tables
// that archived rows go back into, each column typed as its archived field
// (texts as nvarchar of the field's capacity, unbounded texts as ntext), and
// the tables the restore reads besides: Archives, TicketBoxes, Agents.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

std::vector<std::string> RestoreSchema();

// An explicit-key insert for a [setup] block: the statement between
// SET IDENTITY_INSERT ON and OFF for the table.
std::string InsertWithKey(const std::string& table, const std::string& columns, const std::string& values);

}  // namespace testing_support
