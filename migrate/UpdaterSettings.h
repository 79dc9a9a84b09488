// Settings of the updater itself, kept in the product's registry key beside the
// product's own values: the e-mail addresses that the early release steps
// write into the database.
#pragma once

#include <string>
#include <string_view>

class RegistryKey;

// The value names and the addresses used when a value is not set.
inline constexpr std::u16string_view kUnassignedEmailValue = u"UpdaterUnassignedEmail";
inline constexpr std::u16string_view kUnassignedEmailDefault = u"unassigned@localhost";
inline constexpr std::u16string_view kSystemEmailValue = u"UpdaterSystemEmail";
inline constexpr std::u16string_view kSystemEmailDefault = u"tessaly@localhost";

// The default address of the 'Unassigned' ticket box (release 1.0.5.0).
std::u16string UnassignedTicketBoxEmail(const RegistryKey& key);

// The 'System Email Address' server parameter (release 2.0.0.3).
std::u16string SystemEmailAddress(const RegistryKey& key);
