// Drivers whose formats are not built yet. Each format removes its stub here and defines its
// driver in its own file.
#include "extract/extract_dialog.h"
#include "platform/message.h"
