// Composition of statement texts: values spliced into SQL as string literals
// and batches of several statements sent as one text.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// `value` as a T-SQL string literal: in single quotes, each single quote inside
// doubled, so that no value can end the literal early.
std::u16string SqlQuoted(std::u16string_view value);

// `name` as a T-SQL bracketed identifier: in [ ], each ] inside doubled.
std::u16string SqlBracketed(std::u16string_view name);

// The statements as one batch: one text, separated by single blanks.
std::u16string Batch(std::initializer_list<std::u16string_view> statements);
