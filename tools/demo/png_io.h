// png_io.h: 8-bit RGB pictures from and to PNG files (libpng).
#ifndef TOOLS_DEMO_PNG_IO_H_
#define TOOLS_DEMO_PNG_IO_H_

#include <stdint.h>

#include <string>
#include <vector>

// Reads any PNG as 8-bit RGB (grey, palette, alpha and 16-bit samples are
// converted; alpha is composed on black). False with a message in *error.
bool demoReadPng(const std::string& path, int32_t* w, int32_t* h, std::vector<uint8_t>* rgb,
                 std::string* error);

// Writes w x h RGB pixels (rows of 3 w bytes). False with a message.
bool demoWritePng(const std::string& path, int32_t w, int32_t h, const uint8_t* rgb,
                  std::string* error);

#endif  // TOOLS_DEMO_PNG_IO_H_
