// The UKey manager's own controls in its skin: "Sign" (the signing-certificate pane, "sign.xml")
// and "Pin" (the PIN pane, "pin.xml"), and the builder callback that makes them.
#pragma once

#include <string>

#include "platform/dui/UIManager.h"

class CSignCertDetailUI : public zeva::platform::dui::CContainerUI {
public:
    CSignCertDetailUI();
    std::string GetClass() const override { return "SignCertDetailUI"; }
};

class CPinMgrUI : public zeva::platform::dui::CContainerUI {
public:
    CPinMgrUI();
    std::string GetClass() const override { return "PinMgrUI"; }
};

class CDialogBuilderCallbackEx : public zeva::platform::dui::IDialogBuilderCallback {
public:
    // A new control for exactly "Sign" or "Pin"; nullptr for any other name. The tree owns it.
    zeva::platform::dui::CControlUI* CreateControl(const std::string& className) override;
};
