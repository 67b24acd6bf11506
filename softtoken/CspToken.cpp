// Software token library of the "CSP_" family. State and fault injection: common/SoftToken.h.
// Device numbers are the positions (from 1) of the family's token folders in name order.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "softtoken/common/EntryPoint.h"
#include "tokens/VendorApi.h"

using softtoken::FaultKind;
using softtoken::FirstApplication;
using softtoken::Session;

namespace {

constexpr const char* kFamily = "CSP";
// The one PIN type these entry points accept; any other is answered with SAR_INVALIDPARAMERR.
constexpr ULONG kUserPin = 2;
// Shared by all entry points: connecting adds a session, each call on a device looks its session
// up by handle, and disconnecting removes it.
softtoken::Handles g_handles;

}  // namespace

// On entry *pulCount is the room in the caller's array, on return the count of numbers written. A
// list that does not fit is cut short and still gives SAR_OK.
SOFTTOKEN_API ULONG CSP_ListDevice(ULONG* pulDevList, ULONG* pulCount) {
    ENTER("CSP_ListDevice");
    if (!pulDevList || !pulCount)
        return SAR_INVALIDPARAMERR;
    auto all = softtoken::ListTokens(kFamily, false);
    std::vector<ULONG> present;
    // Absent tokens keep their position: with three folders and the second absent, the list is 1
    // and 3. CSP_ConnectDevice indexes the same full listing, so the numbers must not be closed
    // up.
    for (size_t i = 0; i < all.size(); ++i)
        if (softtoken::IsPresent(all[i]))
            present.push_back(static_cast<ULONG>(i + 1));
    ULONG room = *pulCount;
    ULONG n = std::min<ULONG>(room, static_cast<ULONG>(present.size()));
    // Only n numbers are written in either case. Under the Oversize fault the reported count is
    // deliberately larger, for example 68 for a room of 4.
    std::copy_n(present.begin(), n, pulDevList);
    *pulCount = fault.kind == FaultKind::Oversize ? room + 64 : n;
    return SAR_OK;
}

SOFTTOKEN_API ULONG CSP_ConnectDevice(ULONG ulDevNo, HANDLE* phDev) {
    ENTER("CSP_ConnectDevice");
    auto all = softtoken::ListTokens(kFamily, false);
    // The tests run in this order to guard the index: 0 would wrap around in ulDevNo - 1, and a
    // number past the listing would read beyond its end.
    if (!phDev || ulDevNo == 0 || ulDevNo > all.size() || !softtoken::IsPresent(all[ulDevNo - 1]))
        return SAR_FAIL;
    *phDev = g_handles.Add({all[ulDevNo - 1], "", ""});
    return SAR_OK;
}

SOFTTOKEN_API ULONG CSP_DisconnectDevice(HANDLE hDev) {
    ENTER("CSP_DisconnectDevice");
    return g_handles.Remove(hDev) ? SAR_OK : SAR_INVALIDPARAMERR;
}

SOFTTOKEN_API ULONG CSP_VerifyPin(HANDLE hDev, const char* szPin, ULONG ulPinLen, ULONG ulPinType) {
    ENTER("CSP_VerifyPin");
    Session s;
    // A non-zero result of Lookup is already the error code for the caller and is passed on
    // unchanged.
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    if (ulPinType != kUserPin || !szPin)
        return SAR_INVALIDPARAMERR;
    // The length comes from the caller, so the PIN needs no terminating zero. Only the code is
    // returned; the tries left are asked for through CSP_GetPINInfo.
    return softtoken::VerifyPin(s.token, std::string_view(szPin, ulPinLen)).code;
}

SOFTTOKEN_API ULONG CSP_ChangePin(HANDLE hDev, const char* szOldPin, ULONG ulOldLen, const char* szNewPin,
                                  ULONG ulNewLen, ULONG ulPinType) {
    ENTER("CSP_ChangePin");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    if (ulPinType != kUserPin || !szOldPin || !szNewPin)
        return SAR_INVALIDPARAMERR;
    // PIN lengths are not checked at this level; both texts go on exactly as long as the caller
    // says.
    return softtoken::ChangePin(s.token, std::string_view(szOldPin, ulOldLen),
                                std::string_view(szNewPin, ulNewLen))
        .code;
}

SOFTTOKEN_API ULONG CSP_GetPINInfo(HANDLE hDev, ULONG ulPinType, ULONG* pulMaxRetry, ULONG* pulRetryLeft,
                                   ULONG* pulReserved) {
    ENTER("CSP_GetPINInfo");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    if (ulPinType != kUserPin || !pulMaxRetry || !pulRetryLeft)
        return SAR_INVALIDPARAMERR;
    *pulMaxRetry = softtoken::MaxRetry(s.token);
    *pulRetryLeft = softtoken::RetryLeft(s.token);
    // The last output is optional, unlike the two counters, which must not be null.
    if (pulReserved)
        *pulReserved = 0;
    return SAR_OK;
}

SOFTTOKEN_API ULONG CSP_EnumContainer(HANDLE hDev, char* szNameList, ULONG* pulSize) {
    ENTER("CSP_EnumContainer");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    // The names come from the token's first application only. The fault goes along, so the helper
    // that fills the buffer can act on it.
    return softtoken::PutNameList(softtoken::Containers(FirstApplication(s.token)), szNameList, pulSize,
                                  fault);
}

#ifndef SOFTTOKEN_WITHOUT_GET_CONTAINER_STATE
// A container that is not listed is no error: the state is 0 and the call succeeds. A build may
// leave this export out, so a caller cannot count on finding it.
SOFTTOKEN_API ULONG CSP_GetContainerState(HANDLE hDev, const char* szContainer, ULONG* pulState) {
    ENTER("CSP_GetContainerState");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    if (!pulState)
        return SAR_INVALIDPARAMERR;
    *pulState = softtoken::Listed(softtoken::Containers(FirstApplication(s.token)), szContainer) ? 1 : 0;
    return SAR_OK;
}
#endif

SOFTTOKEN_API ULONG CSP_ReadCert(HANDLE hDev, const char* szContainer, ULONG ulKind, BYTE* pbCert,
                                 ULONG* pulCertLen) {
    ENTER("CSP_ReadCert");
    Session s;
    if (ULONG rv = g_handles.Lookup(hDev, s))
        return rv;
    if (ulKind != 1 && ulKind != 2)
        return SAR_INVALIDPARAMERR;
    // Kind 1 passes true to the helper and kind 2 false; other kinds were refused above, so none
    // can pass for kind 2.
    return softtoken::PutFirstApplicationCert(s.token, szContainer, ulKind == 1, pbCert, pulCertLen, fault);
}
