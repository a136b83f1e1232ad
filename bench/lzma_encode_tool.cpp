// Benchmark driver: encodes a file with the LZMA encoder and writes the raw stream.
// lzma_encode_tool INPUT OUTPUT [dict=N] [lc=N] [lp=N] [pb=N] [fb=N] [mf=BT4] [mode=normal|fast] [depth=N]
//                  [alone=1]   (alone=1 puts the 13-byte header with the input size in front)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/lzma_encoder.h"
#include "io/stream.h"

using namespace kestrel;
using namespace kestrel::codecs;

// Turns the key=value arguments into two parallel arrays, ids and values, which the encoder takes
// in one call. Settings that are not given are left out of the arrays, so the encoder's own
// defaults stay in force.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT OUTPUT [key=value]...\n", argv[0]);
    return 2;
  }
  std::vector<uint32_t> ids;
  std::vector<CoderPropValue> values;
  std::u16string mfName;
  bool alone = false;
  for (int i = 3; i < argc; ++i) {
    const char* eq = std::strchr(argv[i], '=');
    // An argument without '=' becomes a key with an empty value, and its number is then 0.
    std::string key(argv[i], eq ? eq - argv[i] : std::strlen(argv[i]));
    std::string value(eq ? eq + 1 : "");
    // Base 0 lets the prefix choose the radix: dict=0x100000 and dict=1048576 mean the same, while
    // a leading 0 makes the number octal.
    uint32_t n = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0));
    if (key == "dict") ids.push_back(kPropDictionarySize), values.push_back(CoderPropValue::UInt32(n));
    else if (key == "lc") ids.push_back(kPropLiteralContextBits), values.push_back(CoderPropValue::UInt32(n));
    else if (key == "lp") ids.push_back(kPropLiteralPosBits), values.push_back(CoderPropValue::UInt32(n));
    else if (key == "pb") ids.push_back(kPropPosStateBits), values.push_back(CoderPropValue::UInt32(n));
    else if (key == "fb") ids.push_back(kPropNumFastBytes), values.push_back(CoderPropValue::UInt32(n));
    else if (key == "depth") ids.push_back(kPropMatchFinderCycles), values.push_back(CoderPropValue::UInt32(n));
    else if (key == "mode") ids.push_back(kPropAlgorithm), values.push_back(CoderPropValue::UInt32(value == "fast" ? 0 : 1));
    else if (key == "alone") alone = n != 0;
    else if (key == "mf") {
      mfName.assign(value.begin(), value.end());
      // The text pointer stays null for now, since a later mf= argument would reassign mfName and
      // could move its characters. The loop after the parsing fills it in.
      ids.push_back(kPropMatchFinder);
      values.push_back(CoderPropValue::Text(nullptr));
    } else {
      std::fprintf(stderr, "unknown setting %s\n", key.c_str());
      return 2;
    }
  }
  // mfName no longer changes from here on, so its pointer stays valid through SetCoderProperties.
  // If mf= was given twice, both entries get the last name.
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == kPropMatchFinder) values[i].text = mfName.c_str();
  CLzmaEncoder enc;
  if (!enc.SetCoderProperties(ids.data(), values.data(), static_cast<uint32_t>(ids.size())).ok()) {
    std::fprintf(stderr, "settings refused\n");
    return 2;
  }
  io::InputFile in(argv[1]);
  FILE* out = std::fopen(argv[2], "wb");
  if (!in.IsOpen() || !out) {
    std::fprintf(stderr, "cannot open files\n");
    return 1;
  }
  io::RangeSource source(in, 0);
  // The sink is given the bare descriptor, so its output does not pass through the buffer of out.
  // Writing to out with stdio as well could put bytes in the wrong order.
  io::FdSink sink(fileno(out));
  if (alone) {
    uint8_t sizeBytes[8];
    // The size goes out lowest byte first: 0x0102 becomes 02 01 followed by six zero bytes. With
    // the 5 property bytes written before it this makes the 13-byte header.
    for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<uint8_t>(in.Size() >> (8 * i));
    if (!enc.WriteCoderProperties(&sink) || !sink.Write(sizeBytes, 8)) return 1;
  }
  io::Status r = enc.Code(&source, &sink);
  // fclose stands first in the condition so that the file is closed even when encoding failed, and
  // so that an error on closing counts as a failure too.
  if (std::fclose(out) != 0 || !r.ok()) {
    std::fprintf(stderr, "encoding failed: %s\n", r.detail().c_str());
    return 1;
  }
  return 0;
}
