// Test-only: deterministic inputs of the kinds a PPMd coder meets (text, binary records, mixes).
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace kestrel::test {

// Prose-like text: words drawn with a skewed distribution, punctuation and line breaks.
inline std::string TextLike(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the", "of", "and", "to", "in", "archive", "is", "that", "for", "it", "with", "as", "was", "on",
      "file", "be", "at", "by", "this", "had", "not", "are", "but", "from", "or", "have", "an", "they",
      "which", "one", "you", "were", "her", "all", "she", "there", "would", "their", "we", "him", "been",
      "has", "when", "who", "will", "more", "no", "if", "out", "so", "said", "what", "up", "its", "about",
      "into", "than", "them", "can", "only", "other", "new", "some", "could", "time", "these", "two", "may",
      "then", "do", "first", "any", "my", "now", "such", "like", "our", "over", "man", "me", "even", "most",
      "made", "after", "also", "did", "many", "before", "must", "through", "back", "years", "where", "much",
      "compression", "dictionary", "context", "model", "symbol", "frequency", "kestrel", "folder", "stream",
      "Korean", "window", "buffer", "entropy", "header", "extract", "progress", "message", "dialog"};
  constexpr size_t kCount = sizeof(kWords) / sizeof(kWords[0]);
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size + 32);
  bool capital = true;
  while (out.size() < size) {
    // Squaring a uniform draw favours the common words at the front of the list.
    double u = std::generate_canonical<double, 32>(rng);
    std::string word = kWords[static_cast<size_t>(u * u * kCount) % kCount];
    if (capital) word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    out += word;
    capital = false;
    unsigned r = rng() % 100;
    if (r < 6) {
      out += ". ";
      capital = true;
    } else if (r < 9) {
      out += ", ";
    } else if (r < 11) {
      out += ".\n";
      capital = true;
    } else {
      out += ' ';
    }
  }
  out.resize(size);
  return out;
}

// Binary records: counters, small enums, floats and padding, as in a program's data files.
inline std::string BinaryLike(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size + 32);
  for (uint32_t i = 0; out.size() < size; ++i) {
    uint32_t counter = i * 7 + 1000;
    uint16_t kind = static_cast<uint16_t>(rng() % 12);
    float value = static_cast<float>(std::sin(i * 0.01) * 1000.0);
    uint32_t zero = 0;
    out.append(reinterpret_cast<const char*>(&counter), 4);
    out.append(reinterpret_cast<const char*>(&kind), 2);
    out.append(reinterpret_cast<const char*>(&value), 4);
    out.append(reinterpret_cast<const char*>(&zero), 2 + (i % 3));
  }
  out.resize(size);
  return out;
}

// Long stretches of different kinds one after another: enough variety to use up the model's memory.
inline std::string Mixed(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out;
  out.reserve(size + (1u << 19));
  for (uint32_t part = 0; out.size() < size; ++part) {
    size_t chunk = (64u << 10) + rng() % (448u << 10);
    switch (part % 4) {
      case 0: out += TextLike(chunk, rng()); break;
      case 1: {
        std::mt19937 bytes(rng());
        for (size_t i = 0; i < chunk; ++i) out += static_cast<char>(bytes() & 0xFF);
        break;
      }
      case 2: out += BinaryLike(chunk, rng()); break;
      default:
        out.append(chunk / 8, static_cast<char>('A' + part % 26));
        out += TextLike(chunk - chunk / 8, rng());
    }
  }
  out.resize(size);
  return out;
}

}  // namespace kestrel::test
