// Fields of an X.509 certificate given as DER, as display texts in the program's code page.
//
// Every operation decodes the DER itself. Empty or undecodable bytes give the empty text,
// GetDaysToExpiry 0 and GetCertVersion -1. Times are shown in the computer's local time.
#pragma once

#include <ctime>
#include <string>

std::string GetSubjectName(const std::string& der);  // simple display name of the subject
std::string GetIssuerName(const std::string& der);   // simple display name of the issuer
std::string GetSubjectDN(const std::string& der);    // "C=CN, O=..., CN=..."
std::string GetIssuerDN(const std::string& der);
std::string GetSubjectLocality(const std::string& der);  // attribute 2.5.4.7
std::string GetSubjectOU(const std::string& der);        // attribute 2.5.4.11
std::string GetIssuerOU(const std::string& der);

// "2026年12月17日 08时05分09秒"
std::string GetNotBeforeText(const std::string& der);
std::string GetNotAfterText(const std::string& der);
// "20261217080509"
std::string GetNotBeforeCompact(const std::string& der);

// Whole days from now to the end of validity, both taken as local times: the difference in seconds
// divided by 86400 and truncated toward zero, except that a positive rest of less than a day counts
// as 1. A certificate that ended less than a day ago gives 0, one that ended earlier a negative
// number. The second form takes "now" from the caller.
int GetDaysToExpiry(const std::string& der);
int GetDaysToExpiry(const std::string& der, std::time_t now);

// The serial number as stored (a leading zero byte included), upper-case hexadecimal, most
// significant byte first, at most 127 bytes.
std::string GetSerialNumberHex(const std::string& der);

// "SHA256withRSA", "SM3withSM2", ... or the signature algorithm's OID text.
std::string GetSignatureAlgorithmName(const std::string& der);

// The version field as stored: 0 for a version 1 certificate, 2 for version 3.
int GetCertVersion(const std::string& der);

// The decoded value of the first extension with exactly that OID; "" when there is none.
//   BOOLEAN "是"/"否", INTEGER unsigned decimal, NULL "", UTF8String and BMPString converted,
//   NumericString, PrintableString, T61String and IA5String unchanged, SET its bytes from the
//   fifth content byte on, anything else its content in upper-case hexadecimal.
std::string GetExtensionValue(const std::string& der, const std::string& oid);
