// Token device over a provider library of the SKF cryptographic token interface. It works on the
// first present token the library lists and on that token's first application.
#pragma once

#include "tokens/DeviceBase.h"
#include "tokens/VendorApi.h"

class CSKFDevice : public CDeviceBase {
public:
    CSKFDevice();
    // With the token's USB vendor identifier: "5448" also resolves the product-code call.
    explicit CSKFDevice(std::string vid);
    ~CSKFDevice() override;

    bool LoadProvider(std::string library) override;
    [[nodiscard]] bool GetDeviceSn(std::string& serial) override;
    [[nodiscard]] bool GetHTDeviceType(std::string& product) override;
    [[nodiscard]] bool GetCert(std::string& signCert, std::string& encCert) override;
    [[nodiscard]] bool VerifyPin(std::string pin, uint32_t& retryLeft) override;
    [[nodiscard]] bool ChangePin(std::string oldPin, std::string newPin, uint32_t& retryLeft) override;
    [[nodiscard]] bool GetRetryCount(uint32_t& retryLeft) override;
    bool RegistCert(std::string csp) override;
    bool RegistCurrentCert(std::string csp) override;
    bool UnRegistCert(std::string csp) override;

    // Opens the first application of the first device into handles the caller holds.
    [[nodiscard]] bool OpenDeviceTo(DEVHANDLE& device, HAPPLICATION& application);

private:
    bool OpenDevice();
    void CloseDevice();
    [[nodiscard]] bool FindCertContainer(HAPPLICATION application, HCONTAINER& container, std::string& name);
    // A name list of the size protocol (size query, then a buffer of that size). False on a
    // failed call or a list longer than its buffer; `code` and `size` tell the last call.
    template <typename Fn, typename... Args>
    [[nodiscard]] bool ReadNameList(Fn fn, std::vector<std::string>& names, ULONG& code, ULONG& size,
                                    Args... args);
    // One certificate of an open container into a 4096-byte buffer.
    [[nodiscard]] bool ExportCert(HCONTAINER container, bool sign, std::string& der);
    // Registers both certificates of every usable container of an open application.
    void RegistContainers(HAPPLICATION application, const std::vector<std::string>& containers,
                          const std::string& csp);

    PFN_SKF_ReadPCODE m_pReadPCODE = nullptr;
    PFN_SKF_EnumDev m_pEnumDev = nullptr;
    PFN_SKF_ConnectDev m_pConnectDev = nullptr;
    PFN_SKF_DisConnectDev m_pDisConnectDev = nullptr;
    PFN_SKF_GetDevInfo m_pGetDevInfo = nullptr;
    PFN_SKF_EnumApplication m_pEnumApplication = nullptr;
    PFN_SKF_OpenApplication m_pOpenApplication = nullptr;
    PFN_SKF_CloseApplication m_pCloseApplication = nullptr;
    PFN_SKF_ChangePIN m_pChangePIN = nullptr;
    PFN_SKF_GetPINInfo m_pGetPINInfo = nullptr;
    PFN_SKF_VerifyPIN m_pVerifyPIN = nullptr;
    PFN_SKF_OpenContainer m_pOpenContainer = nullptr;
    PFN_SKF_CloseContainer m_pCloseContainer = nullptr;
    PFN_SKF_EnumContainer m_pEnumContainer = nullptr;
    PFN_SKF_GetContainerType m_pGetContainerType = nullptr;
    PFN_SKF_ExportCertificate m_pExportCertificate = nullptr;
    DEVHANDLE m_hDevice = nullptr;
    HAPPLICATION m_hApplication = nullptr;
    std::string m_vid;
};
