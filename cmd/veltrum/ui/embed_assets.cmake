# Writes OUTPUT, a C++ source holding every file of ASSETS (a ;-list, under DIR) as a byte array
# and the table that assets.h declares. Run with cmake -P at build time, so an edited page is
# rebuilt into the program and nothing is read or fetched when it runs.
set(entries "")
set(arrays "")
set(n 0)
foreach(asset IN LISTS ASSETS)
  file(READ "${DIR}/${asset}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "constexpr char kAsset${n}[] = {${bytes} 0};\n")
  if(asset MATCHES "\\.html$")
    set(type "text/html; charset=utf-8")
  elseif(asset MATCHES "\\.css$")
    set(type "text/css; charset=utf-8")
  elseif(asset MATCHES "\\.js$")
    set(type "text/javascript; charset=utf-8")
  elseif(asset MATCHES "\\.svg$")
    set(type "image/svg+xml")
  else()
    message(FATAL_ERROR "no content type for ${asset}")
  endif()
  string(APPEND entries "    {\"/${asset}\", \"${type}\", {kAsset${n}, ${size}}},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Generated from cmd/veltrum/ui/assets by embed_assets.cmake; not edited by hand.
#include \"assets.h\"

namespace veltrum::ui {
namespace {
${arrays}
constexpr Asset kAssets[] = {
${entries}};
}  // namespace

const Asset* findAsset(std::string_view path) {
  if (path == \"/\") path = \"/index.html\";
  for (const Asset& asset : kAssets) {
    if (asset.Path == path) return &asset;
  }
  return nullptr;
}

}  // namespace veltrum::ui
")
# Only a changed file is replaced, so that an unchanged page rebuilds nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
