// ObjectID reservation on the shared query object against the stand-in: the
// highest ObjectID read once per run, and the two ways the read can fail.
#include <gtest/gtest.h>

#include <memory>

#include "runcontrol/ProgressLog.h"
#include "migrate/ObjectIds.h"
#include "platform/Text.h"
#include "sharedlib/CODBCConn.h"
#include "sharedlib/CODBCQuery.h"
#include "tests/support/Installation.h"

using namespace testing_support;

namespace {

class ObjectIds : public ::testing::Test {
 protected:
  void SetUp() override {
    LastObjectID = 0;
    install_.scenario().Setup("create table Objects (ObjectID int not null primary key, ObjectTypeID int null)");
    ProgressLog::OpenLog(install_.Path("quillet.log").c_str());
    ProgressLog::Verbose = true;
  }
  void TearDown() override {
    ProgressLog::CloseLog();
    ProgressLog::Verbose = false;
    LastObjectID = 0;
  }
  CODBCQuery& Query() {
    connection_ = plat::FromUtf8(install_.ConnectionString());
    conn_.Connect(connection_.c_str());
    query_ = std::make_unique<CODBCQuery>(&conn_, false);
    return *query_;
  }
  int MaxQueries() const {
    int n = 0;
    for (const auto& text : install_.transcript().Texts()) n += text == "SELECT MAX(ObjectID) FROM Objects";
    return n;
  }

  Installation install_;
  std::u16string connection_;
  CODBCConn conn_;
  std::unique_ptr<CODBCQuery> query_;
};

}  // namespace

TEST_F(ObjectIds, TwoReservationsReadTheMaximumOnceAndCountOn) {
  install_.scenario().Setup("insert into Objects (ObjectID) values (7) insert into Objects (ObjectID) values (41)");
  CODBCQuery& query = Query();
  std::int32_t first = 0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(ReserveObjectIDs(query, 3, first), 0);
  EXPECT_EQ(first, 42);
  ASSERT_EQ(ReserveObjectIDs(query, 2, first), 0);
  EXPECT_EQ(first, 45);
  EXPECT_EQ(LastObjectID, 46);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Get the MAX ObjectID from the Objects table and add 1\n"
            "Received MAX ObjectID: 41 incrementing to 42\n"
            "Received MAX ObjectID: 44 incrementing to 45\n");
  EXPECT_EQ(MaxQueries(), 1);
  EXPECT_EQ(ReadFile(install_.Path("quillet.log")), "");  // console only
}

TEST_F(ObjectIds, AnEmptyTableOrNoRowEndsTheRunWithItsCode) {
  struct Case { const char* rule; int code; } cases[] = {
      {nullptr, 2},  // MAX over an empty table is one NULL row
      {"match = exact \"SELECT MAX(ObjectID) FROM Objects\"\nanswer = rows\ncolumns = m int", 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Installation install;
    install.scenario().Setup("create table Objects (ObjectID int not null primary key)");
    if (c.rule) install.scenario().Rule(c.rule);
    ProgressLog::OpenLog(install.Path("quillet.log").c_str());
    const std::u16string connection = plat::FromUtf8(install.ConnectionString());
    CODBCConn conn;
    conn.Connect(connection.c_str());
    CODBCQuery query(&conn, false);
    LastObjectID = 0;
    std::int32_t first = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ReserveObjectIDs(query, 1, first), c.code);
    const std::string console = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(console.ends_with("\nFailed to get maxObjectID from Tessaly DB\n")) << console;
    EXPECT_EQ(ReadFile(install.Path("quillet.log")),
              "Failed to get maxObjectID from Tessaly DB\n\n" + std::string(50, '*') + "\n\n");
    EXPECT_EQ(first, -1);
    EXPECT_EQ(LastObjectID, 0);
    ProgressLog::CloseLog();
  }
}
