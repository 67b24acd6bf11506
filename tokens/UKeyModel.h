// The current token: its device object, the certificates read from it, and the hardware-key
// certificates of the current user's "MY" store.
//
// The model is shared by the UI thread, the USB key watcher and other workers, so every operation
// runs under one lock (it never sends a window message). A snapshot (UKeyInfo) shares the device:
// the device stays alive while a snapshot holds it, even when the model has moved on.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tokens/DeviceBase.h"

// A value snapshot of the model (the store lists are read from the model itself).
struct UKeyInfo {
    std::string Vid;
    std::string DllPath;
    std::string Csp;
    std::string SignCert;
    std::string EncCert;
    std::shared_ptr<CDeviceBase> Device;
};

// A snapshot together with the store lists, all taken at one moment: what a window shows and acts
// on stays consistent while the watcher changes the model.
struct UKeyView {
    UKeyInfo info;
    std::vector<std::string> SignStoreCerts;
    std::vector<std::string> EncStoreCerts;
};

class CUKeyModel {
public:
    static CUKeyModel* GetInstance();
    // Ends the model: the device goes and everything is emptied, as a new model would be. The
    // object itself stays for the rest of the process, so a worker still holding the pointer (the
    // key watcher in a pass) never reaches freed memory; an operation under way finishes first.
    static void DestroyInstance();

    // Replaces the current token by the first catalogue token type of that vendor, or by the
    // index-th (from 0) type matching VID and PID. A loaded library gives a device even when the
    // token does not open; then the certificates stay empty. The store lists are reloaded.
    void Open(const std::string& vid);
    void Open(const std::string& vid, const std::string& pid, int index);

    void ReadCerts();        // ReadDeviceCerts, then LoadStoreCerts
    bool ReadDeviceCerts();  // true when the device returned its certificates
    bool LoadStoreCerts();   // false only when "MY" cannot be opened

    void Reset();  // empties the texts and certificates and lets the device go
    void Close();  // Reset, and empties the store lists

    // Forwarders to the device; false (or nothing) without a device.
    [[nodiscard]] bool VerifyPin(const std::string& pin, int& retryLeft);
    [[nodiscard]] bool ChangePin(const std::string& oldPin, const std::string& newPin, int& retryLeft);
    [[nodiscard]] bool GetRetryCount(int& retryLeft);
    void RegistCert();
    void UnRegistCert();
    std::string GetDeviceType();

    std::shared_ptr<CDeviceBase> GetDevice() const;
    UKeyInfo GetInfo() const;
    UKeyView GetView() const;
    std::vector<std::string> GetSignStoreCerts() const;
    std::vector<std::string> GetEncStoreCerts() const;

    std::string GetCsp() const;
    void SetVid(const std::string& vid);
    void SetDllPath(const std::string& path);
    void SetCsp(const std::string& csp);
    void SetSignCert(const std::string& der);
    void SetEncCert(const std::string& der);
    void SetDevice(std::shared_ptr<CDeviceBase> device);

    // The provider that counts as hardware although it does not tell its implementation type.
    static constexpr const char* kNamedHardwareProvider = "CFCA USB Key Cryptographic Provider v1.0";

private:
    CUKeyModel() = default;
    template <typename Create>
    void OpenWith(const std::string& vid, Create create, bool pause);

    mutable std::recursive_mutex m_lock;
    std::string m_vid;
    std::string m_dllPath;
    std::string m_csp;
    std::string m_signCert;
    std::string m_encCert;
    std::shared_ptr<CDeviceBase> m_device;
    std::vector<std::string> m_signStoreCerts;
    std::vector<std::string> m_encStoreCerts;
};

// Shows a DER certificate in the system's certificate dialog, owned by the window `owner` (0:
// none), and returns when the user closes it; a text that does not decode as a certificate shows
// nothing.
void ViewCertificate(const std::string& der, std::uint64_t owner = 0);
