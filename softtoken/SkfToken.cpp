// Software token library of the SKF family. State and fault injection: common/SoftToken.h.
#include <cstring>

#include "softtoken/common/EntryPoint.h"
#include "tokens/VendorApi.h"

using softtoken::FaultKind;
using softtoken::Session;

namespace {

constexpr const char* kFamily = "SKF";
// Device, application and container handles share this one table and differ only in which Session
// fields are filled: token, then app, then container.
softtoken::Handles g_handles;

// Needs a session with app filled in, as SKF_OpenApplication stores it.
softtoken::fs::path AppFolder(const Session& s) {
    return s.token / "apps" / s.app;
}
// Needs the container field too; its callers test that for empty first, since any kind of handle
// passes Lookup.
softtoken::fs::path ContainerFolder(const Session& s) {
    return AppFolder(s) / s.container;
}

}  // namespace

// A nonzero bPresent limits the list to tokens without the absent mark; zero lists them all.
SOFTTOKEN_API ULONG SKF_EnumDev(BOOL bPresent, char* szNameList, ULONG* pulSize) {
    ENTER("SKF_EnumDev");
    return softtoken::PutNameList(softtoken::TokenNames(kFamily, bPresent != 0), szNameList, pulSize, fault);
}

SOFTTOKEN_API ULONG SKF_ConnectDev(const char* szName, DEVHANDLE* phDev) {
    ENTER("SKF_ConnectDev");
    // Listed also turns away a null szName, so the path below is built only from the name of a
    // token that is plugged in.
    if (!phDev || !softtoken::Listed(softtoken::TokenNames(kFamily, true), szName))
        return SAR_FAIL;
    *phDev = g_handles.Add({softtoken::FamilyFolder(kFamily) / szName, "", ""});
    return SAR_OK;
}

// Drops just this table entry. Application and container handles opened through it carry their own
// copy of the token path and stay open until closed themselves.
SOFTTOKEN_API ULONG SKF_DisConnectDev(DEVHANDLE hDev) {
    ENTER("SKF_DisConnectDev");
    return g_handles.Remove(hDev) ? SAR_OK : SAR_INVALIDPARAMERR;
}

SOFTTOKEN_API ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
    ENTER("SKF_GetDevInfo");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    if (!pDevInfo)
        return SAR_INVALIDPARAMERR;
    // Clearing the record first supplies the terminators: the two strncpy calls below copy at most
    // size - 1 bytes, so the last byte of each field stays zero.
    std::memset(pDevInfo, 0, sizeof(DEVINFO));
    pDevInfo->Version = {1, 0};
    std::strncpy(pDevInfo->Manufacturer, "ZEVA software token", sizeof(pDevInfo->Manufacturer) - 1);
    // The label is the token's folder name, the same name SKF_EnumDev lists, cut to the field's
    // size.
    std::strncpy(pDevInfo->Label, s.token.filename().c_str(), sizeof(pDevInfo->Label) - 1);
    std::string serial = softtoken::ReadText(s.token / "serial");
    // BadList acts on the serial field here, since a device record has no name list to spoil.
    if (fault.kind == FaultKind::BadList)
        std::memset(pDevInfo->SerialNumber, 'S', sizeof(pDevInfo->SerialNumber));  // no terminator
    else
        std::memcpy(pDevInfo->SerialNumber, serial.data(),
                    std::min(serial.size(), sizeof(pDevInfo->SerialNumber)));
    pDevInfo->MaxBufferSize = 4096;
    return SAR_OK;
}

SOFTTOKEN_API ULONG SKF_EnumApplication(DEVHANDLE hDev, char* szAppName, ULONG* pulSize) {
    ENTER("SKF_EnumApplication");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    // Callers usually ask twice: a null szAppName gives the size needed, then a buffer of that
    // size gets the names.
    return softtoken::PutNameList(softtoken::Applications(s.token), szAppName, pulSize, fault);
}

SOFTTOKEN_API ULONG SKF_OpenApplication(DEVHANDLE hDev, const char* szAppName, HAPPLICATION* phApplication) {
    ENTER("SKF_OpenApplication");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    // A null phApplication and an unknown name share one error code, and in both cases no handle
    // is made.
    if (!phApplication || !softtoken::Listed(softtoken::Applications(s.token), szAppName))
        return SAR_APPLICATION_NOT_EXISTS;
    *phApplication = g_handles.Add({s.token, szAppName, ""});
    return SAR_OK;
}

// Skips the presence check, so application handles can be released after the token is gone.
SOFTTOKEN_API ULONG SKF_CloseApplication(HAPPLICATION hApplication) {
    ENTER("SKF_CloseApplication");
    return g_handles.Remove(hApplication) ? SAR_OK : SAR_INVALIDPARAMERR;
}

SOFTTOKEN_API ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, const char* szPIN,
                                  ULONG* pulRetryCount) {
    ENTER("SKF_VerifyPIN");
    Session s;
    if (ULONG rv = g_handles.Lookup(hApplication, s))
        return rv;
    if (ulPINType != SKF_USER_TYPE || !szPIN || !pulRetryCount)
        return SAR_INVALIDPARAMERR;
    // The PIN and its counter belong to the token, not to the application: wrong tries through one
    // application's handle also lower the count seen through another's. szPIN must end in a zero
    // byte, as no length is passed.
    auto result = softtoken::VerifyPin(s.token, szPIN);
    *pulRetryCount = result.retryLeft;
    return result.code;
}

SOFTTOKEN_API ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, const char* szOldPin,
                                  const char* szNewPin, ULONG* pulRetryCount) {
    ENTER("SKF_ChangePIN");
    Session s;
    if (ULONG rv = g_handles.Lookup(hApplication, s))
        return rv;
    if (ulPINType != SKF_USER_TYPE || !szOldPin || !szNewPin || !pulRetryCount)
        return SAR_INVALIDPARAMERR;
    // With the right old PIN the counter is back at its maximum even when the new PIN is then
    // refused, so pulRetryCount can show the maximum next to SAR_FAIL.
    auto result = softtoken::ChangePin(s.token, szOldPin, szNewPin);
    *pulRetryCount = result.retryLeft;
    return result.code;
}

// All three outputs are required and are written together, after the checks. Without a maxretry
// file the maximum is 10, and without a retry file the remaining count equals the maximum.
SOFTTOKEN_API ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                                   ULONG* pulRemainRetryCount, BOOL* pbDefaultPin) {
    ENTER("SKF_GetPINInfo");
    Session s;
    if (ULONG rv = g_handles.Lookup(hApplication, s))
        return rv;
    if (ulPINType != SKF_USER_TYPE || !pulMaxRetryCount || !pulRemainRetryCount || !pbDefaultPin)
        return SAR_INVALIDPARAMERR;
    *pulMaxRetryCount = softtoken::MaxRetry(s.token);
    *pulRemainRetryCount = softtoken::RetryLeft(s.token);
    *pbDefaultPin = 0;
    return SAR_OK;
}

SOFTTOKEN_API ULONG SKF_EnumContainer(HAPPLICATION hApplication, char* szContainerName, ULONG* pulSize) {
    ENTER("SKF_EnumContainer");
    Session s;
    if (ULONG rv = g_handles.Lookup(hApplication, s))
        return rv;
    // The application comes from the handle, so containers of the token's other applications are
    // not listed.
    return softtoken::PutNameList(softtoken::Containers(AppFolder(s)), szContainerName, pulSize, fault);
}

SOFTTOKEN_API ULONG SKF_OpenContainer(HAPPLICATION hApplication, const char* szContainerName,
                                      HCONTAINER* phContainer) {
    ENTER("SKF_OpenContainer");
    Session s;
    if (ULONG rv = g_handles.Lookup(hApplication, s))
        return rv;
    if (!phContainer || !softtoken::Listed(softtoken::Containers(AppFolder(s)), szContainerName))
        return SAR_FAIL;
    // Lookup filled s with a copy that already holds token and app. Adding the container to the
    // copy makes the new session and leaves the application handle's own entry as it was.
    s.container = szContainerName;
    *phContainer = g_handles.Add(s);
    return SAR_OK;
}

SOFTTOKEN_API ULONG SKF_CloseContainer(HCONTAINER hContainer) {
    ENTER("SKF_CloseContainer");
    return g_handles.Remove(hContainer) ? SAR_OK : SAR_INVALIDPARAMERR;
}

SOFTTOKEN_API ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
    ENTER("SKF_GetContainerType");
    Session s;
    if (ULONG rv = g_handles.Lookup(hContainer, s))
        return rv;
    // An empty container field means a device or application handle was passed; the folder path
    // would then not name a container.
    if (!pulContainerType || s.container.empty())
        return SAR_INVALIDPARAMERR;
    *pulContainerType = softtoken::ReadNumber(ContainerFolder(s) / "type", 0);
    return SAR_OK;
}

#ifndef SOFTTOKEN_WITHOUT_EXPORT_CERTIFICATE
// Reading a certificate needs no earlier PIN check. The file is read before the size protocol
// starts, so a missing certificate gives SAR_FAIL even for a size query with a null pbCert.
SOFTTOKEN_API ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert,
                                          ULONG* pulCertLen) {
    ENTER("SKF_ExportCertificate");
    Session s;
    if (ULONG rv = g_handles.Lookup(hContainer, s))
        return rv;
    if (s.container.empty())
        return SAR_INVALIDPARAMERR;
    auto der = softtoken::ReadBytes(ContainerFolder(s) / (bSignFlag ? "sign.der" : "enc.der"));
    if (!der)
        return SAR_FAIL;
    return softtoken::PutBytes(*der, pbCert, pulCertLen, fault);
}
#endif

// Takes a device handle, as the code is kept per token; a missing or non-numeric pcode file gives
// 0 with SAR_OK.
SOFTTOKEN_API ULONG SKF_ReadPCODE(DEVHANDLE hDev, ULONG* pulPCode) {
    ENTER("SKF_ReadPCODE");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    if (!pulPCode)
        return SAR_INVALIDPARAMERR;
    *pulPCode = softtoken::ReadNumber(s.token / "pcode", 0);
    return SAR_OK;
}
