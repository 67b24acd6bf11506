// This installation's own TLS key and certificate for the HTTPS port of the plug-in service.
//
// The certificate is a server leaf for this computer only: self-signed, never a CA
// (basicConstraints CA:FALSE), key usage for a TLS server, extended key usage serverAuth, and
// subjectAltName IP 127.0.0.1 and DNS localhost. A browser that trusts it (tools/zeva-trust-cert)
// trusts nothing else through it.
#pragma once

#include <optional>
#include <string>

struct PluginTlsSettings;

// A new 2048-bit RSA key and its certificate, each as Base64 of its DER form (the key PKCS#1).
std::optional<PluginTlsSettings> MakePluginTlsIdentity();

// The certificate of Base64 DER as PEM text (for a browser's trust store); "" when it is none.
std::string PluginTlsCertificatePem(const std::string& certB64);
