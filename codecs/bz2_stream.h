// Decodes a bzip2 file, every stream of it (pbzip2 and joined files hold several).
#pragma once
#include "codecs/decode_io.h"

namespace kestrel {

enum class Bz2Result { Ok, NotBzip2, DataError, Stopped, WriteError };

// Progress (packed bytes read) and the stop poll go to `target` when given.
Bz2Result DecodeBzip2(ByteSource& input, ByteSink& output, DecodeProgress* target = nullptr);

}  // namespace kestrel
