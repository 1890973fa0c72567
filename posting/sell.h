// Launching a sale: the companion of each ticked marketplace is started (or queued behind its
// running one) with the listing in the editor; then the register is saved.
#pragma once

#include <QString>

// The result is always empty.
QString SellItem(bool bReList);
