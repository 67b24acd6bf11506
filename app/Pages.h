// The pages of the main window: which class serves each page. The program hands this table to the
// main window, which knows pages only as CPage.
#pragma once

#include <memory>

#include "shell/Page.h"

class CAppContext;

// The page that serves `id`, made for `context`; null while no page serves it (its host stays
// empty).
std::unique_ptr<CPage> CreatePage(PageId id, CAppContext& context);
