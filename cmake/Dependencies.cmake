# zlib is required on both targets. OpenSSL and PCRE2 (16-bit) are required natively. For the cross
# build scripts/mingw-deps.sh builds them (static, from Debian's source packages) and
# cmake/mingw-w64.cmake adds them to the search roots; on a machine without them the cross build
# goes without TLS and regex support, and says so.
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

if(WIN32)
  # For the TLS client on Windows. The folders compiled into this OpenSSL (OPENSSLDIR and the
  # like) are Unix paths, so on Windows they name a folder below the root of the current drive,
  # one any user may create and fill. So there:
  # - trust anchors come from the system's "ROOT" certificate store only: never call
  #   X509_STORE_set_default_paths (nor SSL_CTX_set_default_verify_paths or the X509_LOOKUP
  #   default file and folder) on the context's store;
  # - the first OpenSSL call is OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr): without
  #   it OpenSSL 3.0 still reads openssl.cnf from that folder (or from OPENSSL_CONF) on its first
  #   object-name lookup, and a configuration file there can lower every context's protocol and
  #   cipher settings.
  # scripts/mingw-deps.sh builds it with no-dso and no-engine, so nothing there can bring code in.
  # tests/cmake/DependenciesTest.cpp shows that start.
  find_package(OpenSSL 3 QUIET)
  find_library(PCRE2_16_LIBRARY NAMES pcre2-16)
  find_path(PCRE2_INCLUDE_DIR pcre2.h)
else()
  find_package(OpenSSL 3 REQUIRED)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(PCRE2_16 REQUIRED IMPORTED_TARGET libpcre2-16)
endif()

add_library(tarvole_deps INTERFACE)
target_link_libraries(tarvole_deps INTERFACE ZLIB::ZLIB)

if(OpenSSL_FOUND)
  target_link_libraries(tarvole_deps INTERFACE OpenSSL::SSL OpenSSL::Crypto)
  target_compile_definitions(tarvole_deps INTERFACE TARVOLE_HAVE_OPENSSL=1)
  message(STATUS "TLS: OpenSSL ${OPENSSL_VERSION}")
else()
  message(STATUS "TLS: OpenSSL not found for this target (scripts/mingw-deps.sh builds it); the build goes without TLS support")
endif()

if(TARGET PkgConfig::PCRE2_16)
  target_link_libraries(tarvole_deps INTERFACE PkgConfig::PCRE2_16)
  target_compile_definitions(tarvole_deps INTERFACE TARVOLE_HAVE_PCRE2=1 PCRE2_CODE_UNIT_WIDTH=16)
  message(STATUS "Regex: PCRE2 (16-bit) found")
elseif(PCRE2_16_LIBRARY AND PCRE2_INCLUDE_DIR)
  target_link_libraries(tarvole_deps INTERFACE ${PCRE2_16_LIBRARY})
  target_include_directories(tarvole_deps INTERFACE ${PCRE2_INCLUDE_DIR})
  target_compile_definitions(tarvole_deps INTERFACE TARVOLE_HAVE_PCRE2=1 PCRE2_CODE_UNIT_WIDTH=16 PCRE2_STATIC=1)
  message(STATUS "Regex: PCRE2 (16-bit) found")
else()
  message(STATUS "Regex: PCRE2 (16-bit) not found for this target (scripts/mingw-deps.sh builds it); the build goes without regex support (RegexMatch answers false)")
endif()

if(WIN32)
  # The Win32 libraries the system calls directly; others are looked up at run time.
  target_link_libraries(tarvole_deps INTERFACE ws2_32 advapi32 shlwapi iphlpapi winspool version user32 crypt32)
endif()

# A subsystem library: every source of its folder (and subfolders), linked to the libraries below it.
# Sources named *_win.cpp hold the Windows form of an area and are compiled for Windows only.
function(tarvole_subsystem name)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT WIN32)
    list(FILTER sources EXCLUDE REGEX "_win\\.cpp$")
  endif()
  add_library(${name} STATIC ${sources} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/empty.cpp)
  target_link_libraries(${name} PUBLIC ${ARGN} tarvole_deps)
  if(NOT WIN32)
    target_link_libraries(${name} PUBLIC tarvole_platform)
  endif()
endfunction()
