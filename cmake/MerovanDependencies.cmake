# Every third-party library comes from Debian 12 packages (scripts/setup installs them).
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Charts Svg Test)
find_package(Qt6Keychain REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(CURL REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(Threads REQUIRED)

# Debian ships MuPDF only as static archives; pkg-config's line is incomplete.
add_library(merovan_mupdf INTERFACE)
target_link_libraries(merovan_mupdf INTERFACE
  /usr/lib/libmupdf.a /usr/lib/libmupdf-third.a
  mujs gumbo openjp2 jbig2dec jpeg freetype harfbuzz png16 z brotlidec m)

if(MEROVAN_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MEROVAN_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# The programs (and the tests and benchmarks, so they measure what ships) use
# jemalloc: a synchronisation makes and frees millions of small blocks on
# several threads, and glibc's allocator spent a sixth of its processor time
# on them. Not under the sanitizers, which bring their own allocator.
add_library(merovan_allocator INTERFACE)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT MEROVAN_FUZZ AND NOT MEROVAN_SANITIZE)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
  target_link_libraries(merovan_allocator INTERFACE PkgConfig::JEMALLOC)
endif()
