#include "shell/ukey/CustomControls.h"

using namespace zeva::platform::dui;

namespace {
// A pane's own layout, built into the container; a skin that does not build leaves it empty.
void BuildInto(CContainerUI& container, const char* skin) {
    CDialogBuilder builder;
    if (CControlUI* tree = builder.Create(skin)) {
        container.Add(tree);
    } else {
        container.RemoveAll();
    }
}
}  // namespace

CSignCertDetailUI::CSignCertDetailUI() {
    BuildInto(*this, "skin\\default\\sign.xml");
}

CPinMgrUI::CPinMgrUI() {
    BuildInto(*this, "skin\\default\\pin.xml");
}

CControlUI* CDialogBuilderCallbackEx::CreateControl(const std::string& className) {
    if (className == "Sign")
        return new CSignCertDetailUI;
    if (className == "Pin")
        return new CPinMgrUI;
    return nullptr;
}
