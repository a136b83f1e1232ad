// Extraction of cabinets (and spanned sets): its own window and route; the run reads every
// archive of its list as a cabinet.
#pragma once
#include "extract/extract_dialog.h"

class CCabExtractDialog : public CExtractProgressDialog {
 public:
  explicit CCabExtractDialog(IExtractHost* host);
};
