// png_io.cc: libpng's simplified interface.
#include "demo/png_io.h"

#include <png.h>

#include <cstring>

// Moves packed 8-bit RGB pixels between memory and PNG files, with a png_image record carrying
// size, format and error text from one libpng call to the next. Reading opens the header first,
// sizes the buffer from it and then decodes; writing is a single call. The size outputs are set
// only once decoding has succeeded.
bool demoReadPng(const std::string& path, int32_t* w, int32_t* h, std::vector<uint8_t>* rgb,
                 std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    *error = path + ": not a readable PNG file (" + image.message + ")";
    return false;
  }
  image.format = PNG_FORMAT_RGB;
  if (image.width < 1 || image.height < 1 || image.width > 16384 || image.height > 16384) {
    // The begin call left read state in the record; it is freed here because finish_read is not
    // reached.
    png_image_free(&image);
    *error = path + ": a side outside 1 to 16384 pixels";
    return false;
  }
  rgb->assign(PNG_IMAGE_SIZE(image), 0);
  png_color black{0, 0, 0};
  if (png_image_finish_read(&image, &black, rgb->data(), 0, nullptr) == 0) {
    *error = path + ": cannot decode (" + image.message + ")";
    png_image_free(&image);
    return false;
  }
  *w = int32_t(image.width);
  *h = int32_t(image.height);
  return true;
}

bool demoWritePng(const std::string& path, int32_t w, int32_t h, const uint8_t* rgb,
                  std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(w);
  image.height = png_uint_32(h);
  image.format = PNG_FORMAT_RGB;
  // A row stride of 0 tells libpng that the rows are packed without padding.
  if (png_image_write_to_file(&image, path.c_str(), 0, rgb, 0, nullptr) == 0) {
    *error = path + ": cannot write (" + image.message + ")";
    return false;
  }
  return true;
}
