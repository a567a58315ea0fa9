#include "gui/TrelvanixFenster.h"

namespace TrelvanixGrafik {

BEGIN_MESSAGE_MAP(CTrelvanixFenster, CWnd)
END_MESSAGE_MAP()

} // namespace TrelvanixGrafik
