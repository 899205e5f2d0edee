// The page's files, built into the program from ui/assets/ (see embed_assets.cmake).
#ifndef VELTRUM_UI_ASSETS_H_
#define VELTRUM_UI_ASSETS_H_

#include <string_view>

namespace veltrum::ui {

struct Asset {
  std::string_view Path;  // "/app.js"
  std::string_view Type;  // "text/javascript; charset=utf-8"
  std::string_view Bytes;
};

/// The file served at `path`, or null; index.html is also served at "/".
const Asset* findAsset(std::string_view path);

}  // namespace veltrum::ui

#endif  // VELTRUM_UI_ASSETS_H_
