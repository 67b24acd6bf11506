// The detail rows of a certificate: label and value pairs, as the UKey manager lists them.
#pragma once

#include <string>
#include <utility>
#include <vector>

using CertDetailRows = std::vector<std::pair<std::string, std::string>>;

// Fills `rows` with the rows of the DER certificate; `csp` is the current token's key provider,
// which names the provider row. An empty certificate leaves `rows` as they are. Labels may be
// replaced by the settings' "STRING" section.
void FillCertDetail(const std::string& der, const std::string& csp, CertDetailRows& rows);
