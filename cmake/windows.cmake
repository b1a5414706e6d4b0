# The Windows x64 build: everything linked statically into one tovel.exe that
# imports only the system's DLLs. Included by the top CMakeLists on WIN32;
# configure with -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake and
# -DTOVEL_WINDOWS_DEPS=<prefix printed by scripts/build-windows-deps.sh>.
if(NOT TOVEL_WINDOWS_DEPS OR NOT EXISTS ${TOVEL_WINDOWS_DEPS}/lib/libcurl.a)
  message(FATAL_ERROR "TOVEL_WINDOWS_DEPS must name the prefix that scripts/build-windows-deps.sh printed")
endif()

# Boost and nlohmann are header-only and the same on both sides. Only their
# trees are shown to the cross compiler, through a folder of links, so no
# other host header can slip into a Windows object.
set(TOVEL_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${TOVEL_HOST_HEADERS})
foreach(tree boost nlohmann)
  if(NOT EXISTS /usr/include/${tree})
    message(FATAL_ERROR "/usr/include/${tree} is missing (scripts/install-deps.sh installs it)")
  endif()
  file(CREATE_LINK /usr/include/${tree} ${TOVEL_HOST_HEADERS}/${tree} SYMBOLIC)
endforeach()

add_library(tovel_windows_libraries INTERFACE)
target_include_directories(tovel_windows_libraries SYSTEM INTERFACE
  ${TOVEL_WINDOWS_DEPS}/include ${TOVEL_HOST_HEADERS})
# Windows 10 APIs; the static flavours of the libraries' declarations;
# UTF-16 ("W") Windows functions, with UTF-8 kept inside the program.
target_compile_definitions(tovel_windows_libraries INTERFACE
  _WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
  CURL_STATICLIB LIBARCHIVE_STATIC SPNG_STATIC)
target_link_directories(tovel_windows_libraries INTERFACE ${TOVEL_WINDOWS_DEPS}/lib)
target_link_libraries(tovel_windows_libraries INTERFACE
  curl archive_static re2 spng_static
  # zlib by its full name: the MinGW folder also holds its import library
  /usr/x86_64-w64-mingw32/lib/libz.a
  ws2_32 mswsock crypt32 bcrypt advapi32 winmm gdi32 user32 shell32 ole32 uuid)
# No runtime DLL ships beside the executable.
target_link_options(tovel_windows_libraries INTERFACE -static -static-libgcc -static-libstdc++)

# Manifest, icon group and version record.
enable_language(RC)
set(TOVEL_WINDOWS_RESOURCES ${CMAKE_SOURCE_DIR}/packaging/windows/tovel.rc)
set_property(SOURCE ${TOVEL_WINDOWS_RESOURCES} APPEND PROPERTY OBJECT_DEPENDS
  ${CMAKE_SOURCE_DIR}/packaging/windows/tovel.exe.manifest ${CMAKE_SOURCE_DIR}/packaging/windows/tovel.ico)
set(CMAKE_RC_FLAGS "${CMAKE_RC_FLAGS} -I${CMAKE_SOURCE_DIR}/packaging/windows")
