# Compiler set-up shared by every target: ccache, the linker, the debug
# configuration used by the tests, warnings and the sanitizers.

find_program(QUARN_CCACHE ccache)
if(QUARN_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${QUARN_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${QUARN_CCACHE})
endif()

find_program(QUARN_LLD ld.lld)
if(QUARN_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Debug CACHE STRING "Build type" FORCE)
endif()

# Debug keeps the standard library's own checks on; -g1 keeps objects small
# enough for a cold build on two cores.
set(CMAKE_C_FLAGS_DEBUG "-O0 -g1")
set(CMAKE_CXX_FLAGS_DEBUG "-O0 -g1 -D_GLIBCXX_ASSERTIONS")

# Source paths in the objects (__FILE__, debug info) are relative to the
# source root: log targets are derived from them, and ccache then hits for a
# checkout in any folder.
add_compile_options(
  -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
  -ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/)

if(QUARN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUARN_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

add_library(quarn_warnings INTERFACE)
# Designated initialisers that leave defaulted members out are the idiom for
# option records; GCC would warn on every one of them.
target_compile_options(quarn_warnings INTERFACE -Wall -Wextra -Wno-missing-field-initializers -Wshadow -Wnon-virtual-dtor
                                                 -Wimplicit-fallthrough)
if(QUARN_WERROR)
  target_compile_options(quarn_warnings INTERFACE -Werror)
endif()
