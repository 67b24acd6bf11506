// The seal viewer of the UKey manager: the component loads and shows the token's seals on a thread
// of its own, while the window goes on.
#include <cstdint>
#include <thread>
#include <vector>

#include "foundation/Constants.h"
#include "platform/com/Com.h"
#include "platform/components/Components.h"
#include "platform/window/Services.h"
#include "shell/ukey/UKeyMgrDlg.h"

using namespace zeva::platform;
using namespace zeva::platform::dui;
namespace com = zeva::platform::com;

namespace {

constexpr char kSealButton[] = "btn_seal_detail";
constexpr char kLoading[] = "加载中..";
constexpr char kViewSeals[] = "查看签章";
constexpr char kNoComponent[] = "VARDEX未注册！\r\n无法查看签章！";
constexpr char kLoadFailed[] = "加载签章失败！";
constexpr char kNoSeals[] = "没有找到签章！";

enum SealSlot { kSealFlag19 = 19, kSealFlag47 = 47, kLoadSeals = 77, kSealCount = 78, kShowSeals = 83 };

com::ComPtr<com::IDispatch> MakeContext() {
    com::ComPtr<com::IDispatch> context;
    if (com::FAILED(
            com::CoCreateInstance(components::CLSID_Vardex, components::IID_IVardexContext, &context)))
        return {};
    return context;
}

void SetLong(com::IDispatch* context, int slot, std::int32_t value) {
    std::vector<com::Value> in{com::Value(value)};
    (void)context->Invoke(slot, in, nullptr);
}

// A failed call reads as a failure result, never as success.
std::int32_t GetLong(com::IDispatch* context, int slot, std::vector<com::Value> in = {}) {
    com::Value out = std::int32_t{0};
    if (com::FAILED(context->Invoke(slot, in, &out)))
        return -1;
    const auto* v = std::get_if<std::int32_t>(&out);
    return v ? *v : -1;
}

// The flags and the load: 0 when the seals were loaded.
std::int32_t LoadSeals(com::IDispatch* context) {
    SetLong(context, kSealFlag19, 1);
    SetLong(context, kSealFlag47, 1);
    return GetLong(context, kLoadSeals, {com::Value(com::BSTR(u""))});
}

void Say(const char* text) {
    MessageBox(0, text, APP_NAME, MB_OK);
}

}  // namespace

void CUKeyMgrDlg::StartSealViewer() {
    CControlUI* button = m_pm.FindControl(kSealButton);
    if (button && !button->IsEnabled())
        return;  // one viewer at a time
    if (button) {
        button->SetText(kLoading);
        button->SetEnabled(false);
    }
    // Nobody waits for the viewer; it knows the window by its handle only.
    std::thread(&CUKeyMgrDlg::SealViewerThread, m_hWnd).detach();
}

void CUKeyMgrDlg::SealViewerThread(HWND wnd) {
    com::CoInitialize(nullptr);
    {
        com::ComPtr<com::IDispatch> context = MakeContext();
        if (!context) {
            Say(kNoComponent);
        } else if (LoadSeals(context.get()) != 0) {
            Say(kLoadFailed);
        } else if (GetLong(context.get(), kSealCount) <= 0) {
            Say(kNoSeals);
        } else {
            // The component shows the seals; what it hands back is not needed.
            com::Value shown = com::ComPtr<com::IDispatch>();
            (void)context->Invoke(kShowSeals, {}, &shown);
        }
    }
    com::CoUninitialize();
    // The window may have gone meanwhile: then the post finds nobody, which is fine.
    PostMessage(wnd, WM_SEAL_VIEWER_DONE, 0, 0);
}

void CUKeyMgrDlg::OnSealViewerDone() {
    if (CControlUI* button = m_pm.FindControl(kSealButton)) {
        button->SetText(kViewSeals);
        button->SetEnabled(true);
    }
}

int CUKeyMgrDlg::CheckSealComponent() {
    com::CoInitialize(nullptr);
    int seals = 0;
    {
        com::ComPtr<com::IDispatch> context = MakeContext();
        if (context && LoadSeals(context.get()) == 0 && GetLong(context.get(), kSealCount) >= 1)
            seals = GetLong(context.get(), kSealCount);
    }
    com::CoUninitialize();
    return seals < 0 ? 0 : seals;
}
