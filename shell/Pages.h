// The pages of the main window: which class serves each page. The main window asks for them here
// and knows them only as CPage.
#pragma once

#include <memory>

#include "shell/Page.h"

class CAppContext;

// The page that serves `id`, made for `context`; null while no page serves it (its host stays
// empty).
std::unique_ptr<CPage> CreatePage(PageId id, CAppContext& context);
