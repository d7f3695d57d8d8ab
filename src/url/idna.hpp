#pragma once
// Domain names to ASCII, as the URL Standard's host parser asks: UTS #46 processing with the
// standard's flags (nontransitional; CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off;
// CheckBidi and CheckJoiners on), from tables generated out of Unicode's IDNA mapping table and
// character data.

#include <optional>
#include <string>
#include <string_view>

namespace url {

// The URL Standard's "domain to ASCII" with beStrict false: `domain` (UTF-8, already
// percent-decoded) mapped, normalized to NFC, split into labels, each label checked and written
// in Punycode with "xn--" when it is not ASCII. nullopt when a check fails or the result is empty.
// An ASCII domain with no label starting "xn--" is only lower-cased.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace url
