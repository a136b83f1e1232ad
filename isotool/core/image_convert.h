// Turns a disc image that is not plain ISO 9660 (nrg, lcd, raw sectors) into a plain .iso: every
// file is extracted into a private staging folder and a new image is built from it. Lossy by
// design: empty folders, times and Joliet names are not carried over.
#pragma once
#include <string>
#include <vector>

#include "extract/output/extract_host.h"
#include "isotool/core/image_extract.h"

namespace kestrel::platter {

enum class ConvertOutcome {
  Converted,
  Cancelled,      // nothing written
  Unreadable,     // the input is no image the extraction reads, or one of its files failed
  NothingStaged,  // an image without files
  BuildFailed,    // the new image could not be written
};

struct ConvertResult {
  ConvertOutcome outcome = ConvertOutcome::Converted;
  std::string detail;
  std::vector<std::string> leftOut;  // files the new image cannot hold (4 GiB or more, names)
};

// The output a conversion writes: a name without a folder lands in the input image's folder, and
// ".iso" is added unless the text holds it (case-sensitive, so "disc.ISO" becomes "disc.ISO.iso").
std::string ConvertOutputPath(const std::string& inputPath, const std::string& output);

// Runs the conversion on the calling thread. A stop of `state.run` ends it in
// either phase; the meter counts every byte twice (extraction, then the build), and the
// host gets the bar in per cent. The output takes its name only when the image is complete, so a
// cancel or a failure leaves no output (and an existing file untouched). The staging folder is
// private, uniquely named and gone when this returns.
ConvertResult ConvertImage(const std::string& inputPath, const std::string& outputPath, ImageExtractState& state,
                           IExtractHost* host);

}  // namespace kestrel::platter
