// The XML export of the user tables' columns.
#include "modes/SchemaExport.h"

#include <cstdio>
#include <string>
#include <vector>

#include "runcontrol/ProgressLog.h"
#include "platform/Text.h"
#include "platform/WideFormat.h"
#include "sharedlib/CODBCQuery.h"

namespace {

// The export file: appended, each line converted by the "C"-locale rule (the
// names in it are escaped to U+00FF and below, so nothing is cut) and flushed.
// A file that cannot be opened drops its lines; the export still runs.
class ExportFile {
 public:
  ExportFile() : file_(std::fopen("Tessaly-schema.xml", "a")) {}
  ~ExportFile() {
    if (file_) std::fclose(file_);
  }
  ExportFile(const ExportFile&) = delete;
  ExportFile& operator=(const ExportFile&) = delete;

  void Line(std::u16string_view text) {
    if (!file_) return;
    const std::string bytes = plat::ToCLocaleBytes(text) + "\n";
    std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::fflush(file_);
  }

 private:
  std::FILE* file_;
};

std::u16string TypeName(std::u16string_view data_type, std::int32_t max_length) {
  if (data_type == u"int") return u"INTEGER";
  if (data_type == u"bit") return u"BIT";
  if (data_type == u"tinyint") return u"TINYINT";
  if (data_type == u"datetime") return u"DATETIME";
  if (data_type == u"varchar") return plat::FormatWide(u"VARCHAR(%d)", max_length);
  if (data_type == u"text") return u"TEXT";
  return u"";
}

}  // namespace

// A name as the value of an attribute in the 8-bit file: the five XML
// specials as their entities; tab, line feed and carriage return as character
// references (a parser would turn them into spaces otherwise); a character
// above U+00FF, which the file cannot hold, as a reference to its code point
// (a surrogate pair as one). What XML cannot carry at all (other control
// characters, an unpaired surrogate, U+FFFE and U+FFFF) becomes U+FFFD.
std::u16string XmlAttributeText(std::u16string_view name) {
  std::u16string out;
  out.reserve(name.size());
  const auto reference = [&out](char32_t code_point) {
    out += u"&#";
    out += plat::FromUtf8(std::to_string(static_cast<std::uint32_t>(code_point)));
    out += u';';
  };
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    switch (c) {
      case u'&': out += u"&amp;"; continue;
      case u'<': out += u"&lt;"; continue;
      case u'>': out += u"&gt;"; continue;
      case u'"': out += u"&quot;"; continue;
      case u'\'': out += u"&apos;"; continue;
      case u'\t': case u'\n': case u'\r': reference(c); continue;
      default: break;
    }
    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF || (c >= 0xDC00 && c <= 0xDFFF)) {
      reference(0xFFFD);
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < name.size() && name[i + 1] >= 0xDC00 && name[i + 1] <= 0xDFFF) {
        reference(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (name[i + 1] - 0xDC00));
        ++i;
      } else {
        reference(0xFFFD);
      }
    } else if (c > 0xFF) {
      reference(c);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

namespace {

// A name placed inside a string literal of the catalogue query.
std::u16string QuotedLiteralText(std::u16string_view name) {
  std::u16string out;
  for (const char16_t c : name) {
    out.push_back(c);
    if (c == u'\'') out.push_back(u'\'');
  }
  return out;
}

constexpr SQLLEN kTextBytes = 512;  // 255 characters and the terminator

}  // namespace

int RunSchemaExport(MigrationRun& run) {
  CODBCQuery& query = *run.query;
  ExportFile file;
  file.Line(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
  file.Line(u"<root>");
  ProgressLog::ReportProgress(u"Getting tables from database");

  // Every table name is read before the first column query, since the one
  // statement object serves both.
  std::vector<std::u16string> tables;
  {
    const std::u16string statement = plat::FormatWide(u"SELECT name FROM sysobjects WHERE type=%s ORDER BY name", u"'u'");
    char16_t name[kTextBytes / 2] = {};
    SQLLEN indicator = 0;
    query.Reset();
    query.BindTextColumn(name, kTextBytes, &indicator);
    query.ExecuteDirect(statement.c_str());
    while (query.Fetch() == 0) tables.emplace_back(indicator == SQL_NULL_DATA ? u"" : name);
  }

  for (const auto& table : tables) {
    // The console shows the names as the catalogue holds them; the file holds
    // them escaped, so that every document in it parses.
    ProgressLog::ConsoleLine(plat::FormatWide(u"   <table name=\"%s\">", table));
    file.Line(plat::FormatWide(u"   <table name=\"%s\">", XmlAttributeText(table)));
    const std::u16string statement = plat::FormatWide(
        u"SELECT column_name,column_default,is_nullable,data_type,character_maximum_length FROM "
        u"information_schema.columns WHERE table_name='%s' ORDER BY ordinal_position",
        QuotedLiteralText(table));
    char16_t column_name[kTextBytes / 2] = {}, column_default[kTextBytes / 2] = {};
    char16_t is_nullable[kTextBytes / 2] = {}, data_type[kTextBytes / 2] = {};
    std::int32_t max_length = 0;
    SQLLEN name_ind = 0, default_ind = 0, nullable_ind = 0, type_ind = 0, length_ind = 0;
    query.Reset();
    query.BindTextColumn(column_name, kTextBytes, &name_ind);
    query.BindTextColumn(column_default, kTextBytes, &default_ind);
    query.BindTextColumn(is_nullable, kTextBytes, &nullable_ind);
    query.BindTextColumn(data_type, kTextBytes, &type_ind);
    query.BindIntegerColumn(&max_length, &length_ind);
    query.ExecuteDirect(statement.c_str());
    for (int row = 0; query.Fetch() == 0; ++row) {
      const std::u16string_view name = name_ind == SQL_NULL_DATA ? u"" : column_name;
      const std::u16string type =
          TypeName(type_ind == SQL_NULL_DATA ? u"" : data_type, length_ind == SQL_NULL_DATA ? 0 : max_length);
      std::u16string_view attributes;
      if (row == 0)
        attributes = u" primarykey=\"1\" identity=\"1\"";
      else if (nullable_ind != SQL_NULL_DATA && std::u16string_view(is_nullable) == u"YES")
        attributes = u" allownulls=\"1\"";
      ProgressLog::ConsoleLine(
          plat::FormatWide(u"      <column name=\"%s\" type=\"%s\"%s></column>", name, type, attributes));
      file.Line(plat::FormatWide(u"      <column name=\"%s\" type=\"%s\"%s></column>", XmlAttributeText(name), type,
                                 attributes));
    }
    file.Line(u"   </table>");
  }
  file.Line(u"</root>");
  return 0;
}
