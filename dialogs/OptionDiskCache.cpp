/*
 * Only binds the cache size to its edit box, checked against kDiskCacheRange.
 */
#include "dialogs/OptionDiskCache.h"

#include "dialogs/OptionPageHelpers.h"

namespace TrelvanixOptionen {

COptionDiskCache::COptionDiskCache(CWnd* parent) : COptionPage(188, parent) {}

void COptionDiskCache::DoDataExchange(CDataExchange* dx) {
    DDX_IntInRange(dx, 1104, m_Values.size, kDiskCacheRange);
}

} // namespace TrelvanixOptionen
