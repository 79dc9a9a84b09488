// The protected-string form of the product's secrets (connection string,
// impersonation account, stored passwords): the text in the ANSI code page,
// enciphered with TEA in overlapping 8-byte blocks under the protection key,
// escaped so that no zero byte remains, and widened again through the code page.
#pragma once

#include <string>
#include <string_view>

// Replaces `text` by its protected form; an empty text stays empty.
// A missing or malformed protection key throws plat::ProtectionKeyError.
void EncryptString(std::u16string& text);

// Replaces a protected `text` by its plain text. Malformed input gives the
// empty text; a wrong key gives unpredictable text, never an error.
void DecryptString(std::u16string& text);

namespace protected_string {

// The protected form of `text`, the empty text included (one block).
std::u16string Protect(std::u16string_view text);

// The plain text of a protected text; the empty text for malformed input.
// `whole`, when given, tells whether the deciphered bytes end as those of a
// value protected under the current key do (a wrong key almost never gives that).
std::u16string Unprotect(std::u16string_view text, bool* whole = nullptr);

}  // namespace protected_string

// What a stored value should look like, to tell a clear value from a protected
// one and a value deciphered with the right key from one deciphered with
// another: protected texts and wrongly deciphered bytes almost always hold
// control characters, and a connection string always holds '='.
namespace plausible {

// No control characters (C0, DEL, C1).
bool IsText(std::u16string_view text);
// Text holding at least one '='.
bool IsConnectionString(std::u16string_view text);

// Whether a value stored protected deciphers under the current protection key
// to a whole value of its kind: the check that tells a value protected with
// another key, which may decipher to a few harmless characters by chance.
// The empty stored text is plain text (it is never enciphered).
bool DeciphersToText(std::u16string_view stored);
bool DeciphersToConnectionString(std::u16string_view stored);

// The notice for a value known to be protected that deciphers to something not
// of its kind: names the value and the protection key's setting, never the key.
std::string WrongKeyNotice(std::string_view value_name, std::string_view kind);

}  // namespace plausible
