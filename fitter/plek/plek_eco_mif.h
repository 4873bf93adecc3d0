// Memory-initialisation files (.mif): the contents of a RAM as words of a
// given width, and their reader.
//
//   -- comment (also % ... %)
//   WIDTH = 8;  DEPTH = 16;  ADDRESS_RADIX = HEX;  DATA_RADIX = HEX;
//   CONTENT BEGIN
//     0 : FF;            -- one word
//     [1..3] : 0A;       -- a range of addresses
//     4 : 01 02 03;      -- consecutive words
//   END;
//
// Radixes: BIN, OCT, DEC, UNS, HEX. Addresses not given are 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PLEK_MIF_CONTENTS {
  uint32_t width = 0;
  uint32_t depth = 0;
  std::vector<uint64_t> words;  // depth entries
};

struct PLEK_MIF_ERROR {
  int line = 0;  // 1-based; 0 for the file as a whole
  std::string reason;
};

// Reads the text of a file; false with the first fault's line and reason.
bool parse_mif_text(const std::string& text, PLEK_MIF_CONTENTS* contents, PLEK_MIF_ERROR* error);
