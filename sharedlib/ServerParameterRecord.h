// Typed table records on the handle-based ODBC layer: CTableRecord, the base
// with the row's ID and table name, and CServerParameterRecord, one row of
// ServerParameters (Description and DataValue).
#pragma once

#include <cstdint>
#include <string>

#include "sharedlib/ODBCHandles.h"

class CTableRecord {
 public:
  CTableRecord(std::int32_t id, std::u16string_view table) : ID(id), TableName(table) {}
  virtual ~CTableRecord() = default;

  // Writes the record through `statement`; records that are only read do nothing.
  virtual void Save(CODBCStatement& statement) = 0;
  // Reads the row with this record's ID; true when it exists.
  virtual bool QueryByID(CODBCStatement& statement) = 0;
  // Selects every row with its columns bound to this record; the caller fetches.
  virtual void QueryAll(CODBCStatement& statement) = 0;

  std::int32_t ID;
  std::u16string TableName;
};

class CServerParameterRecord : public CTableRecord {
 public:
  static constexpr std::size_t kTextCharacters = 256;

  explicit CServerParameterRecord(std::int32_t id = 0);

  void Save(CODBCStatement& statement) override;
  bool QueryByID(CODBCStatement& statement) override;
  void QueryAll(CODBCStatement& statement) override;

  char16_t Description[kTextCharacters] = {};
  SQLLEN DescriptionIndicator = 0;
  char16_t DataValue[kTextCharacters] = {};
  SQLLEN DataValueIndicator = 0;
};
