// Extraction of cabinets (and spanned sets): its own window and route, the cabinets of its list
// run one after another through the member loop.
#pragma once
#include "extract/extract_dialog.h"

class CCabExtractDialog : public CExtractProgressDialog {
 public:
  explicit CCabExtractDialog(IExtractHost* host);
  ~CCabExtractDialog() override;

  void ExtractThreadProc() override;  // the cabinets of the list, one after another
  void ExtractOneCabinet();
};
