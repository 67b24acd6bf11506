// Software token library of the "HNXA_" family. State and fault injection: common/SoftToken.h.
// Its registration puts the token's certificates into the current user's "MY" store under the
// CSP name kept in the token folder's "csp" file.
#include <cstring>
#include <string_view>

#include "platform/certstore/CertStore.h"
#include "softtoken/common/EntryPoint.h"
#include "tokens/VendorApi.h"

using softtoken::FaultKind;
using softtoken::FirstApplication;
using softtoken::Session;

namespace {

// ENTER uses this name in each entry point to find the family's folder, so it has to be declared
// ahead of them and equal the folder name.
constexpr const char* kFamily = "HNXA";
// The one PIN type the PIN calls accept; another value returns SAR_INVALIDPARAMERR before the
// retry counter is touched.
constexpr ULONG kUserPin = 1;
// Shared by all entry points of this library. Its sessions leave app and container empty, because
// the calls look up the first application anew each time.
softtoken::Handles g_handles;

// Adds or removes the certificates of one container; false when the store cannot be used.
bool RegisterContainer(const softtoken::fs::path& token, const std::string& container, bool add) {
    namespace zp = zeva::platform;
    auto store = zp::CertStore::OpenCurrentUser("MY");
    if (!store)
        return false;
    std::string csp = softtoken::ReadText(token / "csp");
    bool ok = true;
    for (auto [file, spec] :
         {std::pair{"sign.der", zp::kKeySpecSignature}, {"enc.der", zp::kKeySpecKeyExchange}}) {
        // A container may hold just one of the two certificates, so a missing file is skipped and
        // leaves ok alone. A file that does not parse turns the result false, yet the other file
        // is still handled.
        auto der = softtoken::ReadBytes(FirstApplication(token) / container / file);
        if (!der)
            continue;
        auto cert = zp::Certificate::FromDer(*der);
        if (!cert) {
            ok = false;
            continue;
        }
        if (add) {
            // The key link has to be set before the certificate is stored. It ties the certificate
            // to its container, CSP and key spec: signature for sign.der, key exchange for
            // enc.der.
            cert->SetKeyProv(zp::KeyProvInfo{container, csp, zp::kProvRsaFull, 0, spec});
            // The store call stands left of "&& ok" so that it runs even after an earlier failure.
            ok = store->AddReplaceExisting(*cert) && ok;
        } else if (auto existing = store->FindEqual(*cert)) {
            // A certificate that is not in the store leaves ok unchanged, so repeating a removal
            // still succeeds.
            ok = store->Delete(*existing) && ok;
        }
    }
    return ok;
}

}  // namespace

// Includes tokens marked absent, unlike HNXA_EnumDev. The local "fault" is declared by ENTER, and
// PutNameList applies it to the list.
SOFTTOKEN_API ULONG HNXA_ListDev(char* szNameList, ULONG* pulSize) {
    ENTER("HNXA_ListDev");
    return softtoken::PutNameList(softtoken::TokenNames(kFamily, false), szNameList, pulSize, fault);
}

SOFTTOKEN_API ULONG HNXA_EnumDev(char* szNameList, ULONG* pulSize) {
    ENTER("HNXA_EnumDev");
    return softtoken::PutNameList(softtoken::TokenNames(kFamily, true), szNameList, pulSize, fault);
}

SOFTTOKEN_API ULONG HNXA_ConnectDev(const char* szName, HANDLE* phDev) {
    ENTER("HNXA_ConnectDev");
    if (!phDev || !szName)
        return SAR_INVALIDPARAMERR;
    for (const auto& name : softtoken::TokenNames(kFamily, true)) {
        // The path is built from the name found on disk; the caller's string serves for the
        // comparison alone.
        if (name == szName) {
            *phDev = g_handles.Add({softtoken::FamilyFolder(kFamily) / name, "", ""});
            return SAR_OK;
        }
    }
    return SAR_FAIL;
}

// Goes to Remove without Lookup, so a handle can still be closed after its token was pulled.
// Closing it twice gives SAR_INVALIDPARAMERR.
SOFTTOKEN_API ULONG HNXA_DisConnectDev(HANDLE hDev) {
    ENTER("HNXA_DisConnectDev");
    return g_handles.Remove(hDev) ? SAR_OK : SAR_INVALIDPARAMERR;
}

// Changes no state; the result is Lookup's verdict on the handle.
SOFTTOKEN_API ULONG HNXA_Initialize(HANDLE hDev) {
    ENTER("HNXA_Initialize");
    Session s;
    return g_handles.Lookup(hDev, s);
}

SOFTTOKEN_API ULONG HNXA_VerifyPIN(HANDLE hDev, ULONG ulPinType, const char* szPin, ULONG ulPinLen,
                                   ULONG* pulRetryLeft) {
    ENTER("HNXA_VerifyPIN");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    if (ulPinType != kUserPin || !szPin || !pulRetryLeft)
        return SAR_INVALIDPARAMERR;
    // Exactly ulPinLen bytes are compared, with no terminator needed. For the PIN "1234" the
    // length is 4; passing 5 would include the zero byte, fail to match and cost a try.
    auto result = softtoken::VerifyPin(s.token, std::string_view(szPin, ulPinLen));
    *pulRetryLeft = result.retryLeft;
    return result.code;
}

SOFTTOKEN_API ULONG HNXA_ChangePIN(HANDLE hDev, ULONG ulPinType, const char* szOldPin, ULONG ulOldLen,
                                   const char* szNewPin, ULONG ulNewLen, ULONG* pulRetryLeft) {
    ENTER("HNXA_ChangePIN");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    if (ulPinType != kUserPin || !szOldPin || !szNewPin || !pulRetryLeft)
        return SAR_INVALIDPARAMERR;
    // The old PIN is checked by VerifyPin inside ChangePin, so a wrong one costs a try here too.
    auto result = softtoken::ChangePin(s.token, std::string_view(szOldPin, ulOldLen),
                                       std::string_view(szNewPin, ulNewLen));
    *pulRetryLeft = result.retryLeft;
    return result.code;
}

// Reads the counter without spending a try; a locked PIN gives SAR_OK with 0 left.
SOFTTOKEN_API ULONG HNXA_GetPINCount(HANDLE hDev, ULONG ulPinType, ULONG* pulRetryLeft) {
    ENTER("HNXA_GetPINCount");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    if (ulPinType != kUserPin || !pulRetryLeft)
        return SAR_INVALIDPARAMERR;
    *pulRetryLeft = softtoken::RetryLeft(s.token);
    return SAR_OK;
}

SOFTTOKEN_API ULONG HNXA_EnumContainer(HANDLE hDev, char* szNameList, ULONG* pulSize) {
    ENTER("HNXA_EnumContainer");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    // A token without applications yields an empty path, which lists as no containers and not as
    // an error.
    return softtoken::PutNameList(softtoken::Containers(FirstApplication(s.token)), szNameList, pulSize,
                                  fault);
}

SOFTTOKEN_API ULONG HNXA_ReadCert(HANDLE hDev, const char* szContainer, ULONG ulKind, BYTE* pbCert,
                                  ULONG* pulCertLen) {
    ENTER("HNXA_ReadCert");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    if (ulKind != 1 && ulKind != 2)
        return SAR_INVALIDPARAMERR;
    // Kind 2 selects sign.der and kind 1 enc.der.
    return softtoken::PutFirstApplicationCert(s.token, szContainer, ulKind == 2, pbCert, pulCertLen, fault);
}

SOFTTOKEN_API ULONG HNXA_RegisterAllCert(HANDLE hDev) {
    ENTER("HNXA_RegisterAllCert");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    bool ok = true;
    // One failing container does not stop the rest: if the second of three fails, the third is
    // still added and the call returns SAR_FAIL. With no containers the result is SAR_OK.
    for (const auto& container : softtoken::Containers(FirstApplication(s.token)))
        ok = RegisterContainer(s.token, container, true) && ok;
    return ok ? SAR_OK : SAR_FAIL;
}

SOFTTOKEN_API ULONG HNXA_UnRegisterAllCert(HANDLE hDev) {
    ENTER("HNXA_UnRegisterAllCert");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    bool ok = true;
    for (const auto& container : softtoken::Containers(FirstApplication(s.token)))
        ok = RegisterContainer(s.token, container, false) && ok;
    return ok ? SAR_OK : SAR_FAIL;
}

SOFTTOKEN_API ULONG HNXA_RegisterSomeCert(HANDLE hDev, const char* szContainer) {
    ENTER("HNXA_RegisterSomeCert");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    // Listed refuses a null name, which must happen before szContainer is converted to a
    // std::string below.
    if (!softtoken::Listed(softtoken::Containers(FirstApplication(s.token)), szContainer))
        return SAR_INVALIDPARAMERR;
    return RegisterContainer(s.token, szContainer, true) ? SAR_OK : SAR_FAIL;
}

#ifndef SOFTTOKEN_WITHOUT_UNREGISTER_SOME_CERT
// Defining SOFTTOKEN_WITHOUT_UNREGISTER_SOME_CERT builds the library without this export, so a
// caller can meet a library that lacks it.
SOFTTOKEN_API ULONG HNXA_UnRegisterSomeCert(HANDLE hDev, const char* szContainer) {
    ENTER("HNXA_UnRegisterSomeCert");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    if (!softtoken::Listed(softtoken::Containers(FirstApplication(s.token)), szContainer))
        return SAR_INVALIDPARAMERR;
    return RegisterContainer(s.token, szContainer, false) ? SAR_OK : SAR_FAIL;
}
#endif
