// The archive lookup by ArchiveID: the one database statement of the reader,
// kept apart from the file reading so that the reader builds without the
// shared library.
#include "archive/ArchiveReader.h"

#include "sharedlib/CODBCQuery.h"

namespace archive {

int ArchiveReader::OpenArchiveById(std::int32_t archiveId, std::u16string& path) {
  if (query_ == nullptr) return ArchiveStatus::NoArchiveRow;
  char16_t found[256] = {};  // 255 characters and the terminator: 512 bytes
  SQLLEN indicator = 0;
  query_->Reset();
  query_->BindIntegerParameter(&archiveId);
  query_->BindTextColumn(found, sizeof found, &indicator);
  query_->ExecuteDirect(u"SELECT ArcFilePath FROM Archives WHERE ArchiveID=?");
  if (query_->Fetch() != 0) return ArchiveStatus::NoArchiveRow;
  // A NULL path opens nothing: the open fails on the empty path.
  if (indicator == SQL_NULL_DATA) found[0] = 0;
  path.assign(found);
  return OpenArchive(path);
}

}  // namespace archive
