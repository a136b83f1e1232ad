// Listers whose formats are not built yet. Each format removes its stub here and defines its
// lister in its own file.
#include "browser/kestrel_doc.h"
#include "platform/message.h"
