// The server-parameter record.
#include "sharedlib/ServerParameterRecord.h"

CServerParameterRecord::CServerParameterRecord(std::int32_t id) : CTableRecord(id, u"ServerParameters") {}

void CServerParameterRecord::Save(CODBCStatement&) {}

bool CServerParameterRecord::QueryByID(CODBCStatement& statement) {
  statement.Prepare(u"SELECT Description, DataValue FROM ServerParameters WHERE ServerParameterID = ?");
  statement.BindIntegerParameter(&ID, 1, SQL_PARAM_INPUT);
  statement.Execute();
  statement.BindTextColumn(Description, sizeof Description, &DescriptionIndicator, 1);
  statement.BindTextColumn(DataValue, sizeof DataValue, &DataValueIndicator, 2);
  return statement.Fetch(true);
}

void CServerParameterRecord::QueryAll(CODBCStatement& statement) {
  statement.Prepare(u"SELECT ServerParameterID, Description, DataValue FROM ServerParameters");
  statement.Execute();
  statement.BindIntegerColumn(&ID, 1);
  statement.BindTextColumn(Description, sizeof Description, &DescriptionIndicator, 2);
  statement.BindTextColumn(DataValue, sizeof DataValue, &DataValueIndicator, 3);
}
