// This installation's own TLS key and certificate for the HTTPS port of the plug-in service.
//
// The certificate is a server leaf for this computer only: self-signed, never a CA
// (basicConstraints CA:FALSE), key usage for a TLS server, extended key usage serverAuth, and
// subjectAltName IP 127.0.0.1 and DNS localhost. A browser that trusts it (tools/zeva-trust-cert)
// trusts nothing else through it.
#pragma once

#include <optional>
#include <string>

// The TLS server certificate and its RSA key, each as Base64 of its DER form (the key PKCS#1).
struct PluginTlsSettings {
    std::string SSL_SERVER_CERT_B64;
    std::string SSL_SERVER_KEY_B64;
};
// Reads them from the owner-only file PLUGIN_TLS_FILE under the roaming application-data folder,
// section "SSL". When the file is missing they are made (MakePluginTlsIdentity) and written to it,
// owner-only, with the certificate alone as PEM beside it (".crt"). Texts are empty when a key is
// missing, when the file can be read by others than its owner (with a line in the daily log), or
// when nothing could be made or written.
inline constexpr char PLUGIN_TLS_FILE[] = "Config\\plugin-tls.ini";
PluginTlsSettings LoadPluginTlsSettings();

// A new 2048-bit RSA key and its certificate, each as Base64 of its DER form (the key PKCS#1).
std::optional<PluginTlsSettings> MakePluginTlsIdentity();

// The certificate of Base64 DER as PEM text (for a browser's trust store); "" when it is none.
std::string PluginTlsCertificatePem(const std::string& certB64);
