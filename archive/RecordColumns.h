// Column buffers of the table records: one value per column with the
// length-or-NULL indicator that ODBC binds beside it, so that the records can be
// bound to statements and result columns as they are.
#pragma once

#include "platform/Odbc.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace archive {

static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16, "the archive timestamp is the 16-byte ODBC structure");
static_assert(sizeof(SQLINTEGER) == sizeof(std::int32_t), "integer columns are bound as SQL_C_LONG");
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "texts are bound as UTF-16 SQLWCHAR");

// An int column (also every key and foreign key).
struct IntColumn {
  std::int32_t value = 0;
  SQLLEN indicator = 0;
};

// A bit or tinyint column, one unsigned byte (a tinyint holds 0 to 255).
struct ByteColumn {
  std::uint8_t value = 0;
  SQLLEN indicator = 0;
};

// A datetime column; the indicator is 16 when a value is present and
// SQL_NULL_DATA (-1) for NULL, which is also the state of a new record.
struct TimestampColumn {
  static constexpr SQLLEN kPresent = sizeof(SQL_TIMESTAMP_STRUCT);

  SQL_TIMESTAMP_STRUCT value{};
  SQLLEN indicator = SQL_NULL_DATA;

  bool IsNull() const { return indicator == SQL_NULL_DATA; }
};

// A bounded text column: a fixed buffer of Capacity UTF-16 units, terminator
// included, so it holds at most Capacity - 1 characters.
template <std::size_t Capacity>
struct StringColumn {
  static_assert(Capacity >= 1);
  static constexpr std::size_t kCapacity = Capacity;

  char16_t value[Capacity] = {};
  SQLLEN indicator = 0;

  std::u16string_view View() const {
    std::size_t n = 0;
    while (n < Capacity && value[n] != 0) ++n;
    return {value, n};
  }
  void Set(std::u16string_view text) {
    const std::size_t n = text.size() < Capacity ? text.size() : Capacity - 1;
    std::memcpy(value, text.data(), n * sizeof(char16_t));
    value[n] = 0;
  }
};

// An unbounded text column (message bodies, headers, note text): a heap buffer
// owned by the column, always ending in a 16-bit zero, with its capacity and the
// text's length in bytes. A new column holds an empty buffer of 32 bytes.
class TextColumn {
 public:
  static constexpr std::size_t kInitialBytes = 32;

  TextColumn() : buffer_(new char16_t[kInitialBytes / 2]()), capacityBytes_(kInitialBytes) {}
  TextColumn(TextColumn&&) noexcept = default;
  TextColumn& operator=(TextColumn&&) noexcept = default;
  TextColumn(const TextColumn&) = delete;
  TextColumn& operator=(const TextColumn&) = delete;

  // Replaces the contents with byteCount bytes of UTF-16LE text, in a new buffer
  // of byteCount + 2 bytes (rounded up to whole units) that ends in a zero unit.
  void AssignBytes(const unsigned char* bytes, std::size_t byteCount) {
    const std::size_t units = (byteCount + 1) / 2 + 1;
    std::unique_ptr<char16_t[]> fresh(new char16_t[units]);
    fresh[units - 1] = 0;
    if (byteCount % 2 != 0) fresh[units - 2] = 0;
    if (byteCount != 0) std::memcpy(fresh.get(), bytes, byteCount);
    buffer_ = std::move(fresh);
    capacityBytes_ = units * sizeof(char16_t);
    length = static_cast<SQLLEN>(byteCount);
  }
  void Set(std::u16string_view text) {
    AssignBytes(reinterpret_cast<const unsigned char*>(text.data()), text.size() * sizeof(char16_t));
  }

  char16_t* Data() { return buffer_.get(); }
  const char16_t* Data() const { return buffer_.get(); }
  std::size_t CapacityBytes() const { return capacityBytes_; }
  // The text up to its first zero unit.
  std::u16string_view View() const {
    const std::size_t units = capacityBytes_ / sizeof(char16_t);
    std::size_t n = 0;
    while (n < units && buffer_[n] != 0) ++n;
    return {buffer_.get(), n};
  }

  // Length of the text in bytes (also the length/indicator when bound).
  SQLLEN length = 0;

 private:
  std::unique_ptr<char16_t[]> buffer_;
  std::size_t capacityBytes_;
};

}  // namespace archive
