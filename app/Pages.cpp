#include "app/Pages.h"

#include <functional>

#include "diagnose/page/DiagnoseDlg.h"
#include "foundation/Constants.h"
#include "shell/pages/BusinessDlg.h"
#include "shell/pages/RightAreaDlg.h"
#include "shell/pages/UserServiceDlg.h"
#include "shell/ukey/UKeyPage.h"

namespace {

using Factory = std::function<std::unique_ptr<CPage>(CAppContext&)>;

struct PageEntry {
    PageId id;
    Factory make;
};

// One line per page.
const PageEntry kPages[] = {
    {PageId::UKey, [](CAppContext&) { return std::make_unique<CUKeyPage>(); }},
    {PageId::Check, [](CAppContext&) { return std::make_unique<CDiagnoseDlg>(); }},
    {PageId::Business, [](CAppContext& c) { return std::make_unique<CBusinessDlg>(c, PAGE_ID_3000); }},
    {PageId::Cert, [](CAppContext& c) { return std::make_unique<CBusinessDlg>(c, PAGE_ID_4000); }},
    {PageId::Service, [](CAppContext& c) { return std::make_unique<CUserServiceDlg>(c); }},
    {PageId::Right, [](CAppContext& c) { return std::make_unique<CRightAreaDlg>(c); }},
};

}  // namespace

std::unique_ptr<CPage> CreatePage(PageId id, CAppContext& context) {
    for (const PageEntry& entry : kPages) {
        if (entry.id == id)
            return entry.make(context);
    }
    return nullptr;
}
