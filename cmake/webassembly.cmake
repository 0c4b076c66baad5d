# What the libraries link for WebAssembly, where the native build finds
# packages (included by the top CMakeLists.txt under emscripten).
#
# Highway and CLI11 are headers only: this machine's, each from a folder of
# its own that holds nothing else (the system's include folder would bring
# glibc's headers along). Highway with its portable target alone: its
# WebAssembly vectors have no doubles.
function(zeltran_host_headers target header folder)
  find_path(include_${folder} ${header} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(only ${CMAKE_BINARY_DIR}/host-include/${folder})
  file(MAKE_DIRECTORY ${only})
  file(CREATE_LINK ${include_${folder}}/${folder} ${only}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${only})
endfunction()
zeltran_host_headers(hwy::hwy hwy/highway.h hwy)
target_compile_definitions(hwy::hwy INTERFACE HWY_COMPILE_ONLY_STATIC=1)
zeltran_host_headers(CLI11::CLI11 CLI/CLI.hpp CLI)

# One thread: no -pthread (which would ask the page for cross-origin
# isolation), and in place of oneTBB the word that there are no workers, on
# which the field engine and the presentation compute on the caller's thread.
add_library(Threads::Threads INTERFACE IMPORTED GLOBAL)
add_library(TBB::tbb INTERFACE IMPORTED GLOBAL)
target_compile_definitions(TBB::tbb INTERFACE ZELTRAN_WITHOUT_THREADS=1)

# The program ends by an exception (RunProgram), here as everywhere.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

# No zlib: the page's fonts are unpacked when it is built, and the font
# reader takes them as they are.
add_library(ZLIB::ZLIB INTERFACE IMPORTED GLOBAL)
